// Inside the platform layer only: the backends CurrentDesktop and OpenScreen choose from.
#pragma once

#include <memory>

#include "WindowSystem.h"

namespace windowsystem {

std::unique_ptr<Desktop> CreateX11Desktop();
std::unique_ptr<Desktop> CreateWaylandDesktop();
std::unique_ptr<Desktop> CreatePlainDesktop();

std::unique_ptr<Screen> OpenX11Screen();
std::unique_ptr<Screen> OpenWaylandScreen();
std::unique_ptr<Screen> OpenPlainScreen();

}  // namespace windowsystem
