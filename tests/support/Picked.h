// The source pixel SDL_BlitScaled picks, for the tests of every stretched path to hold the
// runtime's copies to, written out apart from the runtime's own copy.
#pragma once

#include <cstdint>

namespace test_support {

// The source pixel picked for pixel `i` of `to` pixels from `size`: 16.16 steps from the middle
// of the first pixel.
inline int Picked(int size, int to, int i) {
  const std::uint32_t step = (std::uint32_t(size) << 16) / std::uint32_t(to);
  return static_cast<int>((step / 2 + std::uint32_t(i) * step) >> 16);
}

}  // namespace test_support
