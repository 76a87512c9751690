// The form's colour: a form left empty after a failure shows it, and every part of it that
// comes into view again is painted with it; while the program draws, the frames that follow
// cover every such part again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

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

// Windows passing over a drawing area: all of it and beyond, a corner reaching off it, a strip
// across its middle.
std::vector<Rect> CoversOf(const Rect& area) {
  return {{area.x - 20, area.y - 20, area.width + 40, area.height + 40},
          {area.x + area.width / 2, area.y + area.height / 2, area.width, area.height},
          {area.x, area.y + area.height / 3, area.width, 7}};
}

std::string Describe(const Rect& where) {
  return "cover " + std::to_string(where.width) + "x" + std::to_string(where.height) + "+" +
         std::to_string(where.x) + "+" + std::to_string(where.y);
}

class FormColourTest : public ProgramSession {
 protected:
  // A window of the cover's colour, mapped over `where` and taken away again.
  void PassACoverOver(const Rect& where) {
    const Window cover = x_->MapCover(where, kCoverColour);
    ASSERT_TRUE(x_->Viewable(cover)) << "the cover was not shown";
    x_->DestroyCover(cover);
  }
};

TEST_F(FormColourTest, AnEmptyFormShowsItsColourWhereverItComesIntoViewAgain) {
  const LoneProgram lone(kProgram);  // no runtime: the form stays empty after its reports
  STEP(Start(lone.path()));
  Window main = 0;
  STEP(main = DismissStartupReports());

  std::optional<Picture> picture;
  EXPECT_TRUE(
      PollUntil([&] { return (picture = x_->Capture(main)) && AllFormColour(*picture); }, 2s))
      << "after the boxes: " << (picture ? Describe(*picture) : "no capture");

  const auto area = x_->RootGeometry(main);
  ASSERT_TRUE(area);
  for (const Rect& where : CoversOf(*area)) {
    SCOPED_TRACE(Describe(where));
    // Without a background the cover's colour stays behind where it lay, for good.
    STEP(PassACoverOver(where));
    const auto uncovered = x_->Capture(main);
    ASSERT_TRUE(uncovered);
    EXPECT_TRUE(AllFormColour(*uncovered)) << "after the cover went: " << Describe(*uncovered);
  }
  EXPECT_TRUE(program_->Running()) << Ended();
}

// The server paints the form's colour where a window passed over the drawing area; the frames
// that follow cover all of it again, the parts of the picture that stay the same from frame to
// frame as well, and none of the cover stays behind.
TEST_F(FormColourTest, WhereAWindowPassedOverTheDrawingTheFramesShowTheSceneAgain) {
  Window main = 0;
  STEP(main = StartDrawing());
  const auto area = x_->RootGeometry(main);
  ASSERT_TRUE(area);
  for (const Rect& where : CoversOf(*area)) {
    SCOPED_TRACE(Describe(where));
    STEP(PassACoverOver(where));
    Colours colours;
    WaitForTheScene(main, colours, 2s);
    EXPECT_TRUE(ShowsTheScene(colours)) << "after the cover went: " << Describe(colours);
  }
  EXPECT_TRUE(program_->Running()) << Ended();
}

}  // namespace
}  // namespace e2e
