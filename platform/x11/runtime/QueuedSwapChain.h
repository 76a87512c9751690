// Inside the runtime only: the path frames take into an X window.
#pragma once

#include <cstddef>
#include <memory>

#include "../../windowsystem/WindowSystem.h"
#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

// Every this many puts, one asks for a completion. Each completion the program waits for has to
// wake it, and in a virtual machine a wake-up costs the server microseconds of a frame that takes
// it 15 to 25; asking less often makes fewer of them.
constexpr unsigned kAskEvery = 3;
// Images in the ring: when a completion says the oldest image is free, the server still has two
// frames queued, so it never runs dry while the program wakes and draws the next one. With fewer,
// both sides take turns sleeping and waking each other, and a frame costs the server a third more.
constexpr std::size_t kRingImages = kAskEvery + 2;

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
