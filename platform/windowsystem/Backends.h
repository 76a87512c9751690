// Inside the platform layer only: the backends CurrentDesktop and OpenScreen choose from.
#pragma once

#include <memory>

#include "WindowSystem.h"

namespace windowsystem {

// What a window system answers where it cannot tell or do anything: windows shown where SDL puts
// them, no background, no minimized state, no lost display of its own, and no box (the report
// then goes to standard error). The plain backend is this; others build on it.
class PlainDesktop : public Desktop {
 public:
  void SetBackground(SDL_Window*, std::uint32_t) override {}
  void ShowCentred(SDL_Window* window) override;
  std::optional<bool> Minimized(SDL_Window*) override { return std::nullopt; }
  void EndOnLostDisplay(void (*)()) override {}
  bool DisplayLost() const override { return false; }
  BoxResult ShowMessageBox(SDL_Window*, const char*, const char*) override { return {}; }
};

std::unique_ptr<Desktop> CreateX11Desktop();
std::unique_ptr<Desktop> CreateWaylandDesktop();
std::unique_ptr<Desktop> CreatePlainDesktop();

std::unique_ptr<Screen> OpenX11Screen();
std::unique_ptr<Screen> OpenWaylandScreen();
std::unique_ptr<Screen> OpenPlainScreen();

}  // namespace windowsystem
