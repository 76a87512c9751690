/*
 * Runs the program under test on a virtual display of its own and checks what it shows. SetUp
 * opens the display and an X client, and Start launches the program with its output going to a log
 * in the test's folder. Each helper polls the X client for the program's window, title, pixels or
 * message boxes until a timeout, and reports through gtest. Helpers that run several steps wrap
 * them in a lambda: the return in STEP or a failed ASSERT leaves only the lambda, and the helper
 * then gives 0. TearDown stops the program and prints its log when the test failed. Free functions
 * classify titles and count pixel colours.
 */
#include "ProgramSession.h"

#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <utility>

#include "support/Lines.h"

namespace e2e {

bool IsRateTitle(const std::string& title) {
  // Matches "FPS = ", then at least three spaces or digits, a point and two digits. For example,
  // "%6.2f" turns 59.94 into " 59.94", so the title is "FPS =  59.94".
  static const std::regex rate(R"(^FPS = [ 0-9]{3,}\.[0-9]{2}$)");
  return std::regex_match(title, rate);
}

double RateOf(const std::string& title) {
  // Skips the six characters of "FPS = "; strtod skips the padding spaces, so "FPS =  59.94" gives
  // 59.94. A title of six characters or fewer gives 0.
  return title.size() > 6 ? std::strtod(title.c_str() + 6, nullptr) : 0;
}

std::string ShowingName(const testing::TestParamInfo<Showing>& info) {
  return info.param == Showing::Frames ? "WhileDrawing" : "WhileABoxIsUp";
}

namespace {

// Assumes `area` lies inside a picture stored row by row, `width` pixels to a row.
Colours CountPixels(const std::vector<std::uint32_t>& pixels, int width, const Rect& area,
                    std::uint32_t red, std::uint32_t white) {
  Colours colours;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const std::uint32_t pixel =
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)];
      if (pixel == red) {
        ++colours.red;
      } else if (pixel == white) {
        ++colours.white;
      } else if (colours.other++ == 0) {
        colours.firstOther = pixel;
      }
    }
  }
  return colours;
}

}  // namespace

Colours CountColours(const Picture& picture, const Rect& area) {
  return CountPixels(picture.pixels, picture.width, area, kRed, kWhite);
}

Colours CountColours(const RawPicture& picture) {
  // Here white is all three channel masks together and red is the red mask alone, so the counts
  // hold for any channel layout of the capture.
  return CountPixels(picture.pixels, picture.width, {0, 0, picture.width, picture.height},
                     picture.redMask, picture.redMask | picture.greenMask | picture.blueMask);
}

std::string Describe(const Colours& c) {
  char first[16];
  std::snprintf(first, sizeof first, "0x%06X", c.firstOther);
  return std::to_string(c.red) + " red, " + std::to_string(c.white) + " white, " +
         std::to_string(c.other) + " other" +
         (c.other ? std::string(" (first ") + first + ")" : "");
}

bool ShowsTheScene(const Colours& c) {
  // One per cent of 12,990.38 is 129.9, so 12,861 to 13,120 red pixels pass. In addition, all
  // 90,000 pixels must be either red or white.
  return std::abs(static_cast<double>(c.red) - kTriangleArea) <= 0.01 * kTriangleArea &&
         c.other == 0 && c.red + c.white == long{kArea} * kArea;
}

namespace fs = std::filesystem;

LoneProgram::LoneProgram(const fs::path& program) {
  // The folder is fresh, so copy_file finds no file there. The owner permissions are added so that
  // the copy can be run.
  fs::copy_file(program, path());
  fs::permissions(path(), fs::perms::owner_all, fs::perm_options::add);
}

void ProgramSession::OpenDisplay(const DisplayOptions& options) {
  display_.emplace(logs_.path(), options);
  // GTEST_SKIP returns from OpenDisplay, so the later steps do not run on a missing display.
  if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->error();
  x_ = XClient::Connect(display_->name());
  if (!x_) GTEST_SKIP() << "cannot connect to " << display_->name();
  if (!x_->HasXTest()) GTEST_SKIP() << "the X server has no XTEST extension";
}

void ProgramSession::TearDown() {
  // program_ is empty when Start failed or was never called.
  if (program_) program_->Stop();
  if (HasFailure())
    std::cout << "--- program output ---\n" << ReadFile(ProgramLog()) << "--- end ---\n";
}

void ProgramSession::Start(const fs::path& program, Launch launch) {
  StartCommand({program.string()}, std::move(launch));
}

