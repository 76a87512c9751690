// Software triangle rasterizer following Direct3D 8/9's documented rasterization rules.
//
// The inside test is exact: vertices are snapped to a 1/256-pixel grid, and every coverage
// decision is made on integer edge functions of the snapped corners, so two triangles that share
// an edge agree about every pixel centre on it. Rows are walked top to bottom; for each row the
// first and last covered column come straight out of the edge equations, so nothing outside the
// triangle is ever tested pixel by pixel.
#include "Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "../pixels/Fill.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d8 {
namespace {

// One pixel in grid units.
constexpr std::int64_t kOne = std::int64_t{1} << kSubpixelBits;

// Colour channels are accumulated in 8.23 fixed point, in unsigned 32-bit lanes: a level plus
// its rounding half stays below 256, so it fits with room to spare, and wrapping is well defined.
constexpr int kColorFractionBits = 23;
constexpr double kColorScale = static_cast<double>(std::uint32_t{1} << kColorFractionBits);

// Shaded spans restart from the exact colour plane every this many pixels, so the quantised
// per-pixel increments cannot drift by more than 2^-14 of a level.
constexpr std::int64_t kShadeChunk = 1024;

struct GridVertex {
  std::int64_t x, y;  // in 1/256 pixel
  std::uint32_t color;
};

// Rounds towards negative infinity; d must be positive.
std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d;
  if (n % d < 0) --q;
  return q;
}

std::int64_t CeilDiv(std::int64_t n, std::int64_t d) { return -FloorDiv(-n, d); }

bool Snap(const RasterVertex& v, GridVertex* out) {
  // Phrased so that NaN fails as well as out-of-range values; nothing unchecked reaches the
  // float-to-integer conversion below.
  if (!(std::fabs(v.x) <= kGuardBand && std::fabs(v.y) <= kGuardBand)) return false;
  // Nearest grid point, halves rounded upward. Both steps are exact in double. Rounding halves
  // the same way on both sides of zero keeps coverage identical under whole-pixel translation,
  // whether or not the triangle straddles the origin.
  out->x = static_cast<std::int64_t>(std::floor(static_cast<double>(v.x) * kOne + 0.5));
  out->y = static_cast<std::int64_t>(std::floor(static_cast<double>(v.y) * kOne + 0.5));
  out->color = v.color;
  return true;
}

// Follows one sloped edge down the rows and yields the column bound it imposes on each row.
//
// With the corners in clockwise order, a pixel centre (px, py) is inside edge a->b when
//   E = dx * (256 py - a.y) - dy * (256 px - a.x) >= bias,
// bias being 0 on top and left edges and 1 elsewhere (the integer form of E > 0). Written as
// K - 256 dy px >= 0 with K = dx (256 py - a.y) + dy a.x - bias, that is px <= floor(K / D) for
// dy > 0 (a right edge) and px >= -floor(K / D) for dy < 0 (a left edge), D = 256 |dy|. K grows by
// 256 dx from one row to the next, so floor(K / D) is stepped as quotient plus remainder, the way
// Bresenham steps a line, instead of dividing on every row.
class EdgeWalker {
 public:
  void Start(std::int64_t k, std::int64_t k_step, std::int64_t divisor) {
    divisor_ = divisor;
    quotient_ = FloorDiv(k, divisor);
    remainder_ = k - quotient_ * divisor;
    step_quotient_ = FloorDiv(k_step, divisor);
    step_remainder_ = k_step - step_quotient_ * divisor;
  }

  // floor(K / D) for the current row.
  std::int64_t Bound() const { return quotient_; }

  void NextRow() {
    quotient_ += step_quotient_;
    remainder_ += step_remainder_;
    if (remainder_ >= divisor_) {
      ++quotient_;
      remainder_ -= divisor_;
    }
  }

 private:
  std::int64_t quotient_ = 0;
  std::int64_t remainder_ = 0;
  std::int64_t divisor_ = 1;
  std::int64_t step_quotient_ = 0;
  std::int64_t step_remainder_ = 0;
};

