// Tests for the software rasterizer. Coverage is checked pixel for pixel against the brute-force
// oracle of support/CoverageOracle.h, and colours against the exact barycentric blend.
#include "platform/d3d8/Rasterizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scene/Triangle.h"
#include "support/CoverageOracle.h"

namespace {

using d3d8::CullMode;
using d3d8::DrawTriangle;
using d3d8::RasterVertex;
using namespace oracle;

constexpr std::uint32_t kBackground = 0x5A5A5A5Au;
constexpr std::uint32_t kInk = 0xFF1020C0u;

// A render target inside a larger buffer: a guard border of kBorder pixels on every side, so the
// pitch exceeds the width and any write outside the target is detectable.
class Canvas {
 public:
  static constexpr int kBorder = 3;

  Canvas(int width, int height)
      : width_(width),
        height_(height),
        pitch_(width + 2 * kBorder),
        storage_(static_cast<std::size_t>((height + 2 * kBorder) * pitch_), kBackground) {}

  pixels::Pixels Target() {
    return {storage_.data() + kBorder * pitch_ + kBorder, width_, height_, pitch_};
  }

  int width() const { return width_; }
  int height() const { return height_; }

  std::uint32_t At(int x, int y) const {
    return storage_[static_cast<std::size_t>((y + kBorder) * pitch_ + x + kBorder)];
  }
  bool Covered(int x, int y) const { return At(x, y) != kBackground; }

  std::vector<bool> Coverage() const {
    std::vector<bool> covered(static_cast<std::size_t>(width_ * height_));
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x)
        covered[static_cast<std::size_t>(y * width_ + x)] = Covered(x, y);
    }
    return covered;
  }

  int CoveredCount() const {
    int count = 0;
    for (bool c : Coverage()) count += c;
    return count;
  }

  // Pixels of the guard border that no longer hold the background.
  int BorderWrites() const {
    int writes = 0;
    for (int y = -kBorder; y < height_ + kBorder; ++y) {
      for (int x = -kBorder; x < pitch_ - kBorder; ++x) {
        const bool inside = x >= 0 && x < width_ && y >= 0 && y < height_;
        if (!inside && At(x, y) != kBackground) ++writes;
      }
    }
    return writes;
  }

 private:
  int width_;
  int height_;
  int pitch_;
  std::vector<std::uint32_t> storage_;
};

testing::AssertionResult SameCoverage(const std::vector<bool>& expected, const Canvas& canvas) {
  const std::vector<bool> actual = canvas.Coverage();
  std::ostringstream diff;
  int mismatches = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const auto i = static_cast<std::size_t>(y * canvas.width() + x);
      if (expected[i] == actual[i]) continue;
      if (++mismatches <= 12) {
        diff << " (" << x << "," << y << ")" << (expected[i] ? " missed" : " extra");
      }
    }
  }
  const int border = canvas.BorderWrites();
  if (mismatches == 0 && border == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << mismatches << " pixels differ from the oracle:" << diff.str() << "; " << border
         << " border pixels written";
}

// ---- The program's turning triangle --------------------------------------------------------

// The program's own triangle after `steps` title updates: scene/'s StepAngle and corner
// positions, with the given corner colours.
std::array<RasterVertex, 3> ProgramTriangle(int steps, std::array<std::uint32_t, 3> colors) {
  Angle = 0.0f;
  for (int i = 0; i < steps; ++i) StepAngle();
  SetTrianglePositions();
  std::array<RasterVertex, 3> v{};
  for (int i = 0; i < 3; ++i) v[i] = {Vertices[i].X, Vertices[i].Y, colors[i]};
  return v;
}

std::array<RasterVertex, 3> Flat(std::array<RasterVertex, 3> v, std::uint32_t color) {
  for (RasterVertex& corner : v) corner.color = color;
  return v;
}

