#include "BaselineFrame.h"

#include <algorithm>

namespace bench {

// The same loop as the runtime's Clear: where the processor has AVX2 it stores 32 bytes at a
// time, twice what baseline x86-64 code does. Filling the same way keeps the baseline the
// ceiling for the program, differing from it only by the triangle and the runtime's calls.
#if defined(__x86_64__) && defined(__ELF__)
[[gnu::target_clones("avx2", "default")]]
#endif
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color) {
  std::fill(first, first + count, color);
}

}  // namespace bench
