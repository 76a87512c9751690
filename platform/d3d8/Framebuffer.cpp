#include "Framebuffer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace d3d8 {

// Clearing is most of the drawing's cost in a frame, so the fill stores whole vector registers:
// 16 bytes a store on any x86-64, 32 where the processor has AVX2, chosen once on first use.
// Written with intrinsics so that every build type gets the wide stores, not just the ones
// whose optimisation level lets the compiler vectorise a plain loop.
namespace {

#if defined(__x86_64__)
void FillSse2(std::uint32_t* first, std::size_t count, std::uint32_t color) {
  const __m128i value = _mm_set1_epi32(static_cast<int>(color));
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), value);
  for (; i < count; ++i) first[i] = color;
}

[[gnu::target("avx2")]] void FillAvx2(std::uint32_t* first, std::size_t count,
                                      std::uint32_t color) {
  const __m256i value = _mm256_set1_epi32(static_cast<int>(color));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i), value);
  for (; i < count; ++i) first[i] = color;
}

using FillFunction = void (*)(std::uint32_t*, std::size_t, std::uint32_t);

FillFunction ChooseFill() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? FillAvx2 : FillSse2;
}
#endif

}  // namespace

void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color) {
#if defined(__x86_64__)
  static const FillFunction fill = ChooseFill();
  fill(first, count, color);
#else
  std::fill(first, first + count, color);
#endif
}

}  // namespace d3d8
