// Inside the platform layer only: the program's event queue around a modal box. While a box is
// up the owner window takes no input: what was meant for it is dropped from SDL's queue when the
// box goes. This is the one place it is dropped, whichever window system showed the box (the
// program's own on X11, zenity on Wayland) or none (a report on standard error).
#pragma once

#include <SDL.h>

namespace win32 {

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
