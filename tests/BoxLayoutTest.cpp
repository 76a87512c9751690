// The X11 message box's layout, without a display: where the box goes for a window and a screen,
// how its text is broken into lines, and how large the box is and where its parts go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/program/BoxLayout.h"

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

// Widths as in a fixed font.
int FixedWidth(std::string_view text) { return 6 * static_cast<int>(text.size()); }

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
        // A line narrower than one character still takes one, so the text always ends.
        WrapCase{"NarrowerThanACharacter", "ab", 0, {"a", "b"}}, WrapCase{"Empty", "", 10, {}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The box's own font has 7 × 13 pixel cells, 11 above the baseline and 2 below.
const x11::TextMetrics kFixed7x13{
    11, 2, [](std::string_view text) { return 7 * static_cast<int>(text.size()); }};

constexpr const char* kReport = "E_FAIL: An undetermined error occurred.";

struct LayoutCase {
  const char* name;
  std::string caption;
  const char* text;
  int screenWidth;
  // "width x height, first line at x,y, button width x height+x+y, label at x,y"
  const char* layout;
  std::vector<std::string> lines;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

std::string Describe(const x11::BoxLayout& l) {
  const auto point = [](x11::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
  return std::to_string(l.width) + "x" + std::to_string(l.height) + ", first line at " +
         point(l.firstLine) + ", button " + std::to_string(l.button.width) + "x" +
         std::to_string(l.button.height) + "+" + std::to_string(l.button.x) + "+" +
         std::to_string(l.button.y) + ", label at " + point(l.label);
}

class LayOutBoxTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayOutBoxTest, FitsTheTextTheCaptionAndTheButton) {
  const LayoutCase& c = GetParam();
  const x11::BoxLayout layout = x11::LayOutBox(c.caption, c.text, c.screenWidth, kFixed7x13);
  EXPECT_EQ(Describe(layout), c.layout);
  EXPECT_EQ(layout.lines, c.lines);
  EXPECT_EQ(layout.lineHeight, 13);
}

INSTANTIATE_TEST_SUITE_P(
    Box, LayOutBoxTest,
    testing::Values(
        // The box a failed Render shows, as it appears on screen.
        LayoutCase{"TheRenderReport",
                   "Render",
                   kReport,
                   1280,
                   "297x74, first line at 12,23, button 80x25+108+37, label at 141,54",
                   {kReport}},
        // Wrapped at 152 pixels (the screen less four margins) instead of 400.
        LayoutCase{"ASmallScreenWrapsNarrower",
                   "Render",
                   kReport,
                   200,
                   "150x100, first line at 12,23, button 80x25+35+63, label at 68,80",
                   {"E_FAIL: An", "undetermined error", "occurred."}},
        // As wide as a caption needs, with room for the window manager's buttons, up to the
        // width where lines wrap.
        LayoutCase{"ACaptionWidensTheBox",
                   "InitD3D: a caption wider",
                   "E_FAIL",
                   1280,
                   "240x74, first line at 12,23, button 80x25+80+37, label at 113,54",
                   {"E_FAIL"}},
        LayoutCase{"ALongCaptionAsFarAsTheLinesGo",
                   std::string(60, 'c'),
                   "E_FAIL",
                   1280,
                   "424x74, first line at 12,23, button 80x25+172+37, label at 205,54",
                   {"E_FAIL"}},
        LayoutCase{"NoText",
                   "Render",
                   "",
                   1280,
                   "114x49, first line at 12,23, button 80x25+17+12, label at 50,29",
                   {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
