// Inside the platform layer only: the SDL window behind an HWND, and back.
// An HWND carries the window's SDL id, never a pointer, so a stale or foreign handle is
// looked up and found missing instead of being dereferenced.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "Windows.h"

namespace win32 {

inline HWND HandleOf(SDL_Window* window) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window ? SDL_GetWindowID(window) : 0));
}

inline SDL_Window* WindowOf(HWND handle) {
  const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  return id == 0 ? nullptr : SDL_GetWindowFromID(id);
}

}  // namespace win32
