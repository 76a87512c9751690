#include "Triangle.h"

#include <cmath>
#include <numbers>

TTriangleVertex Vertices[3] = {};
float Angle = 0.0f;

namespace {

constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double kTwoPi = 2 * kPi;
constexpr long double kRadius = 100;
constexpr long double kCentre = 150;
constexpr std::uint32_t kOpaqueRed = 0xFF000000u | (255u << 16);

// Corner i stands (2 i) pi / 3 past the angle: the corners run clockwise on a y-down screen.
// Computed in extended precision; each coordinate is rounded to float once, when stored.
void PlaceCorners() {
  for (int i = 0; i < 3; ++i) {
    const long double theta = (2 * i) * kPi / 3 + static_cast<long double>(Angle);
    Vertices[i].X = static_cast<float>(std::cos(theta) * kRadius + kCentre);
    Vertices[i].Y = static_cast<float>(std::sin(theta) * kRadius + kCentre);
  }
}

}  // namespace

void InitTriangleVertices() {
  PlaceCorners();
  for (auto& vertex : Vertices) {
    vertex.Z = 0.0f;
    vertex.RHW = 0.0f;
    vertex.Color = kOpaqueRed;
  }
}

void SetTrianglePositions() { PlaceCorners(); }

void StepAngle() {
  Angle = static_cast<float>(static_cast<long double>(Angle) + 0.1L);
  // Only values strictly above 2 pi wrap, and by one subtraction: this is no modulo.
  if (static_cast<long double>(Angle) > kTwoPi)
    Angle = static_cast<float>(static_cast<long double>(Angle) - kTwoPi);
}
