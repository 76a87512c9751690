// The program's backend on Wayland.
//
// Provides: message boxes from a dialog program (zenity), ended when SIGTERM or SIGINT arrives.
// Leaves out: a background colour (the compositor shows nothing of a surface nobody drew),
// placement (the compositor places windows), the minimized state (the protocol does not tell
// it), and a lost display (SDL reports it as a quit).
#include <SDL.h>

#include "../windowsystem/Backends.h"
#include "../windowsystem/ModalScope.h"

namespace wayland {
namespace {

class WaylandDesktop final : public windowsystem::Desktop {
 public:
  void SetBackground(SDL_Window*, std::uint32_t) override {}
  void ShowCentred(SDL_Window* window) override { SDL_ShowWindow(window); }
  std::optional<bool> Minimized(SDL_Window*) override { return std::nullopt; }
  void EndOnLostDisplay(void (*)()) override {}
  bool DisplayLost() const override { return false; }
  windowsystem::BoxResult ShowMessageBox(SDL_Window* owner, const char* caption,
                                         const char* text) override {
    windowsystem::BoxResult result;
    const windowsystem::ModalScope modal;
    result.shown = SDL_ShowSimpleMessageBox(0, caption, text, owner) == 0;
    result.signal = modal.Signal();
    return result;
  }
};

}  // namespace
}  // namespace wayland

namespace windowsystem {

std::unique_ptr<Desktop> CreateWaylandDesktop() {
  return std::make_unique<wayland::WaylandDesktop>();
}

}  // namespace windowsystem
