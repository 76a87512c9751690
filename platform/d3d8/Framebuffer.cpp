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
template <class Pixel>
__m128i Broadcast128(Pixel pixel) {
  if constexpr (sizeof(Pixel) == 2)
    return _mm_set1_epi16(static_cast<short>(pixel));
  else
    return _mm_set1_epi32(static_cast<int>(pixel));
}

template <class Pixel>
void FillSse2(Pixel* first, std::size_t count, Pixel pixel) {
  constexpr std::size_t kLanes = 16 / sizeof(Pixel);
  const __m128i value = Broadcast128(pixel);
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), value);
  for (; i < count; ++i) first[i] = pixel;
}

template <class Pixel>
[[gnu::target("avx2")]] void FillAvx2(Pixel* first, std::size_t count, Pixel pixel) {
  constexpr std::size_t kLanes = 32 / sizeof(Pixel);
  __m256i value;
  if constexpr (sizeof(Pixel) == 2)
    value = _mm256_set1_epi16(static_cast<short>(pixel));
  else
    value = _mm256_set1_epi32(static_cast<int>(pixel));
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + i), value);
  for (; i < count; ++i) first[i] = pixel;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

template <class Pixel>
void Fill(Pixel* first, std::size_t count, Pixel pixel) {
  using FillFunction = void (*)(Pixel*, std::size_t, Pixel);
  static const FillFunction fill = HasAvx2() ? FillAvx2<Pixel> : FillSse2<Pixel>;
  fill(first, count, pixel);
}
#else
template <class Pixel>
void Fill(Pixel* first, std::size_t count, Pixel pixel) {
  std::fill(first, first + count, pixel);
}
#endif

}  // namespace

void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t pixel) {
  Fill(first, count, pixel);
}

void FillPixels(std::uint16_t* first, std::size_t count, std::uint16_t pixel) {
  Fill(first, count, pixel);
}

void FillRect(const windowsystem::Pixels& target, int x1, int y1, int x2, int y2,
              std::uint32_t argb) {
  if (x1 >= x2 || y1 >= y2) return;
  const std::uint32_t pixel = windowsystem::Encode(target.format, argb);
  // Whole rows of a target without padding are one run.
  const bool oneRun = x1 == 0 && x2 == target.width && target.pitch == target.width;
  const std::size_t run =
      oneRun ? std::size_t(x2 - x1) * std::size_t(y2 - y1) : std::size_t(x2 - x1);
  const int rows = oneRun ? 1 : y2 - y1;
  for (int i = 0; i < rows; ++i) {
    std::uint8_t* row = target.Row(y1 + i);
    if (windowsystem::BytesPerPixel(target.format) == 2)
      FillPixels(reinterpret_cast<std::uint16_t*>(row) + x1, run,
                 static_cast<std::uint16_t>(pixel));
    else
      FillPixels(reinterpret_cast<std::uint32_t*>(row) + x1, run, pixel);
  }
}

}  // namespace d3d8