void ProgramSession::StartCommand(std::vector<std::string> argv, Launch launch) {
  launch.argv = std::move(argv);
  // The tests read the rate with a decimal point; the program writes it in the locale it is
  // given, so it gets the C locale unless a test asks for another.
  const bool localeGiven =
      std::any_of(launch.setEnv.begin(), launch.setEnv.end(),
                  [](const std::string& e) { return e.rfind("LC_ALL=", 0) == 0; });
  if (!localeGiven) launch.setEnv.push_back("LC_ALL=C");
  // This needs display_, so OpenDisplay must have succeeded first.
  launch.setEnv.push_back("DISPLAY=" + display_->name());
  launch.unsetEnv.push_back("SDL_VIDEODRIVER");
  launch.output = ProgramLog();
  std::string error;
  program_ = Process::Start(launch, error);
  ASSERT_TRUE(program_) << error;
}

Window ProgramSession::WaitForMainWindow(Clock::duration timeout) {
  std::optional<Window> window;
  const bool shown = PollUntil(
      [&] {
        window = x_->WindowOfProcess(program_->pid());
        // The poll also ends when the program ends, so a crash does not wait out the whole
        // timeout; the check below tells the two cases apart.
        return (window && x_->Viewable(*window) && x_->WmState(*window) == kNormal) ||
               !program_->Running();
      },
      timeout);
  if (!shown || !window || !program_->Running()) {
    // FAIL can only be used in a function that returns void, so it runs in a lambda; this function
    // then returns 0 itself.
    [] { FAIL() << "the main window did not show"; }();  // fatal, so that STEP stops
    return 0;
  }
  return *window;
}

std::string ProgramSession::WaitForRateTitle(Window window, Clock::duration timeout) {
  std::string title;
  // The title is assigned on every poll, so after a timeout the last title read is returned.
  PollUntil([&] { return IsRateTitle(title = x_->Title(window)) || !program_->Running(); },
            timeout);
  return title;
}

std::optional<RawPicture> ProgramSession::WaitForTheScene(Window window, Colours& colours,
                                                          Clock::duration timeout) {
  std::optional<RawPicture> picture;
  PollUntil(
      [&] {
        // A failed capture counts as not yet. colours keeps the counts from the last capture that
        // succeeded.
        if (!(picture = x_->CaptureRaw(window))) return false;
        colours = CountColours(*picture);
        return ShowsTheScene(colours);
      },
      timeout);
  return picture;
}

Window ProgramSession::StartDrawing(const fs::path& program, Launch launch) {
  Window main = 0;
  [&] {
    STEP(Start(program, std::move(launch)));
    STEP(main = WaitForMainWindow());
    x_->Follow(main);
    const std::string title = WaitForRateTitle(main);
    ASSERT_TRUE(IsRateTitle(title))
        << "the program does not draw: its title is \"" << title << "\"" << Ended();
  }();
  return HasFatalFailure() ? 0 : main;
}

std::vector<TitleChange> ProgramSession::TitleChanges(Window window, int count,
                                                      Clock::duration timeout) {
  std::vector<TitleChange> changes;
  const auto deadline = Clock::now() + timeout;
  while (static_cast<int>(changes.size()) < count) {
    // Once the deadline has passed the wait is clamped to zero, never a negative duration.
    auto change =
        x_->NextTitleChange(window, std::max<Clock::duration>(deadline - Clock::now(), 0s));
    if (!change) {
      [&] {
        FAIL() << "the title changed " << changes.size() << " times within "
               << std::chrono::duration<double>(timeout).count() << " s, not " << count << Ended();
      }();
      break;
    }
    changes.push_back(std::move(*change));
  }
  return changes;
}

Clock::duration ProgramSession::QuietPeriod(const std::vector<TitleChange>& control) {
  // The gaps are in the units of TitleChange::time and are treated as milliseconds. Gaps of 100
  // and 300 give 1500 ms. Gaps under 200, or fewer than two changes, give the one-second floor.
  unsigned long longest = 0;
  for (std::size_t i = 1; i < control.size(); ++i)
    longest = std::max(longest, control[i].time - control[i - 1].time);
  return std::max<Clock::duration>(1s, 5 * std::chrono::milliseconds(longest));
}

void ProgramSession::Minimize(Window window) {
  x_->Iconify(window);
  ASSERT_TRUE(PollUntil(
      [&] {
        return x_->WmState(window) == kIconic && x_->HasNetWmState(window, "_NET_WM_STATE_HIDDEN");
      },
      5s))
      << "the window manager did not iconify the window";
  ASSERT_TRUE(x_->Ping(window, 5s)) << "the program did not answer a ping" << Ended();
}

std::string ProgramSession::Ended() {
  // Running is false once the program has ended; WaitFor(0s) then reaps it at once, or gives its
  // status if it was already reaped.
  if (program_->Running()) return "";
  const auto status = program_->WaitFor(0s);
  return "; the program ended: " + (status ? DescribeStatus(*status) : "status unknown");
}

