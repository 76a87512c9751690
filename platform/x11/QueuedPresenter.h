// Inside the runtime only: the queued path on X11.
#pragma once

#include <memory>

#include "../windowsystem/WindowSystem.h"
#include "Connection.h"

namespace x11 {

// A ring of MIT-SHM images on `connection` for frames of width x height shown in `window` (SDL's
// window, X window `xwindow`), or null where it cannot serve: no MIT-SHM, a visual of another
// layout, segments refused. The connection outlives the presenter.
std::unique_ptr<windowsystem::Presenter> CreateQueuedPresenter(Connection& connection,
                                                               SDL_Window* window,
                                                               unsigned long xwindow, int width,
                                                               int height);

}  // namespace x11
