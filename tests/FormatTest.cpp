// The names of the pixel formats, Direct3D's and SDL's, each held against the layout its own
// documentation gives; a visual's masks placing channels as the formats do; the exact ramps.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/d3d8/Formats.h"
#include "platform/pixels/Ramps.h"
#include "platform/pixels/SdlFormats.h"

namespace {

using pixels::PixelFormat;

constexpr PixelFormat kFormats[] = {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5,
                                    PixelFormat::X1R5G5B5, PixelFormat::X2R10G10B10};

struct Layout {
  int bits;
  std::uint32_t red, green, blue;
};

Layout MasksOf(PixelFormat format) {
  const pixels::ChannelLayout layout = pixels::LayoutOf(format);
  return {pixels::BytesPerPixel(format) * 8, pixels::MaskOf(layout.red),
          pixels::MaskOf(layout.green), pixels::MaskOf(layout.blue)};
}

void ExpectLayout(PixelFormat format, const Layout& expected) {
  const Layout layout = MasksOf(format);
  EXPECT_EQ(layout.bits, expected.bits);
  EXPECT_EQ(layout.red, expected.red);
  EXPECT_EQ(layout.green, expected.green);
  EXPECT_EQ(layout.blue, expected.blue);
}

// Each back buffer format holds the pixels the Direct3D reference describes for it, and is the
// display mode of a desktop with those pixels.
TEST(Direct3DFormats, BackBuffersHoldThePixelsTheirNamesDescribe) {
  struct Case {
    D3DFORMAT format;
    Layout layout;
  };
  for (const Case& c : {Case{D3DFMT_X8R8G8B8, {32, 0x00FF0000, 0x0000FF00, 0x000000FF}},
                        Case{D3DFMT_R5G6B5, {16, 0xF800, 0x07E0, 0x001F}},
                        Case{D3DFMT_X1R5G5B5, {16, 0x7C00, 0x03E0, 0x001F}}}) {
    SCOPED_TRACE(c.format);
    const auto format = d3d8::PixelFormatOf(c.format);
    ASSERT_TRUE(format);
    ExpectLayout(*format, c.layout);
    EXPECT_EQ(d3d8::DisplayModeOf(*format), c.format);
  }
  EXPECT_FALSE(d3d8::PixelFormatOf(D3DFMT_A8R8G8B8)) << "no back buffer in a window has alpha";
  EXPECT_FALSE(d3d8::PixelFormatOf(D3DFMT_UNKNOWN));
  EXPECT_EQ(d3d8::DisplayModeOf(PixelFormat::X2R10G10B10), D3DFMT_X8R8G8B8)
      << "10 bits a channel is the 32-bit mode";
}

// Each pixel format's SDL name is one SDL lays out the same way, and SDL's other formats are none
// of ours.
TEST(SdlFormats, NamesLayOutThePixelsAsSdlDoes) {
  for (const PixelFormat format : kFormats) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::uint32_t sdl = pixels::SdlFormatOf(format);
    int bpp = 0;
    Uint32 red = 0, green = 0, blue = 0, alpha = 0;
    ASSERT_EQ(SDL_PixelFormatEnumToMasks(sdl, &bpp, &red, &green, &blue, &alpha), SDL_TRUE);
    ExpectLayout(format, {static_cast<int>(SDL_BYTESPERPIXEL(sdl)) * 8, red, green, blue});
    EXPECT_EQ(pixels::PixelFormatOfSdl(sdl), format);
  }
  for (const std::uint32_t other :
       {std::uint32_t{SDL_PIXELFORMAT_UNKNOWN}, std::uint32_t{SDL_PIXELFORMAT_ARGB8888},
        std::uint32_t{SDL_PIXELFORMAT_BGR888}, std::uint32_t{SDL_PIXELFORMAT_BGR565},
        std::uint32_t{SDL_PIXELFORMAT_RGB24}, std::uint32_t{SDL_PIXELFORMAT_INDEX8}}) {
    SCOPED_TRACE(SDL_GetPixelFormatName(other));
    EXPECT_FALSE(pixels::PixelFormatOfSdl(other));
  }
}

// A visual's masks, in any order and at any width, take each channel by the formats' rule.
TEST(VisualMasks, PlaceEachChannelAsTheFormatsDo) {
  struct Case {
    std::uint32_t red, green, blue, argb, pixel;
  };
  for (const Case& c : {
           Case{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFFD4D0C8, 0x00D4D0C8},  // alpha dropped
           Case{0x000000FF, 0x0000FF00, 0x00FF0000, 0x00D4D0C8, 0x00C8D0D4},  // blue high
           Case{0xF800, 0x07E0, 0x001F, 0x00D4D0C8, 0xD699},                  // top bits kept
           Case{0x3FF00000, 0x000FFC00, 0x000003FF, 0x00FF0080, 0x3FF00202},  // nearest value
           Case{0, 0x00FF00, 0x0000FF, 0x00FFFFFF, 0x0000FFFF},               // no red at all
       }) {
    SCOPED_TRACE(testing::Message() << std::hex << c.red << " " << c.green << " " << c.blue);
    const pixels::ChannelLayout layout{pixels::ChannelOfMask(c.red), pixels::ChannelOfMask(c.green),
                                       pixels::ChannelOfMask(c.blue)};
    EXPECT_EQ(pixels::Encode(layout, c.argb), c.pixel);
  }
}

// The colour-map items of Xlib and xcb both have these members.
struct Item {
  std::uint32_t pixel;
  std::uint16_t red, green, blue;
  std::uint8_t flags;
};

// Each channel's ramp runs from empty to full, a cell for each of its values in its place, the
// intensity the same in all three members; and a map's bits outside 1 to 16 are taken as the
// nearest rather than dividing by zero or overflowing.
TEST(ExactRamps, EveryValueOfEveryChannelInItsPlace) {
  struct Case {
    int significantBits;
    std::uint16_t greenHalf;  // green 32 of 63, as the map shows it
  };
  for (const Case& c : {Case{8, 0x8282}, Case{16, 0x8208}, Case{0, 0xFFFF}, Case{17, 0x8208}}) {
    SCOPED_TRACE(c.significantBits);
    const std::vector<Item> items =
        pixels::ExactRamps<Item>(0xF800, 0x07E0, 0x001F, c.significantBits);
    ASSERT_EQ(items.size(), 32u + 64u + 32u);
    const Item& redFull = items[31];
    EXPECT_EQ(redFull.pixel, 0xF800u);
    EXPECT_EQ(redFull.flags, 1);
    EXPECT_EQ(redFull.red, 0xFFFF);
    const Item& greenEmpty = items[32];
    EXPECT_EQ(greenEmpty.pixel, 0u);
    EXPECT_EQ(greenEmpty.flags, 2);
    EXPECT_EQ(greenEmpty.green, 0);
    const Item& greenHalf = items[32 + 32];
    EXPECT_EQ(greenHalf.pixel, 32u << 5);
    EXPECT_EQ(greenHalf.green, c.greenHalf);
    EXPECT_EQ(greenHalf.red, greenHalf.green);
    EXPECT_EQ(greenHalf.blue, greenHalf.green);
    const Item& blueLast = items.back();
    EXPECT_EQ(blueLast.pixel, 0x1Fu);
    EXPECT_EQ(blueLast.flags, 4);
    EXPECT_EQ(blueLast.blue, 0xFFFF);
  }
}

}  // namespace
