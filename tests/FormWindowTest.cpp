// The framework's colours and where a centred form's frame goes, without any display.
#include <gtest/gtest.h>

#include "platform/vcl/Graphics.h"
#include "platform/x11/program/Placement.h"

namespace {

// System colours map to the theme's value in 0x00BBGGRR order: clBtnFace's 0xC8D0D4 splits into R
// 0xD4=212, G 0xD0=208 and B 0xC8=200. The palette-relative high byte 0x02 is dropped. An unknown
// system colour gives 0.
TEST(Colors, SystemColoursTurnIntoTheThemesValuesAndPlainOnesStay) {
  struct Case {
    TColor color, rgb;
  };
  const Case cases[] = {
      {clBtnFace, 0xC8D0D4},                  // RGB(212, 208, 200), stored 0x00BBGGRR
      {clWindowText, 0x000000},               //
      {0x00123456, 0x00123456},               // a plain colour
      {0x02123456, 0x00123456},               // palette-relative: taken as the plain colour
      {static_cast<TColor>(0xFF0000FFu), 0},  // no such system colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "colour 0x" << c.color);
    EXPECT_EQ(ColorToRGB(c.color), c.rgb);
  }
  EXPECT_EQ(GetRValue(ColorToRGB(clBtnFace)), 212);
  EXPECT_EQ(GetGValue(ColorToRGB(clBtnFace)), 208);
  EXPECT_EQ(GetBValue(ColorToRGB(clBtnFace)), 200);
}

// The frame extents run left, right, top, bottom, so {1,1,20,5} makes a 302×325 frame around the
// 300×300 client area. On 1280×1024 the corner is x (1280−302)/2=489 and y (1024−325)/2=349.5,
// rounded down to 349. A side too small for the frame is pinned to 0.
TEST(FramePlacement, CentresTheFrameAndKeepsItsCornerOnTheScreen) {
  struct Case {
    const char* what;
    int screenWidth, screenHeight;
    x11::FrameExtents frame;
    x11::Point corner;
  };
  const Case cases[] = {
      {"no frame: the client area centred", 1280, 1024, {}, {490, 362}},
      {"a frame heavier at the top", 1280, 1024, {1, 1, 20, 5}, {489, 349}},
      {"an uneven frame", 1280, 1024, {5, 0, 37, 0}, {487, 343}},
      {"odd leftover pixels round down", 1025, 769, {1, 1, 20, 4}, {361, 222}},
      {"a screen smaller than the frame", 200, 200, {1, 1, 20, 5}, {0, 0}},
      {"too narrow only", 250, 1024, {1, 1, 20, 5}, {0, 349}},
      {"too low only", 1280, 300, {1, 1, 20, 5}, {489, 0}},
      {"exactly the frame's size", 302, 325, {1, 1, 20, 5}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const x11::Point corner =
        x11::CentredFrameCorner(c.screenWidth, c.screenHeight, 300, 300, c.frame);
    EXPECT_EQ(corner.x, c.corner.x);
    EXPECT_EQ(corner.y, c.corner.y);
  }
}

}  // namespace