// The rows of a triangle, gathered a band at a time: the observer is told of each band, and then
// its spans are drawn.
template <class DrawSpan>
class Band {
 public:
  Band(const pixels::Pixels& target, SpanObserver* observer, DrawSpan& draw_span)
      : data_(static_cast<std::uint8_t*>(target.data)),
        pitch_bytes_(static_cast<std::ptrdiff_t>(target.PitchBytes())),
        last_column_(target.width - 1),
        observer_(observer),
        draw_span_(draw_span) {}
  Band(const Band&) = delete;
  Band& operator=(const Band&) = delete;
  ~Band() { Flush(); }

  // Rows from `first` to `last` (inclusive), each the columns between one edge on the left and
  // one on the right, following the band's last row.
  void Walk(std::int64_t first, std::int64_t last, EdgeWalker left, EdgeWalker right) {
    if (count_ == 0) y_ = first;
    for (std::int64_t py = first; py <= last; ++py) {
      const std::int64_t px_first = std::max<std::int64_t>(0, -left.Bound());
      const std::int64_t px_last = std::min(last_column_, right.Bound());
      spans_[count_] = px_first <= px_last
                           ? RowSpan{static_cast<int>(px_first), static_cast<int>(px_last + 1)}
                           : RowSpan{};
      if (++count_ == kRows) Flush();
      left.NextRow();
      right.NextRow();
    }
  }

 private:
  static constexpr int kRows = 64;

  void Flush() {
    if (count_ == 0) return;
    if (observer_) observer_->Rows(static_cast<int>(y_), count_, spans_);
    std::uint8_t* row = data_ + static_cast<std::ptrdiff_t>(y_) * pitch_bytes_;
    for (int i = 0; i < count_; ++i, row += pitch_bytes_)
      if (!spans_[i].Empty()) draw_span_(row, spans_[i].first, spans_[i].last - 1, y_ + i);
    y_ += count_;
    count_ = 0;
  }

  std::uint8_t* data_;
  std::ptrdiff_t pitch_bytes_;
  std::int64_t last_column_;
  SpanObserver* observer_;
  DrawSpan& draw_span_;
  std::int64_t y_ = 0;  // the band's first row
  int count_ = 0;
  RowSpan spans_[kRows];
};

// Fills [first, last) with the one fill of platform/pixels/Fill.h, as Clear does.
template <class Pixel>
void FillSpan(Pixel* first, Pixel* last, Pixel value) {
  pixels::FillPixels(first, static_cast<std::size_t>(last - first), value);
}

// Writes count pixels whose channels start at start and change by step per pixel, both in 8.23
// fixed point, lane i holding the channel at bits 8i..8i+7 of the pixel (B, G, R, A).
#if defined(__SSE2__)
[[gnu::noinline]] void ShadeRun(std::uint32_t* out, std::int64_t count,
                                const std::uint32_t (&start)[4], const std::uint32_t (&step)[4]) {
  const __m128i step1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step));
  const __m128i step2 = _mm_add_epi32(step1, step1);
  const __m128i step4 = _mm_add_epi32(step2, step2);
  __m128i acc0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
  __m128i acc1 = _mm_add_epi32(acc0, step1);
  __m128i acc2 = _mm_add_epi32(acc0, step2);
  __m128i acc3 = _mm_add_epi32(acc1, step2);
  std::int64_t i = 0;
  // Four pixels at a time. The shifted levels are at most 511, so the signed 16-bit pack keeps
  // them, and the unsigned 8-bit pack clamps to 255 and lays the lanes out as B, G, R, A bytes:
  // 0xAARRGGBB in x86's little-endian memory.
  for (; count - i >= 4; i += 4) {
    const __m128i low = _mm_packs_epi32(_mm_srli_epi32(acc0, kColorFractionBits),
                                        _mm_srli_epi32(acc1, kColorFractionBits));
    const __m128i high = _mm_packs_epi32(_mm_srli_epi32(acc2, kColorFractionBits),
                                         _mm_srli_epi32(acc3, kColorFractionBits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    acc0 = _mm_add_epi32(acc0, step4);
    acc1 = _mm_add_epi32(acc1, step4);
    acc2 = _mm_add_epi32(acc2, step4);
    acc3 = _mm_add_epi32(acc3, step4);
  }
  for (; i < count; ++i) {
    const __m128i shifted = _mm_srli_epi32(acc0, kColorFractionBits);
    const __m128i level = _mm_packs_epi32(shifted, shifted);
    out[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(level, level)));
    acc0 = _mm_add_epi32(acc0, step1);
  }
}
#else
// The same arithmetic one lane at a time, clamping like the vector pack does.
[[gnu::noinline]] void ShadeRun(std::uint32_t* out, std::int64_t count,
                                const std::uint32_t (&start)[4], const std::uint32_t (&step)[4]) {
  std::uint32_t acc[4] = {start[0], start[1], start[2], start[3]};
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint32_t pixel = 0;
    for (int lane = 0; lane < 4; ++lane) {
      pixel |= std::min(acc[lane] >> kColorFractionBits, std::uint32_t{255}) << (8 * lane);
      acc[lane] += step[lane];
    }
    out[i] = pixel;
  }
}
#endif

