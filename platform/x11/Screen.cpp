// The runtime's backend on X11, on a connection of the runtime's own (Connection.h).
//
// Provides: the screen's depth, and frames through a ring of MIT-SHM images on 24- and 32-bit
// true-colour windows (QueuedPresenter.cpp).
// Leaves out: other depths and servers without MIT-SHM, which SDL's window framebuffer serves.
#include <SDL.h>

#include "../windowsystem/Backends.h"
#include "Connection.h"
#include "QueuedPresenter.h"
#include "XWindow.h"

namespace x11 {
namespace {

class X11Screen final : public windowsystem::Screen {
 public:
  int Depth() override {
    Connection* connection = connection_.get();
    return connection && !connection->Lost() ? connection->RootDepth() : 0;
  }

  std::unique_ptr<windowsystem::Presenter> CreatePresenter(SDL_Window* window, int width,
                                                           int height) override {
    if (!windowsystem::SdlPresentationForced() && connection_ && !connection_->Lost())
      if (const auto x = XWindowOf(window))
        if (auto queued = CreateQueuedPresenter(*connection_, window, x->window, width, height))
          return queued;
    // SDL has its own framebuffer only for pixels it can describe; a 30-bit screen it cannot.
    SDL_DisplayMode mode;
    const bool described =
        SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 &&
        mode.format != SDL_PIXELFORMAT_UNKNOWN;
    return windowsystem::CreateSdlPresenter(described);
  }

 private:
  std::unique_ptr<Connection> connection_ = Connection::Open();
};

}  // namespace
}  // namespace x11

namespace windowsystem {

std::unique_ptr<Screen> OpenX11Screen() { return std::make_unique<x11::X11Screen>(); }

}  // namespace windowsystem
