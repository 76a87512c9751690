// Inside the runtime only: SDL's names for the pixel formats (PixelFormat.h), for the window
// surfaces SDL's path copies frames into and the display modes a desktop's format is read from.
//
// Provides: PixelFormatOfSdl and SdlFormatOf, one table read both ways.
#pragma once

#include <SDL_pixels.h>

#include <cstdint>
#include <optional>

#include "PixelFormat.h"

namespace pixels {

struct SdlName {
  std::uint32_t sdl;
  PixelFormat format;
};

inline constexpr SdlName kSdlNames[] = {
    {SDL_PIXELFORMAT_RGB888, PixelFormat::X8R8G8B8},
    {SDL_PIXELFORMAT_RGB565, PixelFormat::R5G6B5},
    {SDL_PIXELFORMAT_RGB555, PixelFormat::X1R5G5B5},
    {SDL_PIXELFORMAT_ARGB2101010, PixelFormat::X2R10G10B10},
};

// The pixel format SDL calls `sdlFormat`; nothing for SDL's other formats.
constexpr std::optional<PixelFormat> PixelFormatOfSdl(std::uint32_t sdlFormat) {
  for (const SdlName& name : kSdlNames)
    if (name.sdl == sdlFormat) return name.format;
  return std::nullopt;
}

// SDL's name for `format`.
constexpr std::uint32_t SdlFormatOf(PixelFormat format) {
  for (const SdlName& name : kSdlNames)
    if (name.format == format) return name.sdl;
  return SDL_PIXELFORMAT_UNKNOWN;
}

}  // namespace pixels
