// The runtime's one copy of a frame into a window's image (platform/pixels/Copy.h), which every
// path that does not draw straight into the window takes: stretching against SDL_BlitScaled (a
// window of another size must show the same pixels whichever path presents), conversion between
// the pixel formats, and a copy made a band at a time; and the one fill of clears and spans
// (platform/pixels/Fill.h).
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/pixels/Copy.h"
#include "platform/pixels/Fill.h"
#include "support/Picked.h"

namespace {

struct StretchCase {
  int sourceWidth, sourceHeight, width, height;
};

class StretchTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, PicksTheSamePixelsAsSdl) {
  const StretchCase c = GetParam();
  // Every source pixel distinct, so any pixel taken from the wrong place shows.
  std::vector<std::uint32_t> source(std::size_t(c.sourceWidth) * std::size_t(c.sourceHeight));
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> ours(std::size_t(c.width) * std::size_t(c.height), 0xDEADBEEF);
  std::vector<std::uint32_t> sdls(ours.size(), 0xDEADBEEF);

  pixels::CopyScratch scratch;
  pixels::CopyPixels({source.data(), c.sourceWidth, c.sourceHeight, c.sourceWidth},
                     {ours.data(), c.width, c.height, c.width}, scratch);

  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(
      source.data(), c.sourceWidth, c.sourceHeight, 32, c.sourceWidth * 4, SDL_PIXELFORMAT_RGB888);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormatFrom(sdls.data(), c.width, c.height, 32,
                                                       c.width * 4, SDL_PIXELFORMAT_RGB888);
  ASSERT_TRUE(from && to) << SDL_GetError();
  ASSERT_EQ(SDL_BlitScaled(from, nullptr, to, nullptr), 0) << SDL_GetError();
  SDL_FreeSurface(from);
  SDL_FreeSurface(to);

  int wrong = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if ((ours[i] & 0xFFFFFF) != (sdls[i] & 0xFFFFFF) && wrong++ < 5)
      ADD_FAILURE() << "pixel " << i % std::size_t(c.width) << "," << i / std::size_t(c.width)
                    << ": ours " << ours[i] << ", SDL's " << sdls[i];
  EXPECT_EQ(wrong, 0);
}

// Enlarged by whole and uneven factors, shrunk, one axis only, and a single row or column.
INSTANTIATE_TEST_SUITE_P(Sizes, StretchTest,
                         testing::Values(StretchCase{300, 300, 600, 600},
                                         StretchCase{300, 300, 451, 613},
                                         StretchCase{300, 300, 1200, 1000},
                                         StretchCase{300, 300, 299, 150},
                                         StretchCase{300, 300, 300, 517},
                                         StretchCase{7, 5, 300, 300}, StretchCase{300, 1, 640, 3}));

using pixels::PixelFormat;

constexpr PixelFormat kFormats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5,
                                    PixelFormat::X1R5G5B5, PixelFormat::X2R10G10B10};

// Full and empty channels stay full and empty in every format, and every 8-bit value comes back
// from a format as the value that format keeps of it: itself where it has 8 bits or more.
TEST(PixelFormats, KeepFullAndEmptyChannelsAndGiveEveryValueBack) {
  for (const PixelFormat format : kFormats) {
    SCOPED_TRACE(static_cast<int>(format));
    const pixels::ChannelLayout layout = pixels::LayoutOf(format);
    const auto full = [](pixels::Channel c) {
      return ((std::uint32_t{1} << c.bits) - 1) << c.shift;
    };
    EXPECT_EQ(pixels::Encode(format, 0xFF0000), full(layout.red));
    EXPECT_EQ(pixels::Encode(format, 0x00FF00), full(layout.green));
    EXPECT_EQ(pixels::Encode(format, 0x0000FF), full(layout.blue));
    EXPECT_EQ(pixels::Decode(format, pixels::Encode(format, 0xFF0000)), 0xFF0000u);
    EXPECT_EQ(pixels::Decode(format, pixels::Encode(format, 0xFFFFFF)), 0xFFFFFFu);
    EXPECT_EQ(pixels::Decode(format, pixels::Encode(format, 0)), 0u);
    for (std::uint32_t v = 0; v < 256; ++v) {
      const std::uint32_t grey = v << 16 | v << 8 | v;
      const std::uint32_t once = pixels::Encode(format, grey);
      const std::uint32_t back = pixels::Decode(format, once);
      if (layout.blue.bits >= 8) {
        ASSERT_EQ(back, grey) << "value " << v;
      }
      ASSERT_EQ(pixels::Encode(format, back), once) << "value " << v << " drifts";
    }
  }
  // The form's RGB(212, 208, 200) in each format. 5- and 6-bit channels keep the value's top
  // bits, as SDL's conversions and the form's background pixel do: 26, 52, 25 and 26, 26, 25.
  // 10-bit ones take the nearest value: 850, 834, 802 (850.49, 834.45, 802.35 of 1023).
  EXPECT_EQ(pixels::Encode(PixelFormat::X8R8G8B8, 0xD4D0C8), 0xD4D0C8u);
  EXPECT_EQ(pixels::Encode(PixelFormat::R5G6B5, 0xD4D0C8), 0xD699u);
  EXPECT_EQ(pixels::Encode(PixelFormat::X1R5G5B5, 0xD4D0C8), 0x6B59u);
  EXPECT_EQ(pixels::Encode(PixelFormat::X2R10G10B10, 0xD4D0C8), 0x352D0B22u);
}

