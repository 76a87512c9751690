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
#include "../../windowsystem/RuntimeFacts.h"
#include "../XWindow.h"
#include "Connection.h"
#include "QueuedSwapChain.h"
#include "WindowFormat.h"

namespace x11 {
namespace {

class X11RuntimeHalf final : public windowsystem::RuntimeHalf {
 public:
  X11RuntimeHalf() { Reopen(); }

  int Depth() override {
    Connection* connection = connection_.get();
    return connection && !connection->Lost() ? connection->RootDepth() : 0;
  }

  std::unique_ptr<windowsystem::SwapChain> CreateSwapChain(SDL_Window* window, int width,
                                                           int height) override;

  // A swap chain for `window` on the runtime's connection; null where it cannot serve the
  // window.
  std::unique_ptr<windowsystem::SwapChain> OnConnection(SDL_Window* window, int width, int height);
  // Whether the server kept the connection from being made in time.
  bool Late() const { return late_; }
  // Tries to make the connection again, after a server that did not answer in time. A connection
  // made meanwhile stays: swap chains on it keep it.
  void Reopen() {
    if (connection_) {
      late_ = false;
      return;
    }
    Answer answer = Answer::kLost;
    connection_ = Connection::Open(&answer);
    late_ = !connection_ && answer != Answer::kLost;
  }

 private:
  // SDL makes a framebuffer of its own only for pixels it can describe; a 30-bit screen's it
  // cannot, and it would back the window surface with a renderer instead.
  static bool SdlHasFramebufferFor(SDL_Window* window) {
    SDL_DisplayMode mode;
    return SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 &&
           mode.format != SDL_PIXELFORMAT_UNKNOWN;
  }

  std::unique_ptr<Connection> connection_;
  bool late_ = false;
};

// The swap chain of a window whose server did not answer in time when the runtime's connection
// was made: SDL's path would wait on it with no end. Frames are left out, and told of as any
// unanswered wait (RuntimeFacts.h); at the first Present after that, the connection is made
// again, and the swap chain on it shows the frames from then on.
class AwaitingSwapChain final : public windowsystem::SwapChain {
 public:
  AwaitingSwapChain(X11RuntimeHalf& half, SDL_Window* window, int width, int height)
      : half_(half), window_(window), width_(width), height_(height) {}

  windowsystem::SwapImage Acquire() override {
    return made_ ? made_->Acquire() : windowsystem::SwapImage{};
  }
  bool Holds(std::uint64_t id) const override { return made_ && made_->Holds(id); }
  bool Present(const pixels::Pixels* own, const pixels::FrameShape& shape) override {
    if (made_) return made_->Present(own, shape);
    if (told_) {
      half_.Reopen();
      if (!half_.Late()) {
        made_ = half_.OnConnection(window_, width_, height_);
        if (!made_) made_ = windowsystem::CreateSdlSwapChain(window_, true);
        return made_->Present(own, shape);
      }
    }
    told_ = true;
    if (windowsystem::RuntimeFacts* facts = windowsystem::RuntimeFactsOf(window_))
      ++facts->unanswered;
    return true;
  }
  bool Queued() const override { return made_ ? made_->Queued() : true; }

 private:
  X11RuntimeHalf& half_;
  SDL_Window* window_;
  int width_;
  int height_;
  bool told_ = false;  // the silence told of once: the next Present tries again
  std::unique_ptr<windowsystem::SwapChain> made_;
};

std::unique_ptr<windowsystem::SwapChain> X11RuntimeHalf::OnConnection(SDL_Window* window, int width,
                                                                      int height) {
  const auto x = XWindowOf(window);
  const auto format = x && connection_ && !connection_->Lost()
                          ? FormatOfWindow(*connection_, x->window)
                          : std::nullopt;
  if (format && !(windowsystem::SdlPresentationForced() && SdlHasFramebufferFor(window)))
    if (auto ring = CreateQueuedSwapChain(*connection_, window, x->window, *format, width, height))
      return ring;
  return nullptr;
}

std::unique_ptr<windowsystem::SwapChain> X11RuntimeHalf::CreateSwapChain(SDL_Window* window,
                                                                         int width, int height) {
  if (late_) Reopen();
  if (late_) return std::make_unique<AwaitingSwapChain>(*this, window, width, height);
  if (auto chain = OnConnection(window, width, height)) return chain;
  return windowsystem::CreateSdlSwapChain(window, true);
}

}  // namespace

std::unique_ptr<windowsystem::RuntimeHalf> OpenRuntimeHalf() {
  return std::make_unique<X11RuntimeHalf>();
}

}  // namespace x11
