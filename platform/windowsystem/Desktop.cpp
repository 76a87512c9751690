// The program's backend, chosen once from SDL's video driver, and the plain one for drivers
// without a backend of their own (SDL's dummy driver in the tests): it answers "cannot tell",
// shows windows where SDL puts them, and shows no message box, so reports go to standard error.
#include <SDL.h>

#include <string_view>

#include "Backends.h"

namespace windowsystem {
namespace {

class PlainDesktop final : public Desktop {
 public:
  void SetBackground(SDL_Window*, std::uint32_t) override {}
  void ShowCentred(SDL_Window* window) override { SDL_ShowWindow(window); }
  std::optional<bool> Minimized(SDL_Window*) override { return std::nullopt; }
  void EndOnLostDisplay(void (*)()) override {}
  bool DisplayLost() const override { return false; }
  BoxResult ShowMessageBox(SDL_Window*, const char*, const char*) override { return {}; }
};

}  // namespace

std::unique_ptr<Desktop> CreatePlainDesktop() { return std::make_unique<PlainDesktop>(); }

Desktop& CurrentDesktop() {
  // Never destroyed: the forms use it on every way out of the program, from atexit handlers and
  // static destructors among them, whose order against this one's is not fixed.
  static Desktop* const desktop = [] {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view name = driver ? driver : "";
    if (name == "x11") return CreateX11Desktop().release();
    if (name == "wayland") return CreateWaylandDesktop().release();
    return CreatePlainDesktop().release();
  }();
  return *desktop;
}

}  // namespace windowsystem
