// The layouts of a frame's pixels that the runtime draws in and the window systems show, and the
// one rule for turning an 8-bit channel into each and back.
//
// Provides: PixelFormat; each format's channels (LayoutOf, MaskOf) and those of an X visual's
// masks (ChannelOfMask); Encode and Decode; Pixels, a frame's pixels in memory.
//
// Narrower channels keep an 8-bit value's top bits, as SDL's conversions do; wider ones take the
// nearest value, so full and empty stay full and empty at every width. Reading back rounds to the
// nearest 8-bit value, which gives every 8-bit value back unchanged. The program's background
// pixel follows the same rule, in the channels of the window's visual.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace pixels {

enum class PixelFormat : std::uint8_t {
  X8R8G8B8,     // 32 bits: 8 unused, 8 red, 8 green, 8 blue (D3DFMT_X8R8G8B8)
  R5G6B5,       // 16 bits (D3DFMT_R5G6B5)
  X1R5G5B5,     // 16 bits, the top one unused (D3DFMT_X1R5G5B5)
  X2R10G10B10,  // 32 bits, the top two unused: a 30-bit X screen's pixels
};

constexpr int BytesPerPixel(PixelFormat format) {
  return format == PixelFormat::R5G6B5 || format == PixelFormat::X1R5G5B5 ? 2 : 4;
}

// One channel's place in a pixel.
struct Channel {
  int shift;
  int bits;
};

struct ChannelLayout {
  Channel red, green, blue;
};

constexpr ChannelLayout LayoutOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::R5G6B5:
      return {{11, 5}, {5, 6}, {0, 5}};
    case PixelFormat::X1R5G5B5:
      return {{10, 5}, {5, 5}, {0, 5}};
    case PixelFormat::X2R10G10B10:
      return {{20, 10}, {10, 10}, {0, 10}};
    case PixelFormat::X8R8G8B8:
      break;
  }
  return {{16, 8}, {8, 8}, {0, 8}};
}

// The bits of a pixel that a channel takes.
constexpr std::uint32_t MaskOf(Channel channel) {
  return ((std::uint32_t{1} << channel.bits) - 1) << channel.shift;
}

// The channel of a mask of contiguous bits, as an X visual gives each; an empty mask has no bits.
constexpr Channel ChannelOfMask(std::uint32_t mask) {
  if (mask == 0) return {0, 0};
  return {std::countr_zero(mask), std::popcount(mask)};
}

// An 8-bit channel value at `bits` bits, at most 24.
constexpr std::uint32_t WidenOrNarrow(std::uint32_t value, int bits) {
  if (bits <= 8) return value >> (8 - bits);
  const std::uint32_t full = (std::uint32_t{1} << bits) - 1;
  return (value * full + 127) / 255;
}

// A channel of `bits` bits as the nearest 8-bit value.
constexpr std::uint32_t ToEightBits(std::uint32_t value, int bits) {
  const std::uint32_t full = (std::uint32_t{1} << bits) - 1;
  return (value * 255 + full / 2) / full;
}

// The pixel of `layout` for the channels of an 0xAARRGGBB colour; alpha has no place in it.
constexpr std::uint32_t Encode(ChannelLayout layout, std::uint32_t argb) {
  return WidenOrNarrow(argb >> 16 & 0xFF, layout.red.bits) << layout.red.shift |
         WidenOrNarrow(argb >> 8 & 0xFF, layout.green.bits) << layout.green.shift |
         WidenOrNarrow(argb & 0xFF, layout.blue.bits) << layout.blue.shift;
}

// The pixel of `format` for an 0xAARRGGBB colour. X8R8G8B8 keeps the word as it is, alpha in the
// unused bits; the others have no room for alpha.
constexpr std::uint32_t Encode(PixelFormat format, std::uint32_t argb) {
  if (format == PixelFormat::X8R8G8B8) return argb;
  return Encode(LayoutOf(format), argb);
}

// The 0x00RRGGBB colour of a pixel of `format`.
constexpr std::uint32_t Decode(PixelFormat format, std::uint32_t pixel) {
  if (format == PixelFormat::X8R8G8B8) return pixel & 0x00FFFFFFu;
  const ChannelLayout layout = LayoutOf(format);
  const auto channel = [pixel](Channel c) {
    return ToEightBits(pixel >> c.shift & ((std::uint32_t{1} << c.bits) - 1), c.bits);
  };
  return channel(layout.red) << 16 | channel(layout.green) << 8 | channel(layout.blue);
}

// A frame's pixels: `pitch` is in pixels of `format`, rows top to bottom.
struct Pixels {
  void* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelFormat format = PixelFormat::X8R8G8B8;

  explicit operator bool() const { return data != nullptr; }
  std::size_t RowBytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(BytesPerPixel(format));
  }
  std::size_t PitchBytes() const {
    return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(BytesPerPixel(format));
  }
  std::uint8_t* Row(int y) const {
    return static_cast<std::uint8_t*>(data) + static_cast<std::size_t>(y) * PitchBytes();
  }
};

}  // namespace pixels