void Draw(Canvas& canvas, const std::array<RasterVertex, 3>& v, CullMode cull) {
  DrawTriangle(canvas.Target(), v[0], v[1], v[2], cull);
}

// ---- Coverage against the oracle -----------------------------------------------------------

struct CoverageCase {
  std::string name;
  int width, height;
  std::array<RasterVertex, 3> v;
  Winding winding;  // as declared by the case, cross-checked against the oracle
};

std::ostream& operator<<(std::ostream& out, const CoverageCase& c) { return out << c.name; }

std::array<RasterVertex, 3> Corners(float x0, float y0, float x1, float y1, float x2, float y2) {
  return {{{x0, y0, kInk}, {x1, y1, kInk}, {x2, y2, kInk}}};
}

CoverageCase ProgramCase(int steps) {
  return {"ProgramAfter" + std::to_string(steps) + "Steps", 300, 300,
          ProgramTriangle(steps, {kInk, kInk, kInk}), Winding::Clockwise};
}

std::vector<CoverageCase> CoverageCases() {
  constexpr float kHalfUnit = 1.0f / 512.0f;  // exactly halfway between two grid points
  return {
      ProgramCase(0),
      ProgramCase(1),
      ProgramCase(7),
      ProgramCase(31),
      ProgramCase(62),
      ProgramCase(63),  // just past the wrap
      // Horizontal top and vertical left edge through pixel centres: both drawn.
      {"TopAndLeftEdgesOnCentres", 16, 16, Corners(2, 2, 12, 2, 2, 12), Winding::Clockwise},
      // Vertical right and horizontal bottom edge through pixel centres: neither drawn.
      {"RightAndBottomEdgesOnCentres", 16, 16, Corners(12, 2, 12, 12, 2, 12), Winding::Clockwise},
      // Sloped edge through centres (k, k): right side for one triangle, left for the other.
      {"SlopedRightEdgeOnCentres", 16, 16, Corners(1, 1, 13, 13, 3, 9), Winding::Clockwise},
      {"SlopedLeftEdgeOnCentres", 16, 16, Corners(1, 1, 9, 3, 13, 13), Winding::Clockwise},
      {"CounterClockwise", 16, 16, Corners(2.25f, 1.5f, 3.75f, 13.1f, 14.5f, 6.2f),
       Winding::CounterClockwise},
      {"CounterClockwiseOnCentres", 16, 16, Corners(2, 2, 2, 12, 12, 2), Winding::CounterClockwise},
      {"OffTheTopLeft", 16, 16, Corners(-7.3f, 3.1f, 20.6f, -5.2f, 9.4f, 25.7f),
       Winding::Clockwise},
      {"OffTheBottomRight", 16, 16, Corners(4.5f, 9.25f, 30.0f, 13.0f, 12.0f, 40.0f),
       Winding::Clockwise},
      {"CoversTargetFromFarAway", 20, 12, Corners(-1e6f, -1e6f, 1e6f, 0.0f, -1e6f, 1e6f),
       Winding::Clockwise},
      {"LongThinSliver", 64, 12, Corners(0.2f, 2.3f, 60.0f, 9.7f, 0.4f, 2.9f), Winding::Clockwise},
      {"TallThinSliver", 12, 64, Corners(5.0f, 0.5f, 6.9f, 60.0f, 5.0f, 61.0f), Winding::Clockwise},
      // Corners exactly halfway between grid points, on both sides of zero.
      {"CornersOnGridHalves", 16, 16,
       Corners(2 + kHalfUnit, 1.5f - kHalfUnit, 13.5f + kHalfUnit, 7 - kHalfUnit, -0.5f + kHalfUnit,
               11 + kHalfUnit),
       Winding::Clockwise},
      // Corners a half step left of or above zero snap to zero. The first triangle's right edge
      // then runs through the centres (k,k); snapped to -1/256 it would pass just right of them
      // and take them in. The second's left edge then passes 1/512 pixel right of centre (1,1);
      // snapped to -1/256 it would run through it and take it in.
      {"NegativeHalfInYSnapsUp", 16, 16, Corners(0, -kHalfUnit, 10, 10, 0, 10), Winding::Clockwise},
      {"NegativeHalfInXSnapsUp", 16, 16, Corners(-kHalfUnit, 0, 6, 0, 2 + 2 * kHalfUnit, 2),
       Winding::Clockwise},
      {"EntirelyLeftOfTarget", 16, 16, Corners(-9.5f, 2, -0.25f, 8, -6, 14), Winding::Clockwise},
      {"EntirelyBelowTarget", 16, 16, Corners(2, 16.5f, 14, 20, 3, 30), Winding::Clockwise},
      {"Collinear", 16, 16, Corners(1, 1, 5, 5, 9, 9), Winding::Degenerate},
      // A sliver thinner than one grid step before snapping, flat after it.
      {"FlatAfterSnapping", 16, 16, Corners(1.0f, 1.0f, 9.0f, 1.001f, 5.0f, 1.0005f),
       Winding::Degenerate},
      {"AllCornersEqual", 16, 16, Corners(4, 4, 4, 4, 4, 4), Winding::Degenerate},
  };
}

