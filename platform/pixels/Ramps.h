// Inside the platform layer only: the exact colour-map ramps of a direct-colour visual, for both
// binaries (the runtime's presenters store them over xcb; the program's desktop may over Xlib).
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace pixels {

// One cell of one channel's ramp: `pixel` is the channel's value in its place, `value` the 16-bit
// intensity it shows.
struct RampCell {
  std::uint32_t pixel;
  std::uint16_t value;
  int channel;  // 0 red, 1 green, 2 blue
};

// Straight ramps for a visual with these channel masks whose colour map keeps `significantBits`
// of each intensity: each channel's value i of 2^bits shows as i / (2^bits - 1) of full
// intensity, to the nearest step the map holds, written so that the bits the map keeps are
// exactly that step. Full and empty channels show full and empty, and every pixel the colour its
// channels encode (Decode).
inline std::vector<RampCell> ExactRamps(std::uint32_t redMask, std::uint32_t greenMask,
                                        std::uint32_t blueMask, int significantBits) {
  std::vector<RampCell> cells;
  const std::uint32_t steps = (std::uint32_t{1} << significantBits) - 1;
  const std::uint32_t masks[3] = {redMask, greenMask, blueMask};
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t mask = masks[channel];
    if (mask == 0) continue;
    const int shift = std::countr_zero(mask);
    const std::uint32_t full = mask >> shift;
    for (std::uint32_t i = 0; i <= full; ++i) {
      const std::uint32_t step = (i * steps + full / 2) / full;
      cells.push_back(
          {i << shift, static_cast<std::uint16_t>((step * 65535 + steps / 2) / steps), channel});
    }
  }
  return cells;
}

}  // namespace pixels
