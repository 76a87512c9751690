// The X display behind SDL's windows, where SDL itself has no answer: a lost connection, and
// whether the window manager still keeps a window minimized.
// Leaves out: every other window system (the answers there are "cannot tell").
#pragma once

#include <optional>

struct SDL_Window;

namespace display {

// From now on, a lost connection to the X display (on any connection this process has open)
// prints one line naming the display on standard error, calls `beforeEnd`, and ends the process
// with status 1. Nothing touches the display again once it is lost: Xlib would only report the
// loss once more. A child forked from this process (a message box) ends quietly with status 1
// instead and leaves the report to the program.
void EndOnLostConnection(void (*beforeEnd)());

// Whether the connection to the display has been lost; the handler above sets it before it
// calls `beforeEnd`.
bool ConnectionLost();

// Whether the window manager keeps `window` minimized right now (on X11: its WM_STATE is
// iconic, or its _NET_WM_STATE holds _NET_WM_STATE_HIDDEN); nothing when the window system
// cannot tell.
std::optional<bool> Minimized(SDL_Window* window);

}  // namespace display
