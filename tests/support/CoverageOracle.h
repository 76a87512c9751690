// A brute-force oracle of the rasterizer's coverage, written separately from it: it snaps the
// corners itself, then tests every pixel centre of the target against the three edges with the
// top-left rule, phrased geometrically rather than the way the rasterizer walks rows.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d8/Rasterizer.h"

namespace oracle {

struct GridPoint {
  std::int64_t x, y;  // 1/256 pixel
};

// Nearest multiple of 1/256 pixel, an exact half going up. Only called on in-range values.
inline std::int64_t OracleSnap(float value) {
  const long double scaled = static_cast<long double>(value) * 256.0L;
  const long double below = std::floor(scaled);
  auto snapped = static_cast<std::int64_t>(below);
  if (scaled - below >= 0.5L) ++snapped;
  return snapped;
}

inline GridPoint OracleSnap(const d3d8::RasterVertex& v) {
  return {OracleSnap(v.x), OracleSnap(v.y)};
}

// Which side of the line a->b the point p is on: the sign of the cross product (b - a) x (p - a).
// Test coordinates stay below 2^29 grid units, so the products fit in 64 bits.
inline int Side(GridPoint a, GridPoint b, GridPoint p) {
  const std::int64_t cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  return (cross > 0) - (cross < 0);
}

// Top edge: exactly horizontal with the rest of the triangle below it (y down). Left edge: not
// horizontal, with the rest of the triangle to its right.
inline bool IsTopOrLeft(GridPoint a, GridPoint b, GridPoint opposite) {
  if (a.y == b.y) return opposite.y > a.y;
  const GridPoint upper = a.y < b.y ? a : b;
  const GridPoint lower = a.y < b.y ? b : a;
  // Going down the edge with y pointing down, points to the right give a negative cross product.
  return Side(upper, lower, opposite) < 0;
}

enum class Winding { Clockwise, CounterClockwise, Degenerate };

// As seen on screen with y pointing down.
inline Winding OracleWinding(const std::array<d3d8::RasterVertex, 3>& v) {
  switch (Side(OracleSnap(v[0]), OracleSnap(v[1]), OracleSnap(v[2]))) {
    case 1:
      return Winding::Clockwise;
    case -1:
      return Winding::CounterClockwise;
    default:
      return Winding::Degenerate;
  }
}

// Every pixel centre of a width x height target tested against the whole triangle, whatever its
// winding. A centre on an edge's line counts for that edge only if the edge is top or left.
inline std::vector<bool> OracleCoverage(int width, int height,
                                        const std::array<d3d8::RasterVertex, 3>& v) {
  std::vector<bool> covered(static_cast<std::size_t>(width * height));
  const GridPoint p[3] = {OracleSnap(v[0]), OracleSnap(v[1]), OracleSnap(v[2])};
  if (Side(p[0], p[1], p[2]) == 0) return covered;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const GridPoint centre{x * std::int64_t{256}, y * std::int64_t{256}};
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e) {
        const GridPoint a = p[e];
        const GridPoint b = p[(e + 1) % 3];
        const GridPoint opposite = p[(e + 2) % 3];
        const int side = Side(a, b, centre);
        if (side == Side(a, b, opposite)) continue;
        inside = side == 0 && IsTopOrLeft(a, b, opposite);
      }
      covered[static_cast<std::size_t>(y * width + x)] = inside;
    }
  }
  return covered;
}

}  // namespace oracle