class RasterizerCoverage : public testing::TestWithParam<CoverageCase> {};

TEST_P(RasterizerCoverage, MatchesOracleUnderEveryCullMode) {
  const CoverageCase& c = GetParam();
  ASSERT_EQ(OracleWinding(c.v), c.winding);
  const std::vector<bool> coverage = OracleCoverage(c.width, c.height, c.v);
  const std::vector<bool> nothing(coverage.size(), false);
  for (CullMode cull : {CullMode::None, CullMode::Clockwise, CullMode::CounterClockwise}) {
    const bool culled =
        (cull == CullMode::Clockwise && c.winding == Winding::Clockwise) ||
        (cull == CullMode::CounterClockwise && c.winding == Winding::CounterClockwise);
    Canvas canvas(c.width, c.height);
    Draw(canvas, c.v, cull);
    EXPECT_TRUE(SameCoverage(culled ? nothing : coverage, canvas))
        << "cull mode " << static_cast<int>(cull);
  }
}

TEST_P(RasterizerCoverage, ShadedCoverageMatchesFlat) {
  // The flat and the shaded paths must pick the same pixels.
  const CoverageCase& c = GetParam();
  std::array<RasterVertex, 3> shaded = c.v;
  shaded[0].color = 0xFF000000u;
  shaded[1].color = 0x00FF00FFu;
  shaded[2].color = 0x8000FF00u;
  Canvas canvas(c.width, c.height);
  Draw(canvas, shaded, CullMode::None);
  EXPECT_TRUE(SameCoverage(OracleCoverage(c.width, c.height, c.v), canvas));
}

INSTANTIATE_TEST_SUITE_P(Triangles, RasterizerCoverage, testing::ValuesIn(CoverageCases()),
                         [](const testing::TestParamInfo<CoverageCase>& param_info) {
                           return param_info.param.name;
                         });

// ---- The reference triangle ----------------------------------------------------------------

TEST(RasterizerReference, CoversExactly13078Pixels) {
  const auto v = ProgramTriangle(0, {kInk, kInk, kInk});
  Canvas canvas(300, 300);
  Draw(canvas, v, CullMode::CounterClockwise);
  EXPECT_EQ(canvas.CoveredCount(), 13078);
  // Half-integer pixel centres would give 12988.
}

