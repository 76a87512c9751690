// Copying a frame into a window's image: nearest-neighbour stretching for a drawing area whose
// size differs from the back buffer's, and conversion for a window whose pixels have another
// format.
//
// Every row reaches the destination by a string copy, which writes whole cache lines without
// reading them first: a window's image was last read by the X server, on another core, and
// pixel-by-pixel stores would first fetch each line back from it. A stretched or converted row is
// made in scratch memory, which stays in this core's cache, and copied from there for each row
// that repeats it.
#include <algorithm>
#include <cstring>

#include <vector>

#include "Copy.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixels {
namespace {

// A row into the destination without reading its cache lines first: rep movsb, whose long copies
// write whole lines (glibc's memcpy takes vector stores below several kilobytes).
void CopyRow(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
#if defined(__x86_64__)
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
#else
  std::memcpy(to, from, bytes);
#endif
}

template <class Pixel>
Pixel Load(const std::uint8_t* row, int x) {
  Pixel pixel;
  std::memcpy(&pixel, row + std::size_t(x) * sizeof pixel, sizeof pixel);
  return pixel;
}

template <class Pixel>
void Store(std::uint8_t* row, int x, Pixel pixel) {
  std::memcpy(row + std::size_t(x) * sizeof pixel, &pixel, sizeof pixel);
}

std::uint32_t LoadPixel(PixelFormat format, const std::uint8_t* row, int x) {
  return BytesPerPixel(format) == 2 ? Load<std::uint16_t>(row, x) : Load<std::uint32_t>(row, x);
}

void StorePixel(PixelFormat format, std::uint8_t* row, int x, std::uint32_t pixel) {
  if (BytesPerPixel(format) == 2)
    Store(row, x, static_cast<std::uint16_t>(pixel));
  else
    Store(row, x, pixel);
}

// `count` pixels of `from` at `in` as pixels of `to` at `out`. A frame's rows are mostly runs of
// one colour: a pixel like the one before it takes that one's conversion.
void ConvertRow(const std::uint8_t* in, PixelFormat from, std::uint8_t* out, PixelFormat to,
                int count) {
  const auto convert = [from, to](std::uint32_t pixel) {
    return Encode(to, from == PixelFormat::X8R8G8B8 ? pixel : Decode(from, pixel));
  };
  if (count <= 0) return;
  std::uint32_t last = LoadPixel(from, in, 0);
  std::uint32_t converted = convert(last);
  for (int x = 0; x < count; ++x) {
    const std::uint32_t pixel = LoadPixel(from, in, x);
    if (pixel != last) {
      last = pixel;
      converted = convert(pixel);
    }
    StorePixel(to, out, x, converted);
  }
}

// The destination pixels of a row picked from a source row of the same format. Typed pointers
// and the column table in locals: stores through bytes could alias the table, which the compiler
// would then read again for every pixel.
template <class Pixel>
void PickColumns(const std::uint8_t* in, std::uint8_t* out, const std::vector<int>& columns) {
  const auto* from = reinterpret_cast<const Pixel*>(in);
  auto* to = reinterpret_cast<Pixel*>(out);
  const int* column = columns.data();
  const std::size_t count = columns.size();
  for (std::size_t i = 0; i < count; ++i) to[i] = from[column[i]];
}

// The same pixels for a row enlarged at most kMost times: each source pixel is stored kMost
// times from where its run starts (`starts`), the next run overwriting the stores it does not
// need. Fixed stores at offsets known in advance, instead of a loaded column for every pixel; the
// last runs, which such stores would overrun, are written exactly.
template <class Pixel, int kMost>
void RepeatColumns(const std::uint8_t* in, std::uint8_t* out, const std::vector<int>& starts,
                   int width) {
  const auto* from = reinterpret_cast<const Pixel*>(in);
  auto* to = reinterpret_cast<Pixel*>(out);
  const int* start = starts.data();
  const std::size_t sources = starts.size() - 1;  // the last entry is the width
  std::size_t i = 0;
  for (; i < sources && start[i] + kMost <= width; ++i) {
    const Pixel pixel = from[i];
    Pixel* run = to + start[i];
    for (int k = 0; k < kMost; ++k) run[k] = pixel;
  }
  for (; i < sources; ++i)
    for (int x = start[i]; x < start[i + 1]; ++x) to[x] = from[i];
}

// The same pixels for a row enlarged exactly twice, every source pixel stored in two: whole
// vectors of source pixels interleaved with themselves.
template <class Pixel>
void DoubleColumns(const std::uint8_t* in, std::uint8_t* out, int sources) {
  const auto* from = reinterpret_cast<const Pixel*>(in);
  auto* to = reinterpret_cast<Pixel*>(out);
  int i = 0;
#if defined(__SSE2__)
  constexpr int kLanes = 16 / sizeof(Pixel);
  for (; i + kLanes <= sources; i += kLanes) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    __m128i low, high;
    if constexpr (sizeof(Pixel) == 2) {
      low = _mm_unpacklo_epi16(pixels, pixels);
      high = _mm_unpackhi_epi16(pixels, pixels);
    } else {
      low = _mm_unpacklo_epi32(pixels, pixels);
      high = _mm_unpackhi_epi32(pixels, pixels);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i + kLanes), high);
  }
