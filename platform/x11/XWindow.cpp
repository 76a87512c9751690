/*
 * Reads SDL's window-manager info to get the X connection and window ID behind an SDL window.
 */
#include "XWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace x11 {

std::optional<XWindow> XWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the compiled SDL version filled in before the query.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  return XWindow{info.info.x11.display, info.info.x11.window};
}

}  // namespace x11
