#include "Fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pixels {

// Clearing is most of the drawing's cost in a frame. A long fill on x86-64 is one string store
// (rep stosq), which writes whole cache lines without reading them first: the images of the
// queued path were last read by the X server, on another core, and a plain store would first
// fetch each line back from it. Shorter fills (a triangle's spans) store whole vector registers:
// 16 bytes a store on any x86-64, 32 where the processor has AVX2, chosen once on first use.
// Written with intrinsics and assembly so that every build type gets the wide stores, not just
// the ones whose optimisation level lets the compiler vectorise a plain loop.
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

// Fills of at least this many bytes are string stores.
constexpr std::size_t kStringFillBytes = 1024;

// Pixels up to an 8-byte boundary one by one, then 8 bytes a step with rep stosq, then the rest.
template <class Pixel>
void StringFill(Pixel* first, std::size_t count, Pixel pixel) {
  while (reinterpret_cast<std::uintptr_t>(first) % 8 != 0 && count > 0) {
    *first++ = pixel;
    --count;
  }
  std::uint64_t pattern = pixel;
  for (std::size_t bits = sizeof(Pixel) * 8; bits < 64; bits *= 2) pattern |= pattern << bits;
  constexpr std::size_t kPerWord = 8 / sizeof(Pixel);
  void* destination = first;
  std::size_t words = count / kPerWord;
  asm volatile("rep stosq" : "+D"(destination), "+c"(words) : "a"(pattern) : "memory");
  first += count / kPerWord * kPerWord;
  for (std::size_t i = 0; i < count % kPerWord; ++i) first[i] = pixel;
}

template <class Pixel>
void Fill(Pixel* first, std::size_t count, Pixel pixel) {
  if (count * sizeof(Pixel) >= kStringFillBytes) return StringFill(first, count, pixel);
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

void FillRect(const pixels::Pixels& target, int x1, int y1, int x2, int y2, std::uint32_t argb) {
  if (x1 >= x2 || y1 >= y2) return;
  const std::uint32_t pixel = pixels::Encode(target.format, argb);
  // Whole rows of a target without padding are one run.
  const bool oneRun = x1 == 0 && x2 == target.width && target.pitch == target.width;
  const std::size_t run =
      oneRun ? std::size_t(x2 - x1) * std::size_t(y2 - y1) : std::size_t(x2 - x1);
  const int rows = oneRun ? 1 : y2 - y1;
  for (int i = 0; i < rows; ++i) {
    std::uint8_t* row = target.Row(y1 + i);
    if (pixels::BytesPerPixel(target.format) == 2)
      FillPixels(reinterpret_cast<std::uint16_t*>(row) + x1, run,
                 static_cast<std::uint16_t>(pixel));
    else
      FillPixels(reinterpret_cast<std::uint32_t*>(row) + x1, run, pixel);
  }
}

}  // namespace pixels