#endif
  for (; i < sources; ++i) to[2 * i] = to[2 * i + 1] = from[i];
}

// `most` is how many times the row is enlarged at most, or -1 where it is enlarged exactly twice.
template <class Pixel>
void Pick(const std::uint8_t* in, std::uint8_t* out, const CopyScratch& scratch, int most,
          int width) {
  switch (most) {
    case -1:
      return DoubleColumns<Pixel>(in, out, width / 2);
    case 2:
      return RepeatColumns<Pixel, 2>(in, out, scratch.starts, width);
    case 3:
      return RepeatColumns<Pixel, 3>(in, out, scratch.starts, width);
    case 4:
      return RepeatColumns<Pixel, 4>(in, out, scratch.starts, width);
    default:
      return PickColumns<Pixel>(in, out, scratch.columns);
  }
}

}  // namespace

void CopyPixels(const Pixels& source, const Pixels& destination, CopyScratch& scratch) {
  CopyPixelRows(source, destination, 0, destination.height, scratch);
}

void CopyPixelRows(const Pixels& source, const Pixels& band, int first, int height,
                   CopyScratch& scratch) {
  if (!source || !band || source.width <= 0 || source.height <= 0 || band.width <= 0 ||
      band.height <= 0 || first < 0 || first + band.height > height)
    return;
  const bool sameFormat = source.format == band.format;
  const bool sameWidth = source.width == band.width;
  const std::size_t rowBytes = band.RowBytes();
  if (sameFormat && sameWidth && source.height == height) {
    if (source.pitch == source.width && band.pitch == band.width) {
      CopyRow(static_cast<std::uint8_t*>(band.data), source.Row(first),
              rowBytes * std::size_t(band.height));
    } else {
      for (int y = 0; y < band.height; ++y) CopyRow(band.Row(y), source.Row(first + y), rowBytes);
    }
    return;
  }

  // 16.16 fixed-point steps from the middle of the first destination pixel, as SDL steps.
  const std::uint32_t stepX =
      (static_cast<std::uint32_t>(source.width) << 16) / static_cast<std::uint32_t>(band.width);
  const std::uint32_t stepY =
      (static_cast<std::uint32_t>(source.height) << 16) / static_cast<std::uint32_t>(height);
  // Enlarged by at most 4: the runs RepeatColumns stores; -1 for exactly twice.
  int most = 0;
  if (!sameWidth) {
    scratch.columns.resize(static_cast<std::size_t>(band.width));
    std::uint32_t x = stepX / 2;
    for (int& column : scratch.columns) {
      column = static_cast<int>(x >> 16);
      x += stepX;
    }
    if (band.width > source.width && band.width <= 4 * source.width) {
      // Where each source pixel's run starts: the first destination column that picks it.
      scratch.starts.assign(static_cast<std::size_t>(source.width) + 1, band.width);
      for (int x = band.width - 1; x >= 0; --x)
        scratch.starts[static_cast<std::size_t>(scratch.columns[static_cast<std::size_t>(x)])] = x;
      bool doubled = band.width == 2 * source.width;
      for (std::size_t i = 0; i + 1 < scratch.starts.size(); ++i) {
        const int run = scratch.starts[i + 1] - scratch.starts[i];
        most = std::max(most, run);
        doubled = doubled && run == 2;
      }
      if (doubled) most = -1;
    }
  }
  if (!sameFormat) scratch.row.resize(static_cast<std::size_t>(source.width));
  scratch.made.resize((rowBytes + 3) / 4);
  auto* converted = reinterpret_cast<std::uint8_t*>(scratch.row.data());
  auto* made = reinterpret_cast<std::uint8_t*>(scratch.made.data());

  std::uint32_t y = stepY / 2 + static_cast<std::uint32_t>(first) * stepY;
  int previous = -1;
  const std::uint8_t* rowMade = nullptr;
  for (int row = 0; row < band.height; ++row, y += stepY) {
    const int from = static_cast<int>(y >> 16);
    if (from != previous) {
      const std::uint8_t* in = source.Row(from);
      if (!sameFormat) {
        // Converted once, at the source's width, before any columns are picked.
        std::uint8_t* target = sameWidth ? made : converted;
        ConvertRow(in, source.format, target, band.format, source.width);
        in = target;
      }
      if (sameWidth) {
        rowMade = in;  // the source row itself, or its conversion
      } else {
        if (BytesPerPixel(band.format) == 2)
          Pick<std::uint16_t>(in, made, scratch, most, band.width);
        else
          Pick<std::uint32_t>(in, made, scratch, most, band.width);
        rowMade = made;
      }
      previous = from;
    }
    CopyRow(band.Row(row), rowMade, rowBytes);
  }
}

}  // namespace pixels

