// The form's colour: a form left empty after a failure shows it, and every part of it that
// comes into view again is painted with it; while the program draws, it never shows.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

constexpr std::uint32_t kFormColour = 0xD4D0C8;  // clBtnFace, RGB(212, 208, 200)
constexpr std::uint32_t kCoverColour = 0x2040C0;

long CountOf(const Picture& picture, std::uint32_t colour) {
  long count = 0;
  for (const std::uint32_t pixel : picture.pixels) count += pixel == colour;
  return count;
}

std::string Describe(const Picture& picture) {
  const long all = static_cast<long>(picture.pixels.size());
  const long form = CountOf(picture, kFormColour);
  std::string text = std::to_string(form) + " of " + std::to_string(all) +
                     " pixels in the form's colour, " +
                     std::to_string(CountOf(picture, kCoverColour)) + " in the cover's";
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.At(x, y) != kFormColour) {
        char first[64];
        std::snprintf(first, sizeof first, "; first other at (%d, %d): %06X", x, y,
                      picture.At(x, y));
        return text + first;
      }
  return text;
}

bool AllFormColour(const Picture& picture) {
  return CountOf(picture, kFormColour) == static_cast<long>(picture.pixels.size());
}

class FormColourTest : public ProgramSession {};

TEST_F(FormColourTest, AnEmptyFormShowsItsColourWhereverItComesIntoViewAgain) {
  const LoneProgram lone(kProgram);  // no runtime: the form stays empty after its reports
  STEP(Start(lone.path()));
  STEP(DismissBox("InitD3D", true));
  STEP(DismissBox("InitPoint", true));
  Window main = 0;
  STEP(main = WaitForMainWindow());
  STEP(DismissBox("Render"));

  std::optional<Picture> picture;
  EXPECT_TRUE(
      PollUntil([&] { return (picture = x_->Capture(main)) && AllFormColour(*picture); }, 2s))
      << "after the boxes: " << (picture ? Describe(*picture) : "no capture");

  const auto area = x_->RootGeometry(main);
  ASSERT_TRUE(area);
  // Windows passing over the drawing area: all of it and beyond, a corner reaching off it, a
  // strip across its middle.
  const Rect covers[] = {
      {area->x - 20, area->y - 20, area->width + 40, area->height + 40},
      {area->x + area->width / 2, area->y + area->height / 2, area->width, area->height},
      {area->x, area->y + area->height / 3, area->width, 7},
  };
  for (const Rect& where : covers) {
    SCOPED_TRACE("cover " + std::to_string(where.width) + "x" + std::to_string(where.height) + "+" +
                 std::to_string(where.x) + "+" + std::to_string(where.y));
    // Without a background the cover's colour stays behind where it lay, for good.
    const Window cover = x_->MapCover(where, kCoverColour);
    ASSERT_TRUE(x_->Viewable(cover)) << "the cover was not shown";
    x_->DestroyCover(cover);
    const auto uncovered = x_->Capture(main);
    ASSERT_TRUE(uncovered);
    EXPECT_TRUE(AllFormColour(*uncovered)) << "after the cover went: " << Describe(*uncovered);
  }
  EXPECT_TRUE(program_->Running()) << Ended();
}

TEST_F(FormColourTest, NeverShowsWhileTheProgramDraws) {
  Window main = 0;
  STEP(main = StartDrawing());
  // Frames follow one another in the window with nothing painted between them: however often
  // the window is looked at, it holds a whole frame.
  int captures = 0, withOther = 0;
  std::string example;
  const auto end = Clock::now() + 1500ms;
  while (Clock::now() < end) {
    const auto picture = x_->Capture(main);
    ASSERT_TRUE(picture);
    ++captures;
    const long other = static_cast<long>(picture->pixels.size()) - CountOf(*picture, kRed) -
                       CountOf(*picture, kWhite);
    if (other > 0) {
      ++withOther;
      if (example.empty()) example = Describe(*picture);
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(withOther, 0) << withOther << " of " << captures
                          << " captures held more than red and white: " << example;
}

}  // namespace
}  // namespace e2e