// A copy between formats is each pixel encoded from its decoded colour, stretched or not, and a
// copy made in bands of any height holds the very pixels of the whole copy.
TEST(PixelFormats, CopiesConvertEachPixelAndBandsMakeTheWholeCopy) {
  constexpr int kWidth = 37, kHeight = 23;
  std::vector<std::uint32_t> colours(std::size_t{kWidth} * kHeight);
  for (std::size_t i = 0; i < colours.size(); ++i)
    colours[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
  for (const PixelFormat from : kFormats)
    for (const PixelFormat to : kFormats) {
      SCOPED_TRACE(std::to_string(static_cast<int>(from)) + " to " +
                   std::to_string(static_cast<int>(to)));
      // The source with an odd pitch, so rows are not packed.
      const int pitch = kWidth + 3;
      std::vector<std::uint32_t> source(std::size_t(pitch) * kHeight);
      const pixels::Pixels in{source.data(), kWidth, kHeight, pitch, from};
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const std::uint32_t pixel = pixels::Encode(from, colours[std::size_t(y) * kWidth + x]);
          std::memcpy(in.Row(y) + x * pixels::BytesPerPixel(from), &pixel,
                      std::size_t(pixels::BytesPerPixel(from)));
        }
      const auto at = [](const pixels::Pixels& p, int x, int y) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, p.Row(y) + x * pixels::BytesPerPixel(p.format),
                    std::size_t(pixels::BytesPerPixel(p.format)));
        return pixel;
      };
      for (const auto& [width, height] :
           {std::pair{kWidth, kHeight}, std::pair{80, 51}, std::pair{2 * kWidth, 2 * kHeight}}) {
        std::vector<std::uint32_t> whole(std::size_t(width) * std::size_t(height));
        const pixels::Pixels out{whole.data(), width, height, width, to};
        pixels::CopyScratch scratch;
        pixels::CopyPixels(in, out, scratch);
        // SDL's picks (the stretch test above holds ours to them).
        const auto pick = test_support::Picked;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const std::uint32_t shown =
                pixels::Decode(from, at(in, pick(kWidth, width, x), pick(kHeight, height, y)));
            ASSERT_EQ(at(out, x, y), pixels::Encode(to, shown)) << x << "," << y;
          }
        for (const int band : {1, 7, height}) {
          std::vector<std::uint32_t> rows(whole.size());
          for (int first = 0; first < height; first += band) {
            const int count = std::min(band, height - first);
            const pixels::Pixels part{reinterpret_cast<std::uint8_t*>(rows.data()) +
                                          std::size_t(first) * out.PitchBytes(),
                                      width, count, width, to};
            pixels::CopyPixelRows(in, part, first, height, scratch);
          }
          ASSERT_EQ(rows, whole) << "bands of " << band << " rows";
        }
      }
    }
}

}  // namespace