TEST(RasterizerReference, LeftEdgeColumnOnCentresIsDrawn) {
  // x = 100 runs through pixel centres and is the left edge, so the whole column is drawn: rows
  // 64..236, the centres between the snapped corners y = 16230/256 and 60570/256.
  const auto v = ProgramTriangle(0, {kInk, kInk, kInk});
  Canvas canvas(300, 300);
  Draw(canvas, v, CullMode::CounterClockwise);
  int column_100 = 0;
  int column_99 = 0;
  for (int y = 0; y < 300; ++y) {
    column_100 += canvas.Covered(100, y);
    column_99 += canvas.Covered(99, y);
  }
  EXPECT_EQ(column_100, 173);
  EXPECT_EQ(column_99, 0);
  EXPECT_TRUE(canvas.Covered(100, 64));
  EXPECT_TRUE(canvas.Covered(100, 236));
  // The right-hand corner sits on a centre but only on right edges.
  EXPECT_FALSE(canvas.Covered(250, 150));
  EXPECT_TRUE(canvas.Covered(249, 150));
}

// ---- Shared edges ----------------------------------------------------------------------------

// How many of the triangles cover each pixel of a width x height target.
std::vector<int> CoverCounts(int width, int height,
                             const std::vector<std::array<RasterVertex, 3>>& triangles,
                             CullMode cull) {
  std::vector<int> counts(static_cast<std::size_t>(width * height));
  for (const auto& t : triangles) {
    Canvas canvas(width, height);
    Draw(canvas, t, cull);
    EXPECT_EQ(canvas.BorderWrites(), 0);
    const std::vector<bool> covered = canvas.Coverage();
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += covered[i];
  }
  return counts;
}

TEST(RasterizerSharedEdges, SquareDiagonalsCoverEachPixelOnce) {
  // A square from (2,2) to (10,10) is rows and columns 2..9 under the top-left rule.
  for (bool other_diagonal : {false, true}) {
    const auto halves =
        other_diagonal ? std::vector{Corners(2, 2, 10, 2, 2, 10), Corners(10, 2, 10, 10, 2, 10)}
                       : std::vector{Corners(2, 2, 10, 2, 10, 10), Corners(2, 2, 10, 10, 2, 10)};
    const std::vector<int> counts = CoverCounts(12, 12, halves, CullMode::CounterClockwise);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const int expected = (x >= 2 && x < 10 && y >= 2 && y < 10) ? 1 : 0;
        EXPECT_EQ(counts[static_cast<std::size_t>(y * 12 + x)], expected)
            << "(" << x << "," << y << ") other diagonal " << other_diagonal;
      }
    }
  }
}

TEST(RasterizerSharedEdges, SlopedEdgeThroughCentresIsDrawnOnce) {
  // Quadrilateral split along (1,1)-(13,13), which passes through the centres (k,k).
  const std::vector halves = {Corners(1, 1, 13, 13, 3, 9), Corners(1, 1, 9, 3, 13, 13)};
  const std::vector<int> counts = CoverCounts(16, 16, halves, CullMode::CounterClockwise);
  for (int k = 2; k <= 12; ++k) {
    EXPECT_EQ(counts[static_cast<std::size_t>(k * 16 + k)], 1) << "(" << k << "," << k << ")";
  }
  for (int count : counts) EXPECT_LE(count, 1);
}

// A mesh over a rectangle reaching well past a 40x30 target: every pixel of the target is
// inside it, so every pixel must be drawn exactly once. Interior vertices are jittered by
// amounts that land them on centres, on grid halves and off-grid.
std::vector<std::array<RasterVertex, 3>> Mesh(bool mixed_winding) {
  constexpr int kColumns = 7;
  constexpr int kRows = 6;
  constexpr float kJitter[] = {0.0f, 0.5f, -1.0f, 0.3125f, 1.0f / 512, -0.73f, 1.0f};
  const auto point = [&](int i, int j) {
    float x = -6.0f + 8.0f * i;
    float y = -5.0f + 7.0f * j;
    if (i > 0 && i < kColumns && j > 0 && j < kRows) {
      x += kJitter[(i * 3 + j) % 7];
      y += kJitter[(i + j * 5) % 7];
    }
    return RasterVertex{x, y, kInk};
  };
  std::vector<std::array<RasterVertex, 3>> triangles;
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kColumns; ++i) {
      const RasterVertex a = point(i, j), b = point(i + 1, j);
      const RasterVertex c = point(i + 1, j + 1), d = point(i, j + 1);
      // Alternate the diagonal so edges of every orientation are shared.
      if ((i + j) % 2 == 0) {
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
      } else {
        triangles.push_back({a, b, d});
        triangles.push_back({b, c, d});
      }
      if (mixed_winding && (i + 2 * j) % 3 == 0)
        std::swap(triangles.back()[1], triangles.back()[2]);
    }
  }
  return triangles;
}

