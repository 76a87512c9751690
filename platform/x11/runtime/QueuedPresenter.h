// Inside the runtime only: the path frames take into an X window.
#pragma once

#include <memory>

#include "../../windowsystem/WindowSystem.h"
#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

// Frames of width x height for `window` (SDL's window, X window `xwindow`, whose pixels are
// `format`) through `connection`: a ring of MIT-SHM images where the server can attach this
// process's segments, core PutImage requests where it cannot. Null only when the connection
// cannot serve at all. The connection outlives the presenter.
std::unique_ptr<windowsystem::Presenter> CreateQueuedPresenter(Connection& connection,
                                                               SDL_Window* window,
                                                               unsigned long xwindow,
                                                               const WindowFormat& format,
                                                               int width, int height);

}  // namespace x11
