// What the suite's Wayland compositors (Weston.h, Sway.h) share: a private runtime folder with
// the compositor's socket in it, and the session the compositor runs in, ended whole.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"

namespace e2e {

// The ids of every live process in session `session` (zombies left out).
std::vector<pid_t> ProcessesInSession(pid_t session);

// Ends every process of the session `leader` leads, each by its own id, SIGTERM first and
// SIGKILL after three seconds, then reaps `leader`. Nothing when there is no leader.
void EndSessionOf(std::optional<Process>& leader);

class Compositor {
 public:
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // WAYLAND_DISPLAY and XDG_RUNTIME_DIR for its clients.
  const std::string& socket() const { return socket_; }
  const std::filesystem::path& runtimeFolder() const { return runtime_.path(); }

 protected:
  // A runtime folder named from `runtimePrefix`; `socket` the socket's name where the compositor
  // is told it, else found once the compositor has made it.
  explicit Compositor(const std::string& runtimePrefix, std::string socket = {})
      : runtime_(runtimePrefix), socket_(std::move(socket)) {}
  ~Compositor() = default;

  // Starts `launch` as the compositor, in a session of its own, its output going to `log`;
  // false, with error_ saying why, where it cannot start.
  bool StartInSession(Launch launch, const std::filesystem::path& log,
                      std::optional<Process>& process);

  std::string error_;  // what went wrong when the compositor cannot be had
  TempDir runtime_;    // created 0700, as Wayland wants it
  std::string socket_;
};

}  // namespace e2e