TEST(RasterizerSharedEdges, MeshCoversEachPixelExactlyOnce) {
  for (bool mixed : {false, true}) {
    const auto mesh = Mesh(mixed);
    int counter_clockwise = 0;
    for (const auto& t : mesh) counter_clockwise += OracleWinding(t) == Winding::CounterClockwise;
    ASSERT_EQ(counter_clockwise > 0, mixed);
    const std::vector<int> counts =
        CoverCounts(40, 30, mesh, mixed ? CullMode::None : CullMode::CounterClockwise);
    int wrong = 0;
    for (int count : counts) wrong += count != 1;
    EXPECT_EQ(wrong, 0) << (mixed ? "mixed winding, culling off" : "clockwise");
  }
}

// ---- Rejected input --------------------------------------------------------------------------

TEST(RasterizerRejectedInput, NonFiniteOrBeyondGuardBandDrawsNothing) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  const float beyond = std::nextafter(d3d8::kGuardBand, kInf);
  // Each would otherwise cover much of the target.
  const std::vector<std::array<RasterVertex, 3>> cases = {
      Corners(kNaN, 1, 14, 1, 1, 14),
      Corners(1, 1, 14, kNaN, 1, 14),
      Corners(1, 1, 14, 1, kNaN, kNaN),
      Corners(-kInf, -kInf, kInf, 0, -kInf, kInf),
      Corners(1, 1, kInf, 1, 1, 14),
      Corners(-kMax, -kMax, kMax, 0, -kMax, kMax),
      Corners(-3e9f, -3e9f, 3e9f, 0, -3e9f, 3e9f),
      Corners(1, 1, beyond, 1, 1, 14),
      Corners(1, -beyond, 14, 7, 1, 14),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (CullMode cull : {CullMode::None, CullMode::Clockwise, CullMode::CounterClockwise}) {
      Canvas canvas(16, 16);
      Draw(canvas, cases[i], cull);
      EXPECT_EQ(canvas.CoveredCount(), 0) << "case " << i;
      EXPECT_EQ(canvas.BorderWrites(), 0) << "case " << i;
    }
  }
}

TEST(RasterizerRejectedInput, CornersOnTheGuardBandStillDraw) {
  const float g = d3d8::kGuardBand;
  Canvas canvas(16, 16);
  Draw(canvas, Corners(-g, -g, g, 0, -g, g), CullMode::CounterClockwise);
  EXPECT_EQ(canvas.CoveredCount(), 16 * 16);
  EXPECT_EQ(canvas.BorderWrites(), 0);
}

TEST(RasterizerRejectedInput, InvalidTargetsAreLeftAlone) {
  std::vector<std::uint32_t> pixels(64, kBackground);
  const auto v = Corners(-1, -1, 20, -1, -1, 20);
  for (const pixels::Pixels& target :
       {pixels::Pixels{nullptr, 8, 8, 8}, pixels::Pixels{pixels.data(), 0, 8, 8},
        pixels::Pixels{pixels.data(), 8, -1, 8}, pixels::Pixels{pixels.data(), 8, 8, 7}}) {
    DrawTriangle(target, v[0], v[1], v[2], CullMode::None);
  }
  for (std::uint32_t p : pixels) EXPECT_EQ(p, kBackground);
}

