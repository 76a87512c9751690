// Inside the platform layer only: the SDL window behind an HWND, and back. An HWND carries the
// window's SDL id (see Windows.h), so a window that is gone is simply not found.
#pragma once

#include <SDL.h>

#include "Windows.h"

namespace win32 {

inline HWND HandleOf(SDL_Window* window) {
  return HandleOfWindowId(window ? SDL_GetWindowID(window) : 0);
}

inline SDL_Window* WindowOf(HWND handle) {
  const std::uint32_t id = WindowIdOf(handle);
  return id == 0 ? nullptr : SDL_GetWindowFromID(id);
}

}  // namespace win32
