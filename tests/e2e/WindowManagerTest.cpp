// Where the program's window appears, under different window managers and none (also after one
// was killed), on a usual screen and on one smaller than the window: the outer frame centred on
// the screen, or, with no frame, the drawing area. And what a restore shows under each of them.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

constexpr int kArea = 300;

const std::vector<std::string> kOpenbox = {"openbox", "--sm-disable"};
const std::vector<std::string> kMetacity = {"metacity", "--sm-disable", "--no-composite"};
const std::vector<std::string> kFluxbox = {"fluxbox"};

enum class Expect {
  FrameCentred,         // the frame's centre within 1 px of the screen's
  FrameCornerOnScreen,  // a screen too small: the frame's top-left corner on it
  AreaCentred,          // no window manager: the drawing area centred, as SDL centres it
  AreaCornerOnScreen,
};

struct Placement {
  const char* name;
  std::vector<std::string> windowManager;  // empty: none
  const char* screen;                      // Xvfb's -screen 0
  Expect expect;
};

void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

class WindowManagerTest : public ProgramSession, public testing::WithParamInterface<Placement> {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.xvfbArguments = {"-screen", "0", GetParam().screen};
    options.windowManager = !GetParam().windowManager.empty();
    if (options.windowManager) options.windowManagerCommand = GetParam().windowManager;
    OpenDisplay(options);
  }
};

std::string Describe(const Rect& area, const FrameExtents& frame, const Rect& screen) {
  std::ostringstream text;
  text << "drawing area " << area.width << "x" << area.height << "+" << area.x << "+" << area.y
       << ", frame extents left " << frame.left << " right " << frame.right << " top " << frame.top
       << " bottom " << frame.bottom << ", screen " << screen.width << "x" << screen.height;
  return text.str();
}

TEST_P(WindowManagerTest, PlacesTheWindow) {
  const Placement& placement = GetParam();
  STEP(Start(kProgram));
  Window main = 0;
  if (placement.windowManager.empty()) {
    // No window manager to give it WM_STATE: the program's window is there once it is mapped.
    std::optional<Window> window;
    ASSERT_TRUE(PollUntil(
        [&] { return (window = x_->WindowOfProcess(program_->pid())) && x_->Viewable(*window); },
        20s))
        << "the main window did not show" << Ended();
    main = *window;
  } else {
    STEP(main = WaitForMainWindow());
  }
  const auto screen = x_->RootGeometry(x_->root());
  ASSERT_TRUE(screen);

  Rect area;
  FrameExtents frame;
  const auto placed = [&] {
    const auto geometry = x_->RootGeometry(main);
    if (!geometry) return false;
    area = *geometry;
    frame = x_->Extents(main).value_or(FrameExtents{});
    const double frameLeft = area.x - frame.left, frameTop = area.y - frame.top;
    const double frameWidth = area.width + frame.left + frame.right;
    const double frameHeight = area.height + frame.top + frame.bottom;
    switch (placement.expect) {
      case Expect::FrameCentred:
        return frame.top > 0 && std::abs(frameLeft + frameWidth / 2 - screen->width / 2.0) <= 1 &&
               std::abs(frameTop + frameHeight / 2 - screen->height / 2.0) <= 1;
      case Expect::FrameCornerOnScreen:
        return frame.top > 0 && frameLeft >= 0 && frameTop >= 0 && frameLeft < screen->width &&
               frameTop < screen->height;
      case Expect::AreaCentred:
        return area.x == (screen->width - kArea) / 2 && area.y == (screen->height - kArea) / 2;
      case Expect::AreaCornerOnScreen:
        return area.x >= 0 && area.y >= 0 && area.x < screen->width && area.y < screen->height;
    }
    return false;
  };
  // The window manager may take the final move a moment after the window is shown.
  EXPECT_TRUE(PollUntil(placed, 5s)) << Describe(area, frame, *screen);
  EXPECT_EQ(area.width, kArea);
  EXPECT_EQ(area.height, kArea);
  EXPECT_TRUE(program_->Running()) << Ended();
}

INSTANTIATE_TEST_SUITE_P(
    Program, WindowManagerTest,
    testing::Values(
        Placement{"Openbox", kOpenbox, "1280x1024x24", Expect::FrameCentred},
        Placement{"Metacity", kMetacity, "1280x1024x24", Expect::FrameCentred},
        // Asked for its frame before the window is mapped, fluxbox does not answer: the window
        // is moved once it is managed.
        Placement{"Fluxbox", kFluxbox, "1024x768x24", Expect::FrameCentred},
        Placement{"OpenboxSmallScreen", kOpenbox, "200x200x24", Expect::FrameCornerOnScreen},
        Placement{"NoWindowManager", {}, "1280x1024x24", Expect::AreaCentred},
        Placement{"NoWindowManagerSmallScreen", {}, "200x200x24", Expect::AreaCornerOnScreen}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// A restore shows the picture at once: from 10 ms after the window manager has made the window
// active and shown it again, no capture shows the form's colour, and the server paints it over no
// part of the window (it says so in an exposure, which a capture sees only before the program's
// next frame). openbox shows only the frame while it animates the restore, and the drawing area
// after.
struct Manager {
  const char* name;
  std::vector<std::string> command;
};

void PrintTo(const Manager& manager, std::ostream* out) { *out << manager.name; }

class RestoreTest : public ProgramSession, public testing::WithParamInterface<Manager> {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.windowManagerCommand = GetParam().command;
    OpenDisplay(options);
  }
};

constexpr int kRestores = 20;
constexpr auto kGrace = 10ms;
// Past the end of openbox's restore animation.
constexpr auto kWatched = 250ms;

std::string Milliseconds(Clock::duration time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) +
         " ms";
}

