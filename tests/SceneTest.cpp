// The triangle's corners and the angle step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "scene/Triangle.h"

namespace {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(Vertices, 0, sizeof Vertices);
    Angle = 0.0f;
  }
};

TEST_F(SceneTest, CornersAtAngleZeroLieOnTheCircleClockwise) {
  InitTriangleVertices();
  // Exactly the floats nearest to (250, 150), (100, 150 + 50 sqrt 3) and (100, 150 - 50 sqrt 3).
  EXPECT_EQ(Vertices[0].X, 250.0f);
  EXPECT_EQ(Vertices[0].Y, 150.0f);
  EXPECT_EQ(Vertices[1].X, 100.0f);
  EXPECT_EQ(Vertices[1].Y, 236.60254f);
  EXPECT_EQ(Vertices[2].X, 100.0f);
  EXPECT_EQ(Vertices[2].Y, 63.397461f);
  for (const auto& vertex : Vertices) {
    EXPECT_EQ(vertex.Z, 0.0f);
    EXPECT_EQ(vertex.RHW, 0.0f);
    EXPECT_EQ(vertex.Color, 0xFFFF0000u);
  }
  // Clockwise on a y-down screen: the cross product (x1-x0)(y2-y0) - (x2-x0)(y1-y0), taken in
  // screen coordinates, is positive.
  const float area = (Vertices[1].X - Vertices[0].X) * (Vertices[2].Y - Vertices[0].Y) -
                     (Vertices[2].X - Vertices[0].X) * (Vertices[1].Y - Vertices[0].Y);
  EXPECT_GT(area, 0.0f);
}

// Corner `corner` at `angle`, computed in long double and rounded to float once, and the same
// computed in double.
struct Corner {
  float x, y;
};
Corner InExtendedPrecision(float angle, int corner) {
  const long double theta = 2 * corner * std::numbers::pi_v<long double> / 3 + angle;
  return {static_cast<float>(std::cos(theta) * 100 + 150),
          static_cast<float>(std::sin(theta) * 100 + 150)};
}
Corner InDouble(float angle, int corner) {
  const double theta = 2 * corner * std::numbers::pi / 3 + angle;
  return {static_cast<float>(std::cos(theta) * 100 + 150),
          static_cast<float>(std::sin(theta) * 100 + 150)};
}

TEST_F(SceneTest, EachCoordinateIsTheExtendedResultRoundedOnce) {
  // At this angle corner 0's y is 245.02211761474608358 in long double, just below the midpoint
  // between two floats, and exactly that midpoint in double, which then rounds up: a scene that
  // computes in double gives 245.022125 instead of 245.02211.
  constexpr float kTellingAngle = 0x1.41028ap+0f;  // 1.25394499
  ASSERT_NE(InExtendedPrecision(kTellingAngle, 0).y, InDouble(kTellingAngle, 0).y)
      << "the reference must tell the two precisions apart";
  for (float angle : {kTellingAngle, 0.7f, 3.0f, 6.2f}) {
    Angle = angle;
    SetTrianglePositions();
    for (int i = 0; i < 3; ++i) {
      const Corner expected = InExtendedPrecision(angle, i);
      EXPECT_EQ(Vertices[i].X, expected.x) << "corner " << i << " at " << angle;
      EXPECT_EQ(Vertices[i].Y, expected.y) << "corner " << i << " at " << angle;
    }
  }
  Angle = kTellingAngle;
  SetTrianglePositions();
  EXPECT_EQ(Vertices[0].Y, 245.02211f);
}

TEST_F(SceneTest, SixtyTwoStepsStayBelowTwoPiAndTheSixtyThirdWrapsOnce) {
  float previous = 0.0f;
  for (int step = 1; step <= 62; ++step) {
    StepAngle();
    ASSERT_GT(Angle, previous) << "wrapped early at step " << step;
    previous = Angle;
  }
  // The 63rd step reaches 6.2999964 and wraps, by one subtraction of 2 pi, to 0.0168111.
  const float reached = static_cast<float>(static_cast<long double>(Angle) + 0.1L);
  EXPECT_FLOAT_EQ(reached, 6.2999964f);
  StepAngle();
  EXPECT_NEAR(Angle, 0.0168111f, 5e-8f);
  EXPECT_EQ(Angle, static_cast<float>(reached - 2 * std::numbers::pi_v<long double>));
}

TEST_F(SceneTest, SetTrianglePositionsTouchesOnlyXAndY) {
  SetTrianglePositions();
  EXPECT_EQ(Vertices[0].X, 250.0f);
  for (const auto& vertex : Vertices) {
    EXPECT_EQ(vertex.Z, 0.0f);
    EXPECT_EQ(vertex.RHW, 0.0f);
    EXPECT_EQ(vertex.Color, 0u) << "only InitTriangleVertices sets the colour";
  }
}

}  // namespace
