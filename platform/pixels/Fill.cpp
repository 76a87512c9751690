#include "Fill.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pixels {

// Clearing is most of the drawing's cost in a frame. A long fill on x86-64 is one string store
// (rep stosq), which writes whole cache lines without reading them first: the images of the
// queued path were last read by the X server, on another core, and a plain store would first
// fetch each line back from it. Shorter fills (a triangle's spans) store whole vector registers,
// four at a time: 16 bytes a store on any x86-64, 32 where the processor has AVX2, chosen on first
// use; the few bytes past the last whole register go as one store each of 16, 8, 4 and 2 bytes,
// as the count needs, so no pixel is written twice. Written with intrinsics and assembly so that
// every build type gets the wide stores, not just the ones whose optimisation level lets the
// compiler vectorise a plain loop.
namespace {

#if defined(__x86_64__)
// Fills of at least this many bytes are string stores.
constexpr std::size_t kStringFillBytes = 1024;

// The pixel repeated over 64 bits.
template <class Pixel>
std::uint64_t Pattern(Pixel pixel) {
  std::uint64_t pattern = pixel;
  for (std::size_t bits = sizeof(Pixel) * 8; bits < 64; bits *= 2) pattern |= pattern << bits;
  return pattern;
}

// Pixels up to an 8-byte boundary one by one, then 8 bytes a step with rep stosq, then the rest.
template <class Pixel>
void StringFill(Pixel* first, std::size_t count, Pixel pixel) {
  while (reinterpret_cast<std::uintptr_t>(first) % 8 != 0 && count > 0) {
    *first++ = pixel;
    --count;
  }
  constexpr std::size_t kPerWord = 8 / sizeof(Pixel);
  void* destination = first;
  std::size_t words = count / kPerWord;
  asm volatile("rep stosq" : "+D"(destination), "+c"(words) : "a"(Pattern(pixel)) : "memory");
  first += count / kPerWord * kPerWord;
  for (std::size_t i = 0; i < count % kPerWord; ++i) first[i] = pixel;
}

// The last `bytes` (fewer than 32, a whole number of pixels) from `out`, the largest stores
// first.
inline void FillTail(std::uint8_t* out, std::size_t bytes, std::uint64_t pattern) {
  if (bytes & 16) {
    const __m128i value = _mm_set1_epi64x(static_cast<long long>(pattern));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
    out += 16;
  }
  if (bytes & 8) {
    std::memcpy(out, &pattern, 8);
    out += 8;
  }
  if (bytes & 4) {
    const auto word = static_cast<std::uint32_t>(pattern);
    std::memcpy(out, &word, 4);
    out += 4;
  }
  if (bytes & 2) {
    const auto half = static_cast<std::uint16_t>(pattern);
    std::memcpy(out, &half, 2);
  }
}

template <class Pixel>
void FillSse2(Pixel* first, std::size_t count, Pixel pixel) {
  if (count * sizeof(Pixel) >= kStringFillBytes) return StringFill(first, count, pixel);
  const std::uint64_t pattern = Pattern(pixel);
  const __m128i value = _mm_set1_epi64x(static_cast<long long>(pattern));
  auto* out = reinterpret_cast<std::uint8_t*>(first);
  std::uint8_t* const end = out + count * sizeof(Pixel);
  for (; end - out >= 64; out += 64) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), value);
  }
  for (; end - out >= 16; out += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
  FillTail(out, static_cast<std::size_t>(end - out), pattern);
}

template <class Pixel>
[[gnu::target("avx2")]] void FillAvx2(Pixel* first, std::size_t count, Pixel pixel) {
  if (count * sizeof(Pixel) >= kStringFillBytes) return StringFill(first, count, pixel);
  const std::uint64_t pattern = Pattern(pixel);
  const __m256i value = _mm256_set1_epi64x(static_cast<long long>(pattern));
  auto* out = reinterpret_cast<std::uint8_t*>(first);
  std::uint8_t* const end = out + count * sizeof(Pixel);
  for (; end - out >= 128; out += 128) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), value);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), value);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), value);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), value);
  }
  for (; end - out >= 32; out += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), value);
  FillTail(out, static_cast<std::size_t>(end - out), pattern);
}

template <class Pixel>
using FillFunction = void (*)(Pixel*, std::size_t, Pixel);

template <class Pixel>
void FillFirst(Pixel* first, std::size_t count, Pixel pixel);

// The fill for this processor, once the first fill has chosen it. Constant-initialised, so a
// fill works from whatever point of the library's start-up.
template <class Pixel>
std::atomic<FillFunction<Pixel>> chosenFill{FillFirst<Pixel>};

template <class Pixel>
void FillFirst(Pixel* first, std::size_t count, Pixel pixel) {
  __builtin_cpu_init();
  const FillFunction<Pixel> fill =
      __builtin_cpu_supports("avx2") ? FillAvx2<Pixel> : FillSse2<Pixel>;
  chosenFill<Pixel>.store(fill, std::memory_order_relaxed);
  fill(first, count, pixel);
}

template <class Pixel>
void Fill(Pixel* first, std::size_t count, Pixel pixel) {
  chosenFill<Pixel>.load(std::memory_order_relaxed)(first, count, pixel);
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
