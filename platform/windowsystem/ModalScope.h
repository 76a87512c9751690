// Inside the platform layer only: what a modal message box means for the rest of the program.
// While a box is up, SIGTERM and SIGINT end the box at once instead of waiting for the user, and
// the owner window takes no input: what was meant for it is dropped when the box goes.
#pragma once

namespace windowsystem {

// Lives as long as a box is shown from the calling thread. From construction to destruction,
// SIGTERM and SIGINT (unless they are ignored) end every child process the box started (SDL
// draws a box in a child of its own, or runs a dialog program), so the box returns; the signal
// is kept, and the handlers the program had are back once this goes.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

  // The ending signal that arrived while the box was up, or 0.
  int Signal() const;
};

}  // namespace windowsystem
