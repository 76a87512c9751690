// Inside the runtime only: the path frames take into an X window.
#pragma once

#include <memory>

#include "../../windowsystem/WindowSystem.h"
#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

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
