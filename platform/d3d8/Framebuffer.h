// Inside the runtime: filling 32-bit pixels, for Clear; the benchmark's present-only baseline
// uses it too, so that both are measured on the very same code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d3d8 {

// Fills count pixels with color.
void FillPixels(std::uint32_t* first, std::size_t count, std::uint32_t color);

}  // namespace d3d8
