// Nearest-neighbour stretching for a window whose drawing area differs from the back buffer.
#include <cstring>

#include <vector>

#include "WindowSystem.h"

namespace windowsystem {

void StretchPixels(const Pixels& source, const Pixels& destination, std::vector<int>& columns) {
  if (source.width <= 0 || source.height <= 0 || destination.width <= 0 || destination.height <= 0)
    return;
  // 16.16 fixed-point steps from the middle of the first destination pixel, as SDL steps.
  const std::uint32_t stepX = (static_cast<std::uint32_t>(source.width) << 16) /
                              static_cast<std::uint32_t>(destination.width);
  const std::uint32_t stepY = (static_cast<std::uint32_t>(source.height) << 16) /
                              static_cast<std::uint32_t>(destination.height);
  columns.resize(static_cast<std::size_t>(destination.width));
  std::uint32_t x = stepX / 2;
  for (int& column : columns) {
    column = static_cast<int>(x >> 16);
    x += stepX;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(destination.width) * 4;
  std::uint32_t y = stepY / 2;
  int previous = -1;
  for (int row = 0; row < destination.height; ++row, y += stepY) {
    std::uint32_t* out = destination.data + std::size_t(row) * std::size_t(destination.pitch);
    const int from = static_cast<int>(y >> 16);
    if (from == previous) {
      // A repeated source row: copy the row already scaled.
      std::memcpy(out, out - destination.pitch, rowBytes);
      continue;
    }
    const std::uint32_t* in = source.data + std::size_t(from) * std::size_t(source.pitch);
    for (int i = 0; i < destination.width; ++i) out[i] = in[columns[std::size_t(i)]];
    previous = from;
  }
}

}  // namespace windowsystem
