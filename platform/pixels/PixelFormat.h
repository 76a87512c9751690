// The layouts of a frame's pixels that the runtime draws in and the window systems show, and the
// one rule for turning an 8-bit channel into each and back.
//
// Narrower channels keep an 8-bit value's top bits, as SDL's conversions and the program's
// background pixel (platform/x11/program/X11ProgramHalf.cpp) do; wider ones take the nearest
// value, so full and empty stay full and empty at every width. Reading back rounds to the nearest
// 8-bit value, which gives every 8-bit value back unchanged.
#pragma once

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

// An 8-bit channel value at `bits` bits.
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

// The pixel of `format` for an 0xAARRGGBB colour. X8R8G8B8 keeps the word as it is, alpha in the
// unused bits; the others have no room for alpha.
constexpr std::uint32_t Encode(PixelFormat format, std::uint32_t argb) {
  if (format == PixelFormat::X8R8G8B8) return argb;
  const ChannelLayout layout = LayoutOf(format);
  return WidenOrNarrow(argb >> 16 & 0xFF, layout.red.bits) << layout.red.shift |
         WidenOrNarrow(argb >> 8 & 0xFF, layout.green.bits) << layout.green.shift |
         WidenOrNarrow(argb & 0xFF, layout.blue.bits) << layout.blue.shift;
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
