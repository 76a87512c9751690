// Inside the platform layer only: what a modal message box needs besides its window, on any
// POSIX system. While a box is up, SIGTERM and SIGINT end the box instead of waiting for the
// user; the box's loop learns of them through a pipe, and the caller raises the signal again
// once the program's own handlers are back, so that it ends the program on the usual path.
#pragma once

#include <string>
#include <vector>

#include "../WindowSystem.h"

namespace windowsystem {

// From construction to destruction, SIGTERM and SIGINT are caught into a pipe (each one that the
// program does not ignore: an ignored signal stays ignored). Afterwards the program's handlers
// are back as they were. One at a time, from the thread that shows the box.
class SignalCatcher {
 public:
  SignalCatcher();
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  // Readable once a signal has been caught: for poll() beside the box's own descriptors. -1
  // when no pipe could be made (then signals are not caught at all).
  int fd() const { return pipe_[0]; }
  // The first ending signal caught so far, or 0.
  int Caught();

 private:
  int pipe_[2] = {-1, -1};
  int caught_ = 0;
};

// Runs the dialog program `argv` (looked up in PATH) as a child with the program's environment,
// its output to /dev/null, and the default actions for SIGTERM and SIGINT, and waits until it
// ends, a signal arrives through `signals`, or the display connection `connection` (a
// descriptor, or -1 for none) hangs up; on a signal or a hang-up the child is ended by its pid.
// The child is reaped before this returns. shown is false when the program cannot be started.
BoxResult RunDialogProgram(const std::vector<std::string>& argv, SignalCatcher& signals,
                           int connection = -1);

}  // namespace windowsystem
