#include "Framebuffer.h"

#include <algorithm>
#include <cstring>

namespace d3d8 {

// Clearing is most of the drawing's cost in a frame. Built for baseline x86-64, this loop stores
// 16 bytes per instruction; with AVX2 it stores 32 and clears a 300 x 300 target about three
// times as fast. The loader picks the version once, from the processor's features.
#if defined(__x86_64__) && defined(__ELF__)
[[gnu::target_clones("avx2", "default")]]
#endif
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color) {
  std::fill(first, first + count, color);
}

bool ShowPixels(SDL_Window* window, const std::uint32_t* pixels, int width, int height,
                SDL_Surface* wrapper) {
  // Taken again every frame: a resize invalidates the previous surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  if (surface->w == width && surface->h == height &&
      surface->format->format == SDL_PIXELFORMAT_RGB888 && !SDL_MUSTLOCK(surface)) {
    // The common case: one copy into the window's framebuffer, or one per row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    auto* target = static_cast<std::uint8_t*>(surface->pixels);
    if (static_cast<std::size_t>(surface->pitch) == rowBytes) {
      std::memcpy(target, pixels, rowBytes * static_cast<std::size_t>(height));
    } else {
      for (int y = 0; y < height; ++y)
        std::memcpy(target + static_cast<std::size_t>(y) * surface->pitch,
                    pixels + static_cast<std::size_t>(y) * width, rowBytes);
    }
  } else if (SDL_BlitScaled(wrapper, nullptr, surface, nullptr) != 0) {
    return false;
  }
  return SDL_UpdateWindowSurface(window) == 0;
}

}  // namespace d3d8
