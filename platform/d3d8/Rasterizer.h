// Direct3D 8 stand-in, software triangle rasterizer.
//
// Provides: DrawTriangle, which fills one screen-space triangle into pixels of any format
// (platform/pixels/PixelFormat.h) the way Direct3D 8/9 rasterize: pixel centres on integer
// coordinates, the top-left fill convention, vertices snapped to 1/256 pixel, winding-based
// culling and Gouraud-shaded colour. Leaves out: depth, texturing, alpha blending and clipping
// against anything but the target.
#pragma once

#include <cstdint>

#include "../pixels/PixelFormat.h"

namespace d3d8 {

// A vertex already transformed to screen space: x and y are pixel positions, y grows downward,
// and pixel (px, py) has its centre at exactly (px, py). The colour is 0xAARRGGBB.
struct RasterVertex {
  float x, y;
  std::uint32_t color;
};

// Which winding, as seen on screen with y pointing down, is NOT drawn. CounterClockwise matches
// Direct3D's default render state D3DCULL_CCW.
enum class CullMode { None, Clockwise, CounterClockwise };

// Vertices are snapped to the nearest point of a grid of 1/2^kSubpixelBits pixel, an exact half
// step rounding up (toward +infinity) on either side of zero.
inline constexpr int kSubpixelBits = 8;

// Vertices further than this many pixels from the origin on either axis, and non-finite
// vertices, make the triangle draw nothing. The bound keeps every snapped coordinate within
// +-2^28, so the edge functions' products stay well inside 64 bits.
inline constexpr float kGuardBand = 1048576.0f;  // 2^20

// Columns [first, last) of one row; empty where first >= last.
struct RowSpan {
  int first = 0;
  int last = 0;
  bool Empty() const { return first >= last; }
};

// Told of the rows a triangle draws, a band of them at a time, before their pixels are written:
// spans[i] is what row y + i covers, for i in [0, count).
class SpanObserver {
 public:
  virtual void Rows(int y, int count, const RowSpan* spans) = 0;

 protected:
  ~SpanObserver() = default;
};

// Draws the pixels whose centres lie inside the triangle, clipped to
// [0, width) x [0, height), telling `observer` (if any) of the rows
// first. Centres exactly on an
// edge are drawn only for top and left edges. Triangles of zero area after snapping, and invalid
// targets (null pixels, width or height not positive, pitch below width), draw nothing. Colours are
// worked out in 8 bits a channel and then put into the target's format (pixels::Encode), so a
// target of any format holds the very pixels of a 32-bit one, converted.
void DrawTriangle(const pixels::Pixels& target, const RasterVertex& v0, const RasterVertex& v1,
                  const RasterVertex& v2, CullMode cull, SpanObserver* observer = nullptr);

}  // namespace d3d8