// ---- Colour ----------------------------------------------------------------------------------

int Channel(std::uint32_t color, int shift) { return static_cast<int>((color >> shift) & 0xFF); }

// The barycentric blend of the corner colours at pixel centre (x, y) of the snapped triangle.
std::array<long double, 4> ExpectedChannels(const std::array<RasterVertex, 3>& v, int x, int y) {
  const GridPoint p[3] = {OracleSnap(v[0]), OracleSnap(v[1]), OracleSnap(v[2])};
  const GridPoint centre{x * std::int64_t{256}, y * std::int64_t{256}};
  const auto cross = [](GridPoint a, GridPoint b, GridPoint q) {
    return static_cast<long double>((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x));
  };
  const long double area = cross(p[0], p[1], p[2]);
  const long double w[3] = {cross(p[1], p[2], centre) / area, cross(p[2], p[0], centre) / area,
                            cross(p[0], p[1], centre) / area};
  std::array<long double, 4> channels{};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 3; ++i) channels[c] += w[i] * Channel(v[i].color, 24 - 8 * c);
  }
  return channels;
}

// Every drawn pixel holds the exact blend rounded to nearest in each channel; the slack only
// admits either neighbour when the blend is within 1/64 of a half.
testing::AssertionResult ShadedToNearest(const Canvas& canvas,
                                         const std::array<RasterVertex, 3>& v) {
  int checked = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (!canvas.Covered(x, y)) continue;
      ++checked;
      const auto expected = ExpectedChannels(v, x, y);
      for (int c = 0; c < 4; ++c) {
        const int got = Channel(canvas.At(x, y), 24 - 8 * c);
        if (std::fabs(got - expected[c]) > 0.5L + 1.0L / 64) {
          return testing::AssertionFailure() << "pixel (" << x << "," << y << ") channel " << c
                                             << " is " << got << ", expected " << expected[c];
        }
      }
    }
  }
  if (checked == 0) return testing::AssertionFailure() << "nothing drawn";
  return testing::AssertionSuccess();
}

TEST(RasterizerShading, CornerPixelTakesItsVertexColourExactly) {
  // (2,2) is the one corner on two top/left edges, so it is drawn; rotate each colour onto it.
  const std::array<std::uint32_t, 3> colors = {0xFF000000u, 0x00FF0000u, 0x0000FF80u};
  for (int r = 0; r < 3; ++r) {
    auto v = Corners(2, 2, 26, 2, 2, 26);
    for (int i = 0; i < 3; ++i) v[i].color = colors[(i + r) % 3];
    Canvas canvas(32, 32);
    Draw(canvas, v, CullMode::CounterClockwise);
    EXPECT_EQ(canvas.At(2, 2), colors[r]) << std::hex << canvas.At(2, 2);
  }
}

TEST(RasterizerShading, MidpointIsInterpolated) {
  auto v = Corners(2, 2, 26, 2, 2, 26);
  v[0].color = 0xFF00FF20u;
  v[1].color = 0x00FF0060u;
  v[2].color = 0x80808080u;
  Canvas canvas(32, 32);
  Draw(canvas, v, CullMode::CounterClockwise);
  // (14,2) is halfway along the top edge, (8,8) a quarter of the way to each of the others.
  const std::uint32_t half = canvas.At(14, 2);
  EXPECT_NEAR(Channel(half, 24), 127.5, 1.0);
  EXPECT_NEAR(Channel(half, 16), 127.5, 1.0);
  EXPECT_NEAR(Channel(half, 8), 127.5, 1.0);
  EXPECT_NEAR(Channel(half, 0), 64, 1.0);
  const std::uint32_t inner = canvas.At(8, 8);
  EXPECT_NEAR(Channel(inner, 24), 0.5 * 255 + 0.25 * 128, 1.0);
  EXPECT_NEAR(Channel(inner, 16), 0.25 * 255 + 0.25 * 128, 1.0);
  EXPECT_NEAR(Channel(inner, 8), 0.5 * 255 + 0.25 * 128, 1.0);
  EXPECT_NEAR(Channel(inner, 0), 0.5 * 0x20 + 0.25 * 0x60 + 0.25 * 0x80, 1.0);
}