// Gouraud shading: each channel is the barycentric blend of the corner colours over the snapped
// triangle, taken at the pixel centre and rounded to nearest. Along a row a channel changes by a
// constant per pixel, so only the span's first pixel is blended from its barycentric weights
// and the rest follow by fixed-point increments.
class Shader {
 public:
  Shader(const GridVertex (&v)[3], std::int64_t area)
      : v_(v), inverse_area_(1.0 / static_cast<double>(area)) {
    for (int lane = 0; lane < 4; ++lane) {
      const double c0 = Channel(v[0].color, lane);
      const double c1 = Channel(v[1].color, lane);
      const double c2 = Channel(v[2].color, lane);
      double per_pixel = static_cast<double>(kOne) * inverse_area_ *
                         ((c1 - c0) * static_cast<double>(v[2].y - v[0].y) -
                          (c2 - c0) * static_cast<double>(v[1].y - v[0].y));
      // Any span of two or more pixels lies inside the triangle, where a channel stays within
      // 0..255, so a steeper gradient can only belong to a one-pixel span, whose increment is
      // never used. Bounding it keeps the fixed-point step within 32 bits.
      per_pixel = std::clamp(per_pixel, -255.0, 255.0);
      gradient_[lane] = per_pixel;
      // Two's complement in an unsigned lane: adding it subtracts for a falling channel.
      step_[lane] = static_cast<std::uint32_t>(
          static_cast<std::int64_t>(std::nearbyint(per_pixel * kColorScale)));
    }
  }

