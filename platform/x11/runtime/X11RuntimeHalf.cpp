// The runtime's backend on X11, on a connection of the runtime's own (Connection.h).
//
// Provides: the screen's depth, and frames into windows whose pixels are 32-bit X8R8G8B8, 16-bit
// R5G6B5 or X1R5G5B5, or 30-bit 2-10-10-10 (true or direct colour), through shared memory where
// the server can attach it and core requests where it cannot (QueuedSwapChain.cpp). A
// direct-colour window's map is the program's half's to load, once, when it gives the window
// its background: the frames' pixels are then shown as the colours they encode.
// Leaves out: windows of other pixel layouts (palettes, another channel order or byte order),
// which SDL's window framebuffer serves, as it serves every window whose pixels it can describe
// when D3D8_PRESENT is "sdl".
#include <SDL.h>

#include "../../windowsystem/Backends.h"
#include "../XWindow.h"
#include "Connection.h"
#include "QueuedSwapChain.h"
#include "WindowFormat.h"

namespace x11 {
namespace {

class X11RuntimeHalf final : public windowsystem::RuntimeHalf {
 public:
  int Depth() override {
    Connection* connection = connection_.get();
    return connection && !connection->Lost() ? connection->RootDepth() : 0;
  }

  std::unique_ptr<windowsystem::SwapChain> CreateSwapChain(SDL_Window* window, int width,
                                                           int height) override {
    const auto x = XWindowOf(window);
    const auto format = x && connection_ && !connection_->Lost()
                            ? FormatOfWindow(*connection_, x->window)
                            : std::nullopt;
    if (format && !(windowsystem::SdlPresentationForced() && SdlHasFramebufferFor(window)))
      if (auto ring =
              CreateQueuedSwapChain(*connection_, window, x->window, *format, width, height))
        return ring;
    return windowsystem::CreateSdlSwapChain(window, true);
  }

 private:
  // SDL makes a framebuffer of its own only for pixels it can describe; a 30-bit screen's it
  // cannot, and it would back the window surface with a renderer instead.
  static bool SdlHasFramebufferFor(SDL_Window* window) {
    SDL_DisplayMode mode;
    return SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 &&
           mode.format != SDL_PIXELFORMAT_UNKNOWN;
  }

  std::unique_ptr<Connection> connection_ = Connection::Open();
};

}  // namespace

std::unique_ptr<windowsystem::RuntimeHalf> OpenRuntimeHalf() {
  return std::make_unique<X11RuntimeHalf>();
}

}  // namespace x11
