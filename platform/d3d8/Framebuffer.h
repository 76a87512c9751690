// Inside the runtime: filling 32-bit pixels, and showing a 32-bit buffer in a window through
// SDL's window surface (its native framebuffer on X11; a renderer-backed one on Wayland and on
// screens SDL cannot describe). Present and Clear use these; so does the benchmark's
// present-only baseline, so that both are measured on the very same code.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

namespace d3d8 {

// Fills count pixels with color.
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color);

// Copies width x height X8R8G8B8 pixels (rows packed) into the window's drawing area and shows
// it, stretching over the whole area where the sizes differ. `wrapper` is a surface over those
// same pixels, used for the stretching blit. False, with SDL's error set, when the window has
// no surface or the copy or the update fails.
bool ShowPixels(SDL_Window* window, const std::uint32_t* pixels, int width, int height,
                SDL_Surface* wrapper);

}  // namespace d3d8
