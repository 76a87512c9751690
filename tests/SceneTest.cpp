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
  EXPECT_EQ(Vertices[0].X, 250.0f);
  EXPECT_EQ(Vertices[0].Y, 150.0f);
  EXPECT_EQ(Vertices[1].X, 100.0f);
  EXPECT_FLOAT_EQ(Vertices[1].Y, 236.60254f);
  EXPECT_EQ(Vertices[2].X, 100.0f);
  EXPECT_FLOAT_EQ(Vertices[2].Y, 63.397461f);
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

TEST_F(SceneTest, EachCoordinateIsTheExtendedResultRoundedOnce) {
  Angle = 0.7f;
  InitTriangleVertices();
  // Computed in double, which rounds to the same floats as extended precision here.
  EXPECT_EQ(Vertices[1].X,
            static_cast<float>(std::cos(2 * std::numbers::pi / 3 + 0.7f) * 100 + 150));
  EXPECT_EQ(Vertices[2].Y,
            static_cast<float>(std::sin(4 * std::numbers::pi / 3 + 0.7f) * 100 + 150));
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
  EXPECT_EQ(Angle, static_cast<float>(reached - 6.283185307179586L));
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
