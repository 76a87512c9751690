// Inside the runtime only: the native path on Wayland.
#pragma once

#include <memory>

#include "../../pixels/Copy.h"
#include "../../windowsystem/WindowSystem.h"

namespace wayland {

// A ring of wl_shm buffers for frames of width x height, attached to the wl_surface of SDL's
// Wayland window `window`, or null where it cannot serve: not a Wayland window, no wl_shm, no
// shared memory for the buffers. Must go before SDL's video subsystem quits.
std::unique_ptr<windowsystem::SwapChain> CreateShmSwapChain(SDL_Window* window, int width,
                                                            int height);

}  // namespace wayland
