// Inside the runtime only: the path frames take into an X window.
#pragma once

#include <cstddef>
#include <memory>

#include "../../windowsystem/WindowSystem.h"
#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

// The images in the ring for images of `imageBytes` each. When a completion says the oldest
// image is free, the server still has two frames queued, so it never runs dry while the program
// wakes and draws the next one; with fewer, both sides take turns sleeping and waking each other.
// A completion is asked for every (images - 2) puts, since each one the program waits for has to
// wake it, and in a virtual machine a wake-up costs the server a good part of a frame. So five
// images and a completion every third put while the ring fits in 4 MiB; for bigger images fewer,
// down to three with a completion every put: the server reads every image of the ring in turn,
// and a ring that outgrows the cache costs it more a frame than the wake-ups do.
constexpr std::size_t kMostRingImages = 5;
constexpr std::size_t RingImagesFor(std::size_t imageBytes) {
  constexpr std::size_t kRingBytes = std::size_t{4} << 20;
  const std::size_t fit = imageBytes == 0 ? kMostRingImages : kRingBytes / imageBytes;
  return fit < 3 ? 3 : fit > kMostRingImages ? kMostRingImages : fit;
}

// Frames of width x height for `window` (SDL's window, X window `xwindow`, whose pixels are
// `format`) through `connection`: a ring of MIT-SHM images where the server can attach this
// process's segments, core PutImage requests where it cannot. Null when the connection cannot
// serve at all, and for sizes over 32767, which X11 requests cannot carry. The connection
// outlives the swap chain.
std::unique_ptr<windowsystem::SwapChain> CreateQueuedSwapChain(Connection& connection,
                                                               SDL_Window* window,
                                                               unsigned long xwindow,
                                                               const WindowFormat& format,
                                                               int width, int height);

}  // namespace x11
