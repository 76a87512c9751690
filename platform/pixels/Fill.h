// Filling pixels, the one fill of whole clears, rectangles and the rasterizer's spans.
//
// Provides: FillPixels, a run of 16- or 32-bit pixels; FillRect, a rectangle of a frame in a
// colour put into the frame's format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PixelFormat.h"

namespace pixels {

// Fills count 32-bit pixels with `pixel`.
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t pixel);
// Fills count 16-bit pixels with `pixel`.
void FillPixels(std::uint16_t* first, std::size_t count, std::uint16_t pixel);

// Fills columns [x1, x2) of rows [y1, y2) of `target` with the colour 0xAARRGGBB, put into the
// target's format. The rectangle lies within the target.
void FillRect(const pixels::Pixels& target, int x1, int y1, int x2, int y2, std::uint32_t argb);

}  // namespace pixels
