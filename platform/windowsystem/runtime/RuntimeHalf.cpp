// The runtime's backend, chosen from SDL's video driver, and the plain one for drivers without a
// backend of their own: it cannot tell a screen's depth and shows frames through SDL's window
// framebuffer.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../Backends.h"

namespace windowsystem {
namespace {

class PlainRuntimeHalf final : public RuntimeHalf {
 public:
  int Depth() override { return 0; }
  std::unique_ptr<SwapChain> CreateSwapChain(SDL_Window* window, int, int) override {
    return CreateSdlSwapChain(window, true);
  }
};

}  // namespace

std::unique_ptr<RuntimeHalf> OpenPlainRuntimeHalf() { return std::make_unique<PlainRuntimeHalf>(); }

std::unique_ptr<RuntimeHalf> OpenRuntimeHalf() {
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver ? driver : "";
  if (name == "x11") return OpenX11RuntimeHalf();
  if (name == "wayland") return OpenWaylandRuntimeHalf();
  return OpenPlainRuntimeHalf();
}

bool SdlPresentationForced() {
  const char* value = std::getenv("D3D8_PRESENT");
  return value && std::strcmp(value, "sdl") == 0;
}

}  // namespace windowsystem
