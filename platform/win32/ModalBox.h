// Inside the platform layer only: what a modal message box means for the rest of the program.
// While a box is up, SIGTERM and SIGINT end the box at once instead of waiting for the user, and
// the owner window takes no input: what was meant for it is dropped when the box goes.
#pragma once

#include <SDL.h>

namespace win32 {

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

// Whether the program has been told to end (SDL_QUIT waits in the queue, or a signal SDL turns
// into one has arrived).
bool QuitRequested();

// How many events wait in SDL's queue.
int QueuedEvents();

// Drops the keyboard, mouse and close input meant for `owner` that waits in SDL's queue behind
// its first `keep` events (those that were there before the box), together with the quit that
// closing the last window brings.
void DiscardInputFor(SDL_Window* owner, int keep);

}  // namespace win32
