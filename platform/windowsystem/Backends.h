// Inside the platform layer only: the backends CurrentProgramHalf and OpenRuntimeHalf choose from.
#pragma once

#include <memory>

#include "WindowSystem.h"

namespace windowsystem {

// What a window system answers where it cannot tell or do anything: windows shown where SDL puts
// them, no background, no minimized state, no lost display of its own, and no box (the report
// then goes to standard error). The plain backend is this; Wayland's half builds on it.
class PlainProgramHalf : public ProgramHalf {
 public:
  void SetBackground(SDL_Window*, std::uint32_t) override {}
  void ShowCentred(SDL_Window* window) override;
  std::optional<bool> Minimized(SDL_Window*) override { return std::nullopt; }
  void EndOnLostDisplay(void (*)()) override {}
  bool DisplayLost() const override { return false; }
  BoxResult ShowMessageBox(SDL_Window*, const char*, const char*) override { return {}; }
};

std::unique_ptr<ProgramHalf> CreatePlainProgramHalf();
std::unique_ptr<RuntimeHalf> OpenPlainRuntimeHalf();

}  // namespace windowsystem

// Each window system's two halves, in its program/ and runtime/ folders.
namespace x11 {
std::unique_ptr<windowsystem::ProgramHalf> CreateProgramHalf();
std::unique_ptr<windowsystem::RuntimeHalf> OpenRuntimeHalf();
}  // namespace x11

namespace wayland {
std::unique_ptr<windowsystem::ProgramHalf> CreateProgramHalf();
std::unique_ptr<windowsystem::RuntimeHalf> OpenRuntimeHalf();
}  // namespace wayland
