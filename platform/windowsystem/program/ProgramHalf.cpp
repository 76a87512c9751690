// The program's backend, chosen once from SDL's video driver, and the plain one for drivers
// without a backend of their own (SDL's dummy driver in the tests): it answers "cannot tell",
// shows windows where SDL puts them, and shows no message box, so reports go to standard error.
#include <SDL.h>

#include <string_view>

#include "../Backends.h"

namespace windowsystem {
void PlainProgramHalf::ShowCentred(SDL_Window* window) { SDL_ShowWindow(window); }

std::unique_ptr<ProgramHalf> CreatePlainProgramHalf() {
  return std::make_unique<PlainProgramHalf>();
}

ProgramHalf& CurrentProgramHalf() {
  // Never destroyed: the forms use it on every way out of the program, from atexit handlers and
  // static destructors among them, whose order against this one's is not fixed.
  static ProgramHalf* const half = [] {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view name = driver ? driver : "";
    if (name == "x11") return x11::CreateProgramHalf().release();
    if (name == "wayland") return wayland::CreateProgramHalf().release();
    return CreatePlainProgramHalf().release();
  }();
  return *half;
}

}  // namespace windowsystem