TEST_P(RestoreTest, ShowsThePictureAtOnce) {
  Window main = 0;
  STEP(main = StartDrawing());
  x_->SelectExposures(main);
  std::string flashes;
  int mapExposures = 0;
  for (int restore = 1; restore <= kRestores; ++restore) {
    STEP(Minimize(main));
    // Gone from the screen, as `xdotool windowminimize --sync` waits for.
    ASSERT_TRUE(PollUntil([&] { return !x_->Viewable(main); }, 5s, 1ms))
        << "the window manager did not unmap the window";
    ASSERT_TRUE(x_->ActivateAndWait(main, 5s)) << "the window did not become active again";
    const auto active = Clock::now();
    const ColourWatch watch =
        x_->WatchForColour(main, kFormColour, active + kGrace, active + kWatched);
    ASSERT_GT(watch.captures, 0) << "restore " << restore << ": no capture of the window";
    mapExposures += watch.exposuresBefore;
    if (watch.showing == 0 && watch.exposures.empty()) continue;
    flashes += "\n  restore " + std::to_string(restore) + ": " + std::to_string(watch.showing) +
               " of " + std::to_string(watch.captures) + " captures";
    if (watch.showing > 0)
      flashes += " (the first " + Milliseconds(watch.firstShown) + " in, up to " +
                 std::to_string(watch.mostPixels) + " pixels)";
    for (const auto exposure : watch.exposures)
      flashes += ", painted over " + Milliseconds(exposure) + " in";
  }
  // The control: the server paints the background of a window it maps again, and says so.
  EXPECT_GT(mapExposures, 0) << "no exposure of the window came as it was mapped again";
  EXPECT_TRUE(flashes.empty()) << "the form's colour showed " << Milliseconds(kGrace)
                               << " or more after the window was shown again:" << flashes;
  EXPECT_TRUE(program_->Running()) << Ended();
}

INSTANTIATE_TEST_SUITE_P(Program, RestoreTest,
                         testing::Values(Manager{"Openbox", kOpenbox},
                                         Manager{"Metacity", kMetacity},
                                         Manager{"Fluxbox", kFluxbox}),
                         [](const testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

// A window manager killed on the display leaves its properties on the root window, among them
// the id of its check window, which no longer exists. The program takes the display for one with
// no window manager: its drawing area centred, and it goes on running.
class EndedWindowManagerTest : public ProgramSession {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.windowManager = false;
    OpenDisplay(options);
  }
};

TEST_F(EndedWindowManagerTest, LeavesTheDisplayAsWithoutOne) {
  Launch launch;
  launch.argv = {"openbox", "--sm-disable"};
  // A home of its own, so that it writes nothing into the user's.
  const auto home = logs_.path() / "openbox-home";
  std::filesystem::create_directories(home);
  launch.setEnv = {"DISPLAY=" + display_->name(), "HOME=" + home.string()};
  std::string error;
  auto openbox = Process::Start(launch, error);
  if (!openbox) GTEST_SKIP() << "no openbox: " << error;
  ASSERT_TRUE(PollUntil([&] { return !x_->WindowManager().empty(); }, 10s))
      << "openbox did not start";
  openbox->Signal(SIGKILL);
  ASSERT_TRUE(openbox->WaitFor(5s));
  ASSERT_FALSE(x_->Longs(x_->root(), "_NET_SUPPORTING_WM_CHECK").empty())
      << "openbox left no check window behind";
  ASSERT_TRUE(x_->WindowManager().empty());

  STEP(Start(kProgram));
  std::optional<Window> main;
  const auto shown = [&] {
    return (main = x_->WindowOfProcess(program_->pid())) && x_->Viewable(*main);
  };
  PollUntil([&] { return shown() || !program_->Running(); }, 20s);
  ASSERT_TRUE(shown()) << "the main window did not show" << Ended();
  const auto screen = x_->RootGeometry(x_->root());
  const auto area = x_->RootGeometry(*main);
  ASSERT_TRUE(screen && area);
  EXPECT_EQ(area->x, (screen->width - kArea) / 2);
  EXPECT_EQ(area->y, (screen->height - kArea) / 2);
  EXPECT_TRUE(program_->Running()) << Ended();
}

}  // namespace
}  // namespace e2e
