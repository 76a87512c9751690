// Child processes for the end-to-end tests: each runs in its own process group, dies with the
// test process, and is ended by its own id when its owner goes out of scope.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Calls `done` every `step` until it gives true or `timeout` has passed; gives its last answer.
template <class Condition>
bool PollUntil(Condition done, Clock::duration timeout, Clock::duration step = 20ms);

struct Launch {
  std::vector<std::string> argv;
  std::vector<std::string> setEnv;    // NAME=VALUE, replacing what the test process has
  std::vector<std::string> unsetEnv;  // NAMEs removed from the inherited environment
  std::filesystem::path cwd;          // empty: the test's own
  std::filesystem::path output;       // stdout and stderr; empty: /dev/null
  int passFd = -1;                    // a descriptor handed on as fd 3 (Xvfb's -displayfd)
  bool ownSession = false;            // a session of its own (setsid), not just a group
};

class Process {
 public:
  // Starts the child; on failure (no such program, say) gives nothing and sets `error`.
  static std::optional<Process> Start(const Launch& launch, std::string& error);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  bool Running();
  // The wait status once the child has ended, or nothing if it still runs after `timeout`.
  // Whatever else is left in its process group (a dialog program it started) is killed with it.
  std::optional<int> WaitFor(Clock::duration timeout);
  // Sends `sig` to the child's whole process group.
  void Signal(int sig);
  // SIGTERM, then SIGKILL to the group after `grace`; reaps the child. Safe to call twice.
  void Stop(Clock::duration grace = 1s);

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  bool Exited();  // the child has ended (it stays a zombie, so its group id stays ours)
  void Reap();

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The status of a child that some other wait took away.
inline constexpr int kLostStatus = -1;

// "exit status 0", "killed by signal 9", ... for failure messages.
std::string DescribeStatus(int status);
bool ExitedWith(int status, int code);

// Stops process `pid` (SIGSTOP) for its life: continued (SIGCONT) in every path out of a test,
// or earlier by Continue.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess() { Continue(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  void Continue();

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// A fresh folder removed with everything in it when this goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "project1-e2e-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole of a (small) file, or "" if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The end of a log for a message: its last 600 characters, or "(no output)".
std::string LastLines(const std::filesystem::path& log);

// The full path of the program `name` as PATH finds it, or "" when it is not installed.
std::string FindInPath(const std::string& name);

template <class Condition>
bool PollUntil(Condition done, Clock::duration timeout, Clock::duration step) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace e2e
