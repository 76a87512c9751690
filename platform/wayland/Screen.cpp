// The runtime's backend on Wayland.
//
// Provides: frames through SDL's window surface, which SDL backs with one of its renderers (SDL
// has no framebuffer of its own on Wayland).
// Leaves out: the screen's depth (every Wayland buffer here is 32-bit).
#include "../windowsystem/Backends.h"

namespace wayland {
namespace {

class WaylandScreen final : public windowsystem::Screen {
 public:
  int Depth() override { return 0; }
  std::unique_ptr<windowsystem::Presenter> CreatePresenter(SDL_Window*, int, int) override {
    return windowsystem::CreateSdlPresenter(false);
  }
};

}  // namespace
}  // namespace wayland

namespace windowsystem {

std::unique_ptr<Screen> OpenWaylandScreen() { return std::make_unique<wayland::WaylandScreen>(); }

}  // namespace windowsystem
