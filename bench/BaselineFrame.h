// One frame of the present-only baseline, shared by the baseline program and the
// micro-benchmarks so both measure the same code.
//
// A private 300 x 300 buffer is filled with white, copied into SDL's native window framebuffer
// and presented: what the runtime's Clear and Present do, without any triangle.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

inline constexpr int kAreaSize = 300;                // the program's drawing area
inline constexpr std::uint32_t kWhite = 0x00FFFFFF;  // the program's clear colour

// Fills count pixels with color, as the runtime's Clear does.
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color);

class BaselineFrame {
 public:
  BaselineFrame() : pixels_(std::size_t{kAreaSize} * kAreaSize) {
    // Wraps the buffer for the stretching blit after a resize.
    wrapper_ = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), kAreaSize, kAreaSize, 32,
                                                  kAreaSize * 4, SDL_PIXELFORMAT_RGB888);
  }
  ~BaselineFrame() { SDL_FreeSurface(wrapper_); }
  BaselineFrame(const BaselineFrame&) = delete;
  BaselineFrame& operator=(const BaselineFrame&) = delete;

  bool valid() const { return wrapper_ != nullptr; }

  // False, with SDL's error set, when the window has no surface or the update fails.
  bool Draw(SDL_Window* window) {
    FillPixels(pixels_.data(), pixels_.size(), kWhite);
    // Taken again every frame: a resize invalidates the previous surface.
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface) return false;
    if (surface->w == kAreaSize && surface->h == kAreaSize &&
        surface->format->format == SDL_PIXELFORMAT_RGB888 && !SDL_MUSTLOCK(surface)) {
      const std::size_t rowBytes = std::size_t{kAreaSize} * 4;
      auto* target = static_cast<std::uint8_t*>(surface->pixels);
      if (static_cast<std::size_t>(surface->pitch) == rowBytes) {
        std::memcpy(target, pixels_.data(), rowBytes * kAreaSize);
      } else {
        for (int y = 0; y < kAreaSize; ++y)
          std::memcpy(target + std::size_t(y) * surface->pitch,
                      pixels_.data() + std::size_t(y) * kAreaSize, rowBytes);
      }
    } else if (SDL_BlitScaled(wrapper_, nullptr, surface, nullptr) != 0) {
      return false;
    }
    return SDL_UpdateWindowSurface(window) == 0;
  }

 private:
  std::vector<std::uint32_t> pixels_;
  SDL_Surface* wrapper_ = nullptr;
};

}  // namespace bench
