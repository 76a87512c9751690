// One frame of SDL's put-and-wait, shared by put_and_wait and the micro-benchmarks so that both
// measure the same code: the window's own surface filled white in place with one memset (the
// limit loop's fill) and shown with SDL_UpdateWindowSurface, which puts it and waits for the
// X server to have read it. Plain SDL, nothing of the program or its runtime.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstring>

namespace bench {

inline constexpr int kAreaSize = 300;  // the program's drawing area

// False, with SDL's error set, when the window has no surface or the update fails.
inline bool PutAndWait(SDL_Window* window) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  // White: every channel bit set; the bits no channel uses are ignored.
  std::memset(surface->pixels, 0xFF, std::size_t(surface->pitch) * std::size_t(surface->h));
  return SDL_UpdateWindowSurface(window) == 0;
}

}  // namespace bench
