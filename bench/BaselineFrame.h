// One frame of the present-only baseline, shared by the baseline program and the
// micro-benchmarks so both measure the same code.
//
// A private 300 x 300 buffer is filled with white, copied into SDL's native window framebuffer
// and presented, through the same functions as the runtime's Clear and its SDL path's Present,
// without any triangle: every frame's path before the queued one.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixels/Fill.h"
#include "platform/windowsystem/WindowSystem.h"

namespace bench {

inline constexpr int kAreaSize = 300;                // the program's drawing area
inline constexpr std::uint32_t kWhite = 0x00FFFFFF;  // the program's clear colour

class BaselineFrame {
 public:
  explicit BaselineFrame(SDL_Window* = nullptr)
      : pixels_(std::size_t{kAreaSize} * kAreaSize),
        presenter_(windowsystem::CreateSdlPresenter(true)) {}

  bool valid() const { return presenter_ != nullptr; }

  // False, with SDL's error set, when the window has no surface or the update fails.
  bool Draw(SDL_Window* window) {
    // The runtime's own fill and presentation, with no triangle and no Direct3D calls.
    pixels::FillPixels(pixels_.data(), pixels_.size(), kWhite);
    return presenter_->Present({pixels_.data(), kAreaSize, kAreaSize, kAreaSize}, window);
  }

 private:
  std::vector<std::uint32_t> pixels_;
  std::unique_ptr<windowsystem::Presenter> presenter_;
};

}  // namespace bench