TEST(RasterizerShading, EveryPixelIsTheBarycentricBlend) {
  const std::array<std::uint32_t, 3> rgb = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu};
  const std::vector<std::array<RasterVertex, 3>> cases = {
      ProgramTriangle(0, rgb),
      ProgramTriangle(31, rgb),
      // Extreme colours across a sliver: steep gradients must not wrap a channel.
      {{{0.2f, 2.3f, 0xFFFFFFFFu}, {60.0f, 9.7f, 0x00000000u}, {0.4f, 2.9f, 0xFF00FF00u}}},
      // Two corners alike: still shaded, not filled with the first corner's colour.
      ProgramTriangle(7, {0xFF204080u, 0xFF204080u, 0x10E0C000u}),
      // Partly off the target, so rows start at the clipped column.
      {{{-40.5f, 10.25f, 0xFF00FF00u},
        {250.0f, -30.0f, 0x00FF00FFu},
        {120.0f, 280.0f, 0xFFFFFFFFu}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Canvas canvas(300, 300);
    Draw(canvas, cases[i], CullMode::CounterClockwise);
    EXPECT_TRUE(ShadedToNearest(canvas, cases[i])) << "case " << i;
    EXPECT_TRUE(SameCoverage(OracleCoverage(300, 300, cases[i]), canvas)) << "case " << i;
  }
}

TEST(RasterizerShading, RowsWiderThanAThousandPixelsStayOnTheBlend) {
  // Long spans are where per-pixel increments would drift.
  const std::array<RasterVertex, 3> v = {
      {{-10.0f, -2.5f, 0xFF0000FFu}, {3000.0f, 1.25f, 0x00FFFF00u}, {-10.0f, 9.0f, 0x80FF0080u}}};
  Canvas canvas(2600, 8);
  Draw(canvas, v, CullMode::CounterClockwise);
  EXPECT_TRUE(ShadedToNearest(canvas, v));
  EXPECT_TRUE(SameCoverage(OracleCoverage(2600, 8, v), canvas));
}

TEST(RasterizerShading, CounterClockwiseDrawnWithCullingOffKeepsColoursOnTheirCorners) {
  const std::array<RasterVertex, 3> clockwise = {
      {{3.5f, 2.0f, 0xFF0000FFu}, {28.0f, 9.25f, 0x00FF0000u}, {8.0f, 29.0f, 0x8000FF00u}}};
  const std::array<RasterVertex, 3> counter = {clockwise[0], clockwise[2], clockwise[1]};
  Canvas expected(32, 32);
  Canvas actual(32, 32);
  Draw(expected, clockwise, CullMode::None);
  Draw(actual, counter, CullMode::None);
  EXPECT_TRUE(ShadedToNearest(actual, counter));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) ASSERT_EQ(actual.At(x, y), expected.At(x, y)) << x << "," << y;
  }
}

TEST(RasterizerShading, EqualColoursFillWithExactlyThatColour) {
  for (std::uint32_t color : {0x80FF7F01u, 0x00000000u, 0xFFFFFFFFu}) {
    const auto v = Flat(ProgramTriangle(7, {}), color);
    Canvas canvas(300, 300);
    Draw(canvas, v, CullMode::CounterClockwise);
    const std::vector<bool> coverage = OracleCoverage(300, 300, v);
    int wrong = 0;
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 300; ++x) {
        const bool covered = coverage[static_cast<std::size_t>(y * 300 + x)];
        wrong += canvas.At(x, y) != (covered ? color : kBackground);
      }
    }
    EXPECT_EQ(wrong, 0) << std::hex << color;
  }
}

}  // namespace