void ProgramSession::PressEscape(Window window) {
  ASSERT_TRUE(x_->Focus(window, 5s)) << "cannot give the main window the input focus";
  x_->TapKey(XK_Escape);
}

void ProgramSession::ExpectEndsWithStatusZero(Clock::duration within) {
  const auto status = program_->WaitFor(within);
  ASSERT_TRUE(status) << "the program still runs";
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
}

void ProgramSession::ExpectEndsOnLostDisplay(const std::string& logBefore,
                                             const std::string& display, const std::string& what) {
  const auto status = program_->WaitFor(5s);
  ASSERT_TRUE(status) << "the program still runs 5 s after its " << what << " went";
  EXPECT_FALSE(WIFSIGNALED(*status)) << DescribeStatus(*status);
  EXPECT_TRUE(ExitedWith(*status, 1)) << DescribeStatus(*status);
  // Only what was written after `logBefore` is split into lines, which assumes the log only grew
  // since then.
  const auto lines = test_support::Lines(ReadFile(ProgramLog()).substr(logBefore.size()));
  ASSERT_EQ(lines.size(), 1u) << "written after the " << what << " went:\n"
                              << ReadFile(ProgramLog());
  EXPECT_EQ(lines[0], "Project1: lost the connection to display \"" + display + "\"");
}

bool ProgramSession::CloseWithReturn(Window box, const std::string& title) {
  // Up to three tries; a try in which the box did not get the focus counts too.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!x_->Focus(box, 3s)) continue;
    x_->TapKey(XK_Return);
    if (PollUntil([&] { return !x_->ViewableNamed(title); }, 3s)) {
      WaitUntilBoxReturned();
      return true;
    }
  }
  return false;
}

void ProgramSession::WaitUntilBoxReturned() {
  // The program drops what reached its window during a box just before the box goes, so what is
  // sent once the box is gone is kept. Waiting for the program to answer a ping makes sure it
  // reads its events again before the test goes on. Unless it goes on to its next box first,
  // whose loop answers nothing until that one has gone too.
  const auto inBox = [&] {
    return x_->ViewableNamed("InitD3D") || x_->ViewableNamed("InitPoint") ||
           x_->ViewableNamed("Render");
  };
  const auto main = x_->WindowOfProcess(program_->pid());
  // Without a main window there is nothing to ping.
  if (!main) return;
  const long ping = x_->SendPing(*main);
  const auto deadline = Clock::now() + 5s;
  // The pong is awaited in 20 ms slices so that a new box or the program's end can be noticed
  // between them.
  while (!x_->WaitForPong(*main, ping, 20ms)) {
    if (inBox() || !program_->Running()) return;
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the program did not answer a ping after its box";
      return;
    }
  }
}

Window ProgramSession::DismissReportsBeforeTheWindow() {
  Window main = 0;
  [&] {
    STEP(DismissBox("InitD3D", true));
    STEP(DismissBox("InitPoint", true));
    STEP(main = WaitForMainWindow());
  }();
  // A skip inside the lambda also gives 0, so the caller does not go on with a window it does not
  // have.
  return HasFatalFailure() || IsSkipped() ? 0 : main;
}

Window ProgramSession::DismissStartupReports() {
  Window main = 0;
  [&] {
    STEP(main = DismissReportsBeforeTheWindow());
    STEP(DismissBox("Render"));
  }();
  return HasFatalFailure() || IsSkipped() ? 0 : main;
}

void ProgramSession::DismissBox(const std::string& title, bool beforeMainWindow) {
  std::optional<Window> box;
  // The poll gives up early if the program ends, leaving box empty.
  PollUntil([&] { return (box = x_->ViewableNamed(title)) || !program_->Running(); }, 20s);
  if (!box) {
    // "title: " in the log is taken to mean that the report was written to stderr, not shown as a
    // box.
    if (ReadFile(ProgramLog()).find(title + ": ") != std::string::npos)
      GTEST_SKIP() << "the \"" << title << "\" report went to stderr: message boxes need the "
                   << "X core fonts (Debian: xfonts-base)";
    // FAIL returns from DismissBox, so *box below is only reached with a box.
    FAIL() << "no \"" << title << "\" box appeared" << Ended();
  }
  if (beforeMainWindow) {
    const auto main = x_->WindowOfProcess(program_->pid());
    EXPECT_FALSE(main && x_->Viewable(*main))
        << "the main window was shown before the \"" << title << "\" box";
  }
  ASSERT_TRUE(CloseWithReturn(*box, title))
      << "the \"" << title << "\" box did not close on Return";
}

}  // namespace e2e
