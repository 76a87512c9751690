// The X11 message box's layout, without a display: where the box goes for a window and a screen,
// and how its text is broken into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/program/MessageBox.h"

namespace {

using x11::Area;
using x11::FrameExtents;
using x11::Point;

struct CornerCase {
  const char* name;
  Area over;
  int width, height;  // the box's client area
  FrameExtents frame;
  Area screen;
  Point corner;
};

void PrintTo(const CornerCase& c, std::ostream* out) { *out << c.name; }

class BoxCornerTest : public testing::TestWithParam<CornerCase> {};

TEST_P(BoxCornerTest, CentresOnTheWindowAndKeepsTheFrameOnTheScreen) {
  const CornerCase& c = GetParam();
  const Point corner = x11::BoxCorner(c.over, c.width, c.height, c.frame, c.screen);
  EXPECT_EQ(corner.x, c.corner.x);
  EXPECT_EQ(corner.y, c.corner.y);
}

constexpr FrameExtents kNoFrame{};
constexpr FrameExtents kFrame{1, 1, 20, 4};  // openbox's, roughly: a title bar on top
constexpr Area kScreen{0, 0, 1280, 1024};
constexpr Area kSmallScreen{0, 0, 200, 200};

INSTANTIATE_TEST_SUITE_P(
    Box, BoxCornerTest,
    testing::Values(
        CornerCase{"MiddleOfTheScreen", kScreen, 300, 100, kNoFrame, kScreen, {490, 462}},
        CornerCase{"MiddleOfTheWindow", {100, 120, 300, 300}, 200, 80, kFrame, kScreen, {150, 230}},
        // Odd sizes: the centres differ by less than a pixel.
        CornerCase{"OddSizes", {101, 141, 301, 301}, 297, 74, kFrame, kScreen, {103, 254}},
        CornerCase{"WindowPartlyOffRightAndBottom",
                   {1200, 900, 300, 300},
                   200,
                   100,
                   kFrame,
                   kScreen,
                   {1079, 920}},
        CornerCase{"WindowPartlyOffLeftAndTop",
                   {-250, -250, 300, 300},
                   200,
                   100,
                   kFrame,
                   kScreen,
                   {1, 20}},
        CornerCase{"WindowLargerThanTheScreen",
                   {1, 20, 300, 300},
                   160,
                   90,
                   kFrame,
                   kSmallScreen,
                   {39, 106}},
        // Too large itself: the frame's top-left corner, with the title bar, stays on screen.
        CornerCase{"BoxLargerThanTheScreen", kSmallScreen, 300, 250, kFrame, kSmallScreen, {1, 20}},
        CornerCase{"ScreenNotAtTheOrigin",
                   {1280, 0, 1280, 1024},
                   300,
                   100,
                   kNoFrame,
                   {1280, 0, 1280, 1024},
                   {1770, 462}}),
    [](const testing::TestParamInfo<CornerCase>& info) { return std::string(info.param.name); });

struct WrapCase {
  const char* name;
  const char* text;
  int maxCharacters;  // each character is 6 pixels wide
  std::vector<std::string> lines;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class WrapTextTest : public testing::TestWithParam<WrapCase> {};

// Widths counted per character, as in a fixed font: continuation bytes of UTF-8 take no room.
int FixedWidth(std::string_view text) {
  int characters = 0;
  for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 6 * characters;
}

TEST_P(WrapTextTest, BreaksBetweenWordsAndAtLineBreaks) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(x11::WrapText(c.text, 6 * c.maxCharacters, FixedWidth), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Box, WrapTextTest,
    testing::Values(
        WrapCase{"Fits",
                 "E_FAIL: An undetermined error occurred.",
                 60,
                 {"E_FAIL: An undetermined error occurred."}},
        WrapCase{"BetweenWords", "one two three", 7, {"one two", "three"}},
        WrapCase{"ExactlyFull", "abc def", 7, {"abc def"}},
        WrapCase{"SpacesAtTheBreakGo", "one   two", 3, {"one", "two"}},
        WrapCase{"OwnLineBreaks", "first\nsecond\r\n\nlast\n", 60, {"first", "second", "", "last"}},
        WrapCase{"LongWordBetweenCharacters", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        WrapCase{"LongWordAfterAShortOne", "a bcdefgh", 4, {"a", "bcde", "fgh"}},
        WrapCase{"NeverInsideACharacter",
                 "\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc",
                 4,
                 {"\u00e4\u00f6\u00fc\u00e4", "\u00f6\u00fc"}},
        // A line narrower than one character still takes one, so the text always ends.
        WrapCase{"NarrowerThanACharacter", "ab", 0, {"a", "b"}}, WrapCase{"Empty", "", 10, {}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