namespace pixels {
namespace {

// The source column (or row) that destination column (or row) `x` picks: 16.16 fixed-point steps
// from the middle of the first destination pixel, as CopyPixelRows steps.
std::uint32_t StepOf(int source, int destination) {
  return (static_cast<std::uint32_t>(source) << 16) / static_cast<std::uint32_t>(destination);
}
int Picked(std::uint32_t step, int x) {
  return static_cast<int>((step / 2 + static_cast<std::uint32_t>(x) * step) >> 16);
}

// The first destination pixel of [0, size] that picks `source` or a later one.
int FirstPicking(std::uint32_t step, int size, int source) {
  int low = 0, high = size;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (Picked(step, middle) >= source)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

}  // namespace

Rect StretchedRect(const Rect& rect, int sourceWidth, int sourceHeight, int width, int height) {
  if (rect.Empty() || sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return {};
  if (sourceWidth == width && sourceHeight == height) return rect.Within(width, height);
  const std::uint32_t stepX = StepOf(sourceWidth, width);
  const std::uint32_t stepY = StepOf(sourceHeight, height);
  return Rect{FirstPicking(stepX, width, rect.x1), FirstPicking(stepY, height, rect.y1),
              FirstPicking(stepX, width, rect.x2), FirstPicking(stepY, height, rect.y2)}
      .Within(width, height);
}

Rect ChangedSince(const std::optional<CopiedFrame>& from, const CopiedFrame& to) {
  if (!from || from->sourceWidth != to.sourceWidth || from->sourceHeight != to.sourceHeight ||
      from->width != to.width || from->height != to.height)
    return Whole(to.width, to.height);
  return StretchedRect(Changed(from->shape, to.shape, to.sourceWidth, to.sourceHeight),
                       to.sourceWidth, to.sourceHeight, to.width, to.height);
}

void CopyPixelRect(const Pixels& source, const Pixels& destination, const Rect& rect,
                   CopyScratch& scratch) {
  if (!source || !destination || source.width <= 0 || source.height <= 0 ||
      destination.width <= 0 || destination.height <= 0)
    return;
  const Rect r = rect.Within(destination.width, destination.height);
  if (r.Empty()) return;
  if (r.x1 == 0 && r.x2 == destination.width) {
    // Whole rows: the band copy, with its pickers for enlarged rows.
    const Pixels band{destination.Row(r.y1), destination.width, r.y2 - r.y1, destination.pitch,
                      destination.format};
    CopyPixelRows(source, band, r.y1, destination.height, scratch);
    return;
  }
  const bool sameFormat = source.format == destination.format;
  const std::size_t in = static_cast<std::size_t>(BytesPerPixel(source.format));
  const std::size_t out = static_cast<std::size_t>(BytesPerPixel(destination.format));
  const int count = r.x2 - r.x1;
  const std::size_t bytes = std::size_t(count) * out;
  if (source.width == destination.width && source.height == destination.height) {
    for (int y = r.y1; y < r.y2; ++y) {
      if (sameFormat)
        CopyRow(destination.Row(y) + std::size_t(r.x1) * out,
                source.Row(y) + std::size_t(r.x1) * in, bytes);
      else
        ConvertRow(source.Row(y) + std::size_t(r.x1) * in, source.format,
                   destination.Row(y) + std::size_t(r.x1) * out, destination.format, count);
    }
    return;
  }
  // Each destination column's source column, counted from the first one the rectangle reads.
  const std::uint32_t stepX = StepOf(source.width, destination.width);
  const std::uint32_t stepY = StepOf(source.height, destination.height);
  scratch.columns.resize(static_cast<std::size_t>(count));
  const int first = Picked(stepX, r.x1);
  for (int i = 0; i < count; ++i)
    scratch.columns[static_cast<std::size_t>(i)] = Picked(stepX, r.x1 + i) - first;
  const int sources = scratch.columns.back() + 1;
  if (!sameFormat) scratch.row.resize(static_cast<std::size_t>(sources));
  scratch.made.resize((bytes + 3) / 4);
  auto* converted = reinterpret_cast<std::uint8_t*>(scratch.row.data());
  auto* made = reinterpret_cast<std::uint8_t*>(scratch.made.data());
  int previous = -1;
  for (int y = r.y1; y < r.y2; ++y) {
    const int from = Picked(stepY, y);
    if (from != previous) {
      const std::uint8_t* row = source.Row(from) + std::size_t(first) * in;
      if (!sameFormat) {
        ConvertRow(row, source.format, converted, destination.format, sources);
        row = converted;
      }
      if (out == 2)
        PickColumns<std::uint16_t>(row, made, scratch.columns);
      else
        PickColumns<std::uint32_t>(row, made, scratch.columns);
      previous = from;
    }
    CopyRow(destination.Row(y) + std::size_t(r.x1) * out, made, bytes);
  }
}

}  // namespace pixels