namespace {

// A rectangle of the copy writes exactly the whole copy's pixels within it and nothing else, and
// the rectangle a source box reaches holds every destination pixel that picks from the box and
// no row or column that does not.
TEST(PixelFormats, ARectangleOfTheCopyIsTheWholeCopyThere) {
  constexpr int kWidth = 37, kHeight = 23;
  const auto pick = test_support::Picked;
  for (const PixelFormat from : {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5})
    for (const PixelFormat to : {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5}) {
      std::vector<std::uint32_t> source(std::size_t{kWidth} * kHeight);
      for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
      if (pixels::BytesPerPixel(from) == 2)
        for (std::uint32_t& word : source) word = pixels::Encode(from, word) * 0x10001u;
      const pixels::Pixels in{source.data(), kWidth, kHeight,
                              kWidth * 4 / pixels::BytesPerPixel(from), from};
      for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{80, 51},
                                          std::pair{2 * kWidth, 2 * kHeight}, std::pair{20, 9}}) {
        const int pitch = width + 3;
        std::vector<std::uint32_t> whole(std::size_t(pitch) * std::size_t(height));
        const pixels::Pixels all{whole.data(), width, height, pitch, to};
        pixels::CopyScratch scratch;
        pixels::CopyPixels(in, all, scratch);
        const pixels::Rect sources[] = {{0, 0, kWidth, kHeight}, {3, 4, 9, 5},     {10, 0, 11, 23},
                                        {0, 7, 37, 8},           {36, 22, 37, 23}, {5, 5, 5, 9},
                                        {-4, -2, 12, 40}};
        for (const pixels::Rect& box : sources) {
          SCOPED_TRACE(std::to_string(static_cast<int>(from)) + " to " +
                       std::to_string(static_cast<int>(to)) + ", " + std::to_string(width) + "x" +
                       std::to_string(height) + " from " + std::to_string(box.x1) + "," +
                       std::to_string(box.y1) + " to " + std::to_string(box.x2) + "," +
                       std::to_string(box.y2));
          const pixels::Rect reached = pixels::StretchedRect(box, kWidth, kHeight, width, height);
          pixels::Rect wanted;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const int px = pick(kWidth, width, x), py = pick(kHeight, height, y);
              if (px >= box.x1 && px < box.x2 && py >= box.y1 && py < box.y2)
                wanted = wanted.Union({x, y, x + 1, y + 1});
            }
          ASSERT_EQ(reached, wanted);
          std::vector<std::uint32_t> part(whole.size(), 0xDEADBEEF);
          const pixels::Pixels out{part.data(), width, height, pitch, to};
          pixels::CopyPixelRect(in, out, reached, scratch);
          int wrong = 0;
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < pitch; ++x) {
              const std::size_t bytes = std::size_t(pixels::BytesPerPixel(to));
              std::uint32_t got = 0, copy = 0;
              std::memcpy(&got, out.Row(y) + std::size_t(x) * bytes, bytes);
              std::memcpy(&copy, all.Row(y) + std::size_t(x) * bytes, bytes);
              const bool in =
                  x >= reached.x1 && x < reached.x2 && y >= reached.y1 && y < reached.y2;
              // Outside, the filling's pixel: a 16-bit one is half of its word.
              const std::uint32_t filling =
                  bytes == 2 ? (0xDEADBEEFu >> ((y * pitch + x) % 2 ? 16 : 0)) & 0xFFFFu
                             : 0xDEADBEEFu;
              wrong += in ? got != copy : got != filling;
            }
          EXPECT_EQ(wrong, 0);
        }
      }
    }
}

// A fill writes its pixels and not one byte beside them, whatever its length (vector stores,
// their tail, string stores) and wherever it starts.
template <class Pixel>
void CheckFills(Pixel pixel, Pixel guard) {
  constexpr std::size_t kMost = 600, kOffsets = 8;
  std::vector<Pixel> memory(kMost + 2 * kOffsets);
  for (std::size_t offset = 0; offset < kOffsets; ++offset)
    for (std::size_t count = 0; count <= kMost; ++count) {
      std::fill(memory.begin(), memory.end(), guard);
      pixels::FillPixels(memory.data() + offset, count, pixel);
      for (std::size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], i >= offset && i < offset + count ? pixel : guard)
            << sizeof(Pixel) << "-byte pixels, " << count << " from " << offset << ", at " << i;
    }
}

TEST(Fills, WriteExactlyTheirPixelsAtEveryLengthAndStart) {
  CheckFills<std::uint32_t>(0x12345678u, 0xA5A5A5A5u);
  CheckFills<std::uint16_t>(0x1234u, 0xA5A5u);
}

}  // namespace