  // Shades the pixels px_first..px_last of row py, which starts at `row`, in `format`.
  void ShadeSpan(std::uint8_t* row, pixels::PixelFormat format, std::int64_t px_first,
                 std::int64_t px_last, std::int64_t py) const {
    // Barycentric weights at the first centre: each corner is weighted by the edge function of
    // the edge facing it. Inside the triangle they are non-negative and sum to one, so the blend
    // involves no cancellation.
    const std::int64_t cx = px_first * kOne;
    const std::int64_t cy = py * kOne;
    double weight[3];
    for (int i = 0; i < 3; ++i) {
      const GridVertex& a = v_[(i + 1) % 3];
      const GridVertex& b = v_[(i + 2) % 3];
      weight[i] =
          inverse_area_ * static_cast<double>((b.x - a.x) * (cy - a.y) - (b.y - a.y) * (cx - a.x));
    }
    double level[4];
    for (int lane = 0; lane < 4; ++lane) {
      level[lane] = weight[0] * Channel(v_[0].color, lane) +
                    weight[1] * Channel(v_[1].color, lane) + weight[2] * Channel(v_[2].color, lane);
    }
    for (std::int64_t first = px_first; first <= px_last; first += kShadeChunk) {
      const auto offset = static_cast<double>(first - px_first);
      std::uint32_t start[4];
      for (int lane = 0; lane < 4; ++lane) {
        // The clamp only absorbs rounding error; it also keeps the conversion in range.
        const double value = std::clamp(level[lane] + offset * gradient_[lane], 0.0, 255.0);
        start[lane] = static_cast<std::uint32_t>((value + 0.5) * kColorScale);
      }
      const std::int64_t count = std::min(kShadeChunk, px_last - first + 1);
      if (format == pixels::PixelFormat::X8R8G8B8) {
        ShadeRun(reinterpret_cast<std::uint32_t*>(row) + first, count, start, step_);
        continue;
      }
      // Other formats take the very colours a 32-bit target gets, converted.
      std::uint32_t shaded[kShadeChunk];
      ShadeRun(shaded, count, start, step_);
      if (pixels::BytesPerPixel(format) == 2) {
        auto* out = reinterpret_cast<std::uint16_t*>(row) + first;
        for (std::int64_t i = 0; i < count; ++i)
          out[i] = static_cast<std::uint16_t>(pixels::Encode(format, shaded[i]));
      } else {
        auto* out = reinterpret_cast<std::uint32_t*>(row) + first;
        for (std::int64_t i = 0; i < count; ++i) out[i] = pixels::Encode(format, shaded[i]);
      }
    }
  }

 private:
  static double Channel(std::uint32_t color, int lane) {
    return static_cast<double>((color >> (8 * lane)) & 0xFFu);
  }

  const GridVertex (&v_)[3];
  double inverse_area_;
  double gradient_[4] = {};
  std::uint32_t step_[4] = {};
};

}  // namespace

