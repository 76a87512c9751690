// The runtime's backend on Wayland.
//
// Provides: frames through a ring of wl_shm buffers attached to the surface of SDL's window
// (ShmSwapChain.cpp).
// Leaves out: the screen's depth (every buffer here is 32-bit). Where the ring cannot be had,
// and where D3D8_PRESENT=sdl asks for it, frames go through SDL's window surface, which SDL
// backs with one of its renderers (SDL has no framebuffer of its own on Wayland).
#include "../../windowsystem/Backends.h"
#include "ShmSwapChain.h"

namespace wayland {
namespace {

class WaylandRuntimeHalf final : public windowsystem::RuntimeHalf {
 public:
  int Depth() override { return 0; }
  std::unique_ptr<windowsystem::SwapChain> CreateSwapChain(SDL_Window* window, int width,
                                                           int height) override {
    if (!windowsystem::SdlPresentationForced())
      if (auto ring = CreateShmSwapChain(window, width, height)) return ring;
    return windowsystem::CreateSdlSwapChain(window, false);
  }
};

}  // namespace

std::unique_ptr<windowsystem::RuntimeHalf> OpenRuntimeHalf() {
  return std::make_unique<WaylandRuntimeHalf>();
}

}  // namespace wayland
