// Inside the runtime only: the one map between Direct3D's formats and the pixel formats the
// runtime draws in and the window systems show (platform/pixels/PixelFormat.h).
//
// Provides: PixelFormatOf, the pixels a back buffer of a Direct3D format holds, and
// DisplayModeOf, the Direct3D format of a desktop whose pixels have a pixel format; one table
// read both ways.
#pragma once

#include <optional>

#include "../directx/Direct3D8.h"
#include "../pixels/PixelFormat.h"

namespace d3d8 {

struct FormatName {
  D3DFORMAT direct3D;
  pixels::PixelFormat pixels;
};

// A desktop of 10 bits a channel has the 32-bit mode: its frames are drawn in 8 bits a channel
// and widened to the nearest 10-bit value when they are presented, so that red stays pure red
// and white pure white. Its row comes after the 32-bit format's own, which is what back buffers
// of that mode hold.
inline constexpr FormatName kFormatNames[] = {
    {D3DFMT_X8R8G8B8, pixels::PixelFormat::X8R8G8B8},
    {D3DFMT_R5G6B5, pixels::PixelFormat::R5G6B5},
    {D3DFMT_X1R5G5B5, pixels::PixelFormat::X1R5G5B5},
    {D3DFMT_X8R8G8B8, pixels::PixelFormat::X2R10G10B10},
};

// The pixels a back buffer of `format` holds; nothing for a format no back buffer can have.
constexpr std::optional<pixels::PixelFormat> PixelFormatOf(D3DFORMAT format) {
  for (const FormatName& name : kFormatNames)
    if (name.direct3D == format) return name.pixels;
  return std::nullopt;
}

// The display mode of a desktop whose pixels are `format`.
constexpr D3DFORMAT DisplayModeOf(pixels::PixelFormat format) {
  for (const FormatName& name : kFormatNames)
    if (name.pixels == format) return name.direct3D;
  return D3DFMT_UNKNOWN;
}

}  // namespace d3d8
