// A Wayland compositor that can hide a window from outside, for the end-to-end tests: sway with
// its headless backend and pixman renderer (no display, no GPU), driven through swaymsg. Its
// scratchpad hides a window, and sway sends no frame callbacks to a surface it does not show.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Compositor.h"

namespace e2e {

// sway with one output of `width` × `height` pixels, floating the program's windows (app_id
// Project1) at their own size, without XWayland, listening in a private runtime folder. sway
// refuses to run as root: a test run as root starts it as the user nobody (setpriv), to whom the
// folder is given; no user is added. sway runs in a session of its own; when this object goes,
// every process of that session is ended, each by its own id. When sway cannot be had, ok() is
// false and error() says why.
class Sway : public Compositor {
 public:
  Sway(const std::filesystem::path& logFolder, int width, int height);
  ~Sway();

  // Runs the sway command `command` through swaymsg; false when sway did not carry it out.
  bool Command(const std::string& command);
  pid_t pid() const { return sway_ ? sway_->pid() : -1; }

 private:
  std::filesystem::path log_;
  std::filesystem::path ipc_;
  std::optional<Process> sway_;
};

}  // namespace e2e
