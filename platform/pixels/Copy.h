// Copying a frame into a window's image by the rules every path follows: stretched where the
// sizes differ, converted where the formats differ.
//
// Provides: CopyPixels, a whole frame's copy; CopyPixelRows, the same copy a band of rows at a
// time; CopyPixelRect, the part of it within a rectangle; StretchedRect, the pixels of a
// destination that a rectangle of the source reaches; CopyScratch, the memory they keep between
// calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PixelFormat.h"
#include "Rect.h"

namespace pixels {

// Scratch space for CopyPixels, kept between calls.
struct CopyScratch {
  std::vector<int> columns;
  std::vector<int> starts;
  std::vector<std::uint32_t> row;
  std::vector<std::uint32_t> made;
};

// Copies a whole source over a whole destination: stretched where the sizes differ, picking the
// same source pixel for each destination pixel as SDL_BlitScaled does (nearest neighbour), and
// converted where the formats differ (Encode of Decode). Each source row is converted and scaled
// once and copied for its repeats.
void CopyPixels(const Pixels& source, const Pixels& destination, CopyScratch& scratch);
// Rows [first, first + band.height) of that copy onto a destination band.width x height, into
// `band`: a frame's copy made a band at a time.
void CopyPixelRows(const Pixels& source, const Pixels& band, int first, int height,
                   CopyScratch& scratch);
// The pixels of that whole copy that lie within `rect` (clipped to the destination), and no
// others, written into the destination.
void CopyPixelRect(const Pixels& source, const Pixels& destination, const Rect& rect,
                   CopyScratch& scratch);

// The box of the pixels of a destination of width x height whose source pixel, by the copy's
// rule, lies within `rect` of a source of sourceWidth x sourceHeight.
Rect StretchedRect(const Rect& rect, int sourceWidth, int sourceHeight, int width, int height);

// A frame as a window's image holds it: its shape, the size of the pixels it was copied from, and
// the size it was stretched to.
struct CopiedFrame {
  FrameShape shape;
  int sourceWidth = 0, sourceHeight = 0;
  int width = 0, height = 0;
};

// The pixels of an image holding `to` that may differ from one holding `from`: all of them where
// nothing is known of `from` or it had other sizes, else those whose source pixel lies where the
// two shapes may differ (Changed).
Rect ChangedSince(const std::optional<CopiedFrame>& from, const CopiedFrame& to);

}  // namespace pixels
