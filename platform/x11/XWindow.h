// Inside the platform layer only: the X window behind an SDL window, the one place either
// binary turns one into the other.
#pragma once

#include <optional>

struct SDL_Window;
struct _XDisplay;

namespace x11 {

struct XWindow {
  _XDisplay* display;    // SDL's own connection
  unsigned long window;  // the window's XID, valid on any connection to that display
};

// Nothing when SDL does not run the window on X11.
std::optional<XWindow> XWindowOf(SDL_Window* window);

}  // namespace x11
