// Inside the platform layer only: the exact colour-map ramps of a direct-colour visual. The
// program's half stores them in its form's map once, as it gives the window its background, so
// that the background and every frame show exactly the colours their pixels encode.
//
// Provides: ExactRamps, the ramps' cells as the items of an X StoreColors request.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace pixels {

// Straight ramps for a visual with these channel masks whose colour map keeps `significantBits`
// of each intensity (1 to 16; other values are taken as the nearest): each channel's value i of
// 2^bits shows as i / (2^bits - 1) of full intensity, to the nearest step the map holds, written
// so that the bits the map keeps are exactly that step. Full and empty channels show full and
// empty, and every pixel the colour its channels encode (Decode).
//
// `Item` is Xlib's XColor or xcb's xcb_coloritem_t: each cell is one channel's value in its
// place (`pixel`) with its intensity in `red`, `green` and `blue` alike, and `flags` naming the
// channel by the protocol's DoRed (1), DoGreen (2) or DoBlue (4).
template <class Item>
std::vector<Item> ExactRamps(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                             int significantBits) {
  std::vector<Item> items;
  const std::uint32_t steps = (std::uint32_t{1} << std::clamp(significantBits, 1, 16)) - 1;
  const std::uint32_t masks[3] = {redMask, greenMask, blueMask};
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t mask = masks[channel];
    if (mask == 0) continue;
    const int shift = std::countr_zero(mask);
    const std::uint32_t full = mask >> shift;
    for (std::uint32_t i = 0; i <= full; ++i) {
      const std::uint32_t step = (i * steps + full / 2) / full;
      Item item{};
      item.pixel = i << shift;
      item.red = item.green = item.blue =
          static_cast<std::uint16_t>((step * 65535 + steps / 2) / steps);
      item.flags = static_cast<decltype(item.flags)>(1u << channel);
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace pixels
