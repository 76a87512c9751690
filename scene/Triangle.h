// The triangle: three pre-transformed vertices whose positions follow one rotation angle.
// Pure data and arithmetic; no graphics or window API.
#pragma once

#include <cstdint>

// One vertex as the vertex buffer holds it: 20 bytes, packed, little-endian.
struct TTriangleVertex {
  float X;              // pixels from the left edge of the drawing area
  float Y;              // pixels from the top edge, growing downwards
  float Z;              // always 0.0
  float RHW;            // always 0.0
  std::uint32_t Color;  // 0xAARRGGBB
};
static_assert(sizeof(TTriangleVertex) == 20, "the vertex buffer stride is 20 bytes");

// The vertex format of TTriangleVertex: position with RHW (0x004) and a diffuse colour (0x040).
inline constexpr std::uint32_t TriangleFVF = 0x004 | 0x040;

extern TTriangleVertex Vertices[3];
extern float Angle;  // radians

// Every field of the three vertices: positions for the current Angle, Z and RHW 0, opaque red.
void InitTriangleVertices();
// Only X and Y, for the current Angle.
void SetTrianglePositions();
// Angle + 0.1 rad, less 2 pi once when it passes 2 pi.
void StepAngle();
