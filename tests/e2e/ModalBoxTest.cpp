// The program's message boxes as a user meets them: where they appear, that the window they
// belong to takes no input while one is up, and that SIGTERM and SIGINT still end the program,
// box and all.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

class ModalBoxTest : public ProgramSession {
 protected:
  // The box titled `title` once it is on screen; skips the test when the reports go to stderr
  // (a display without the fonts boxes need).
  void WaitForBox(const std::string& title, std::optional<Window>& box) {
    PollUntil([&] { return (box = x_->ViewableNamed(title)) || !program_->Running(); }, 20s);
    if (!box && ReadFile(ProgramLog()).find(title + ": ") != std::string::npos)
      GTEST_SKIP() << "reports go to stderr here: message boxes need the X core fonts";
    ASSERT_TRUE(box) << "no \"" << title << "\" box" << Ended();
  }

  // A copy of the program without its runtime, up to the "Render" box over its shown window.
  void StartUpToRenderBox(Window& main, std::optional<Window>& box) {
    STEP(Start(lone_.path()));
    STEP(DismissBox("InitD3D", true));
    STEP(DismissBox("InitPoint", true));
    STEP(main = WaitForMainWindow());
    STEP(WaitForBox("Render", box));
  }

  LoneProgram lone_{kProgram};
};

struct Point {
  double x = 0, y = 0;
};

Point CentreOf(const Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }

// Waits until the box's centre is within 3 px of `target`, and gives where it ended up.
Point SettledCentre(XClient& x, Window box, Point target) {
  Point centre;
  PollUntil(
      [&] {
        const auto geometry = x.RootGeometry(box);
        if (!geometry) return false;
        centre = CentreOf(*geometry);
        return std::abs(centre.x - target.x) <= 3 && std::abs(centre.y - target.y) <= 3;
      },
      3s);
  return centre;
}

// Before the window is shown, a box sits in the middle of the screen; once it is shown, in the
// middle of the window.
TEST_F(ModalBoxTest, SitsInTheMiddleOfTheScreenThenOfTheShownWindow) {
  STEP(Start(lone_.path()));
  std::optional<Window> box;
  STEP(WaitForBox("InitD3D", box));
  const auto screen = x_->RootGeometry(x_->root());
  ASSERT_TRUE(screen);
  const Point middle = CentreOf(*screen);
  const Point atStart = SettledCentre(*x_, *box, middle);
  EXPECT_NEAR(atStart.x, middle.x, 3)
      << "the \"InitD3D\" box, screen " << screen->width << "x" << screen->height;
  EXPECT_NEAR(atStart.y, middle.y, 3) << "the \"InitD3D\" box";
  ASSERT_TRUE(CloseWithReturn(*box, "InitD3D"));
  STEP(DismissBox("InitPoint", true));

  const Window main = WaitForMainWindow();
  ASSERT_NE(main, 0u);
  STEP(DismissBox("Render"));
  // The window starts in the middle of the screen too, so it goes elsewhere first; each
  // restore reports "Render" again.
  x_->Move(main, 100, 120);
  ASSERT_TRUE(PollUntil(
      [&] {
        const auto g = x_->RootGeometry(main);
        return g && g->x < 300 && g->y < 300;
      },
      5s))
      << "the window manager did not move the window";
  x_->Iconify(main);
  ASSERT_TRUE(PollUntil([&] { return x_->WmState(main) == kIconic; }, 5s));
  x_->Activate(main);
  STEP(WaitForBox("Render", box));
  const auto area = x_->RootGeometry(main);
  ASSERT_TRUE(area);
  const Point over = CentreOf(*area);
  const Point shown = SettledCentre(*x_, *box, over);
  EXPECT_NEAR(shown.x, over.x, 3) << "the \"Render\" box over the window at " << area->x << ","
                                  << area->y;
  EXPECT_NEAR(shown.y, over.y, 3) << "the \"Render\" box over the window";
}

// Input meant for the window while its box is up is not acted on once the box is gone.
enum class Input { Escape, WindowManagerClose };

class InputDuringBoxTest : public ModalBoxTest, public testing::WithParamInterface<Input> {};

TEST_P(InputDuringBoxTest, IsDroppedWhenTheBoxGoes) {
  Window main = 0;
  std::optional<Window> box;
  STEP(StartUpToRenderBox(main, box));
  switch (GetParam()) {
    case Input::Escape:
      // The key goes to the window itself, as when a user clicks it and presses Escape.
      STEP(PressEscape(main));
      break;
    case Input::WindowManagerClose:
      x_->RequestClose(main);
      break;
  }
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(program_->Running()) << "the program acted while its box was up" << Ended();
  ASSERT_TRUE(CloseWithReturn(*box, "Render")) << "the \"Render\" box did not close";
  EXPECT_FALSE(PollUntil([&] { return !program_->Running(); }, 1500ms))
      << "the input given while the box was up was acted on" << Ended();
  // The window still answers what comes after.
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(3s);
}

INSTANTIATE_TEST_SUITE_P(ModalBox, InputDuringBoxTest,
                         testing::Values(Input::Escape, Input::WindowManagerClose),
                         [](const testing::TestParamInfo<Input>& info) {
                           return std::string(info.param == Input::Escape ? "Escape"
                                                                          : "WindowManagerClose");
                         });

// A signal sent to the program alone (as `kill PID` sends it) while a box is up ends it within
// two seconds with status 0, and its box goes with it.
struct SignalDuringBox {
  const char* name;
  const char* box;
  int signal;
};

void PrintTo(const SignalDuringBox& c, std::ostream* out) { *out << c.name; }

class SignalDuringBoxTest : public ModalBoxTest,
                            public testing::WithParamInterface<SignalDuringBox> {};

TEST_P(SignalDuringBoxTest, EndsTheProgramAndItsBoxWithStatusZero) {
  const SignalDuringBox& c = GetParam();
  Window main = 0;
  std::optional<Window> box;
  if (std::string(c.box) == "Render") {
    STEP(StartUpToRenderBox(main, box));
  } else {
    STEP(Start(lone_.path()));
    STEP(WaitForBox(c.box, box));
  }
  ASSERT_EQ(kill(program_->pid(), c.signal), 0);
  ExpectEndsWithStatusZero(2s);
  EXPECT_TRUE(PollUntil(
      [&] {
        return !x_->ViewableNamed("InitD3D") && !x_->ViewableNamed("InitPoint") &&
               !x_->ViewableNamed("Render");
      },
      1s))
      << "a box is left on screen";
}

INSTANTIATE_TEST_SUITE_P(ModalBox, SignalDuringBoxTest,
                         testing::Values(SignalDuringBox{"InitD3DBoxThenSigterm", "InitD3D",
                                                         SIGTERM},
                                         SignalDuringBox{"InitD3DBoxThenSigint", "InitD3D", SIGINT},
                                         SignalDuringBox{"RenderBoxThenSigterm", "Render", SIGTERM},
                                         SignalDuringBox{"RenderBoxThenSigint", "Render", SIGINT}),
                         [](const testing::TestParamInfo<SignalDuringBox>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
