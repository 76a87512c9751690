// The program's backend on Wayland.
//
// Provides: message boxes from a dialog program, zenity, which the program starts as its child and
// waits for; SIGTERM or SIGINT end it by its pid. Where zenity is not installed, no box is shown
// and the report goes to standard error.
// Leaves out: a background colour (the compositor shows nothing of a surface nobody drew),
// placement (the compositor places windows), the minimized state (the protocol does not tell
// it), and a lost display (SDL reports it as a quit).
#include <string>

#include "../../windowsystem/Backends.h"
#include "../../windowsystem/program/Modal.h"

namespace wayland {
namespace {

class WaylandProgramHalf final : public windowsystem::PlainProgramHalf {
 public:
  // The owner cannot be named to a dialog program: the compositor places the box.
  windowsystem::BoxResult ShowMessageBox(SDL_Window*, const char* caption,
                                         const char* text) override {
    windowsystem::SignalCatcher signals;
    // An information box with the caption as its title, the text as it is (no markup), one OK
    // button, and no icon (an empty name leaves the icon's place blank).
    return windowsystem::RunDialogProgram(
        {"zenity", "--info", "--no-markup", "--title=" + std::string(caption),
         "--text=" + std::string(text), "--ok-label=OK", "--icon-name="},
        signals);
  }
};

}  // namespace

std::unique_ptr<windowsystem::ProgramHalf> CreateProgramHalf() {
  return std::make_unique<WaylandProgramHalf>();
}

}  // namespace wayland