void DrawTriangle(const pixels::Pixels& target, const RasterVertex& v0, const RasterVertex& v1,
                  const RasterVertex& v2, CullMode cull, SpanObserver* observer) {
  if (target.data == nullptr || target.width <= 0 || target.height <= 0 ||
      target.pitch < target.width) {
    return;
  }
  GridVertex v[3];
  if (!Snap(v0, &v[0]) || !Snap(v1, &v[1]) || !Snap(v2, &v[2])) return;

  // Twice the signed area of the snapped triangle. With y pointing down, a positive value means
  // the corners run clockwise on screen.
  std::int64_t area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
  if (area == 0) return;
  if (area > 0 ? cull == CullMode::Clockwise : cull == CullMode::CounterClockwise) return;
  if (area < 0) {
    // Drawn anyway (culling off): reorder to clockwise so one set of edge rules applies. The
    // colours travel with their corners.
    std::swap(v[1], v[2]);
    area = -area;
  }

  const std::int64_t min_x = std::min({v[0].x, v[1].x, v[2].x});
  const std::int64_t max_x = std::max({v[0].x, v[1].x, v[2].x});
  if (FloorDiv(max_x, kOne) < 0 || CeilDiv(min_x, kOne) >= target.width) return;
  std::int64_t row_first = CeilDiv(std::min({v[0].y, v[1].y, v[2].y}), kOne);
  std::int64_t row_last = FloorDiv(std::max({v[0].y, v[1].y, v[2].y}), kOne);

  // Direct3D's top-left convention. In clockwise order the interior lies to the right of every
  // edge's direction, so a top edge (horizontal, triangle below) runs left to right and a left
  // edge runs upward; centres on those are drawn, centres on any other edge are not.
  bool top_left[3];
  for (int i = 0; i < 3; ++i) {
    const GridVertex& a = v[i];
    const GridVertex& b = v[(i + 1) % 3];
    top_left[i] = b.y < a.y || (b.y == a.y && b.x > a.x);
    // A horizontal edge restricts rows only. A top edge lies on the topmost row, which the
    // bounding box already starts at; a bottom edge excludes its own row if it hits centres.
    if (b.y == a.y && !top_left[i]) row_last = std::min(row_last, FloorDiv(a.y - 1, kOne));
  }
  row_first = std::max<std::int64_t>(row_first, 0);
  row_last = std::min<std::int64_t>(row_last, target.height - 1);
  if (row_first > row_last) return;

  // Clockwise order has at least one upward (left) and one downward (right) edge, at most two of
  // either. Each edge is walked from the first row it bounds.
  int lefts[2], rights[2];
  int left_count = 0;
  int right_count = 0;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t dy = v[(i + 1) % 3].y - v[i].y;
    if (dy < 0) lefts[left_count++] = i;
    if (dy > 0) rights[right_count++] = i;
  }
  const auto walker = [&](int i, std::int64_t row) {
    const GridVertex& a = v[i];
    const GridVertex& b = v[(i + 1) % 3];
    const std::int64_t dx = b.x - a.x;
    const std::int64_t dy = b.y - a.y;
    const std::int64_t bias = top_left[i] ? 0 : 1;
    EdgeWalker edge;
    edge.Start(dx * (row * kOne - a.y) + dy * a.x - bias, dx * kOne, kOne * (dy < 0 ? -dy : dy));
    return edge;
  };
  // Where one side has two edges, they meet at the middle corner: above its row only the upper
  // one bounds the triangle, below it only the lower one (the triangle is convex, so the other
  // edge's line lies outside it there), and on its row both give the same column. So each row
  // steps just the two edges that bound it.
  const auto for_each_span = [&](auto&& draw_span) {
    Band band(target, observer, draw_span);
    if (left_count == 1 && right_count == 1) {
      band.Walk(row_first, row_last, walker(lefts[0], row_first), walker(rights[0], row_first));
      return;
    }
    const bool two_left = left_count == 2;
    const int* pair = two_left ? lefts : rights;
    // Edge p runs into q, q starting at the middle corner. Right edges run down, left edges up.
    const bool in_order = pair[1] == (pair[0] + 1) % 3;
    const int p = in_order ? pair[0] : pair[1];
    const int q = in_order ? pair[1] : pair[0];
    const int upper = two_left ? q : p;
    const int lower = two_left ? p : q;
    const int other = two_left ? rights[0] : lefts[0];
    const std::int64_t split = std::clamp(CeilDiv(v[q].y, kOne), row_first, row_last + 1);
    if (row_first < split) {
      const EdgeWalker side = walker(upper, row_first);
      const EdgeWalker across = walker(other, row_first);
      band.Walk(row_first, split - 1, two_left ? side : across, two_left ? across : side);
    }
    if (split <= row_last) {
      const EdgeWalker side = walker(lower, split);
      const EdgeWalker across = walker(other, split);
      band.Walk(split, row_last, two_left ? side : across, two_left ? across : side);
    }
  };

  const pixels::PixelFormat format = target.format;
  const std::uint32_t color = v[0].color;
  if (v[1].color == color && v[2].color == color) {
    // One colour for the whole triangle, the usual case: spans are plain fills.
    const std::uint32_t pixel = pixels::Encode(format, color);
    if (pixels::BytesPerPixel(format) == 2) {
      const auto value = static_cast<std::uint16_t>(pixel);
      for_each_span(
          [value](std::uint8_t* row, std::int64_t px_first, std::int64_t px_last, std::int64_t) {
            auto* pixels = reinterpret_cast<std::uint16_t*>(row);
            FillSpan(pixels + px_first, pixels + px_last + 1, value);
          });
    } else {
      for_each_span(
          [pixel](std::uint8_t* row, std::int64_t px_first, std::int64_t px_last, std::int64_t) {
            auto* pixels = reinterpret_cast<std::uint32_t*>(row);
            FillSpan(pixels + px_first, pixels + px_last + 1, pixel);
          });
    }
  } else {
    const Shader shader(v, area);
    for_each_span([&shader, format](std::uint8_t* row, std::int64_t px_first, std::int64_t px_last,
                                    std::int64_t py) {
      shader.ShadeSpan(row, format, px_first, px_last, py);
    });
  }
}

}  // namespace d3d8
