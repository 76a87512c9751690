// The program while its X server is stopped (SIGSTOP), as a server that answers nothing: SIGTERM
// still ends it at once, and a server that goes on after a pause finds it paused as for a
// minimize, its first rate afterwards counting the pause.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

class StalledServerTest : public ProgramSession,
                          public testing::WithParamInterface<Clock::duration> {};

TEST_P(StalledServerTest, SigtermEndsTheProgramWhileTheServerIsStopped) {
  STEP(StartDrawing());
  StoppedProcess stopped(display_->server());
  std::this_thread::sleep_for(GetParam());
  const auto sent = Clock::now();
  program_->Signal(SIGTERM);
  const auto status = program_->WaitFor(2s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(status) << "the program still runs 2 s after SIGTERM with its server stopped";
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
  std::printf("SIGTERM to exit, server stopped: %lld ms\n", static_cast<long long>(took.count()));
}

// At once, within the runtime's first wait; and once the program has counted the stall.
INSTANTIATE_TEST_SUITE_P(Stopped, StalledServerTest, testing::Values(Clock::duration{0}, 1s),
                         [](const testing::TestParamInfo<Clock::duration>& info) {
                           return info.param == Clock::duration{0} ? "AtOnce" : "AfterASecond";
                         });

class StalledServerResumeTest : public ProgramSession {};

TEST_F(StalledServerResumeTest, APauseCountsAsAMinimizeAndDrawingResumes) {
  Window main = 0;
  STEP(main = StartDrawing());
  std::vector<TitleChange> control;
  STEP(control = TitleChanges(main, 5));
  double slowest = RateOf(control.front().title);
  for (const TitleChange& change : control) slowest = std::min(slowest, RateOf(change.title));
  {
    StoppedProcess stopped(display_->server());
    std::this_thread::sleep_for(3s);
  }
  // The change whose period spans the pause, by the server's clock, and some after it.
  std::vector<TitleChange> after;
  STEP(after = TitleChanges(main, 8, 15s));
  unsigned long previous = control.back().time;
  const TitleChange* spanning = nullptr;
  for (const TitleChange& change : after) {
    if (change.time - previous >= 2500 && !spanning) spanning = &change;
    previous = change.time;
  }
  ASSERT_TRUE(spanning) << "no rate over a period that spans the 3 s pause";
  ASSERT_TRUE(IsRateTitle(spanning->title)) << spanning->title;
  // Frames went on being counted through the pause where this rate is not far below the
  // slowest one while drawing.
  EXPECT_LT(RateOf(spanning->title), slowest / 5)
      << "the first rate after the pause (" << spanning->title << ") does not count it; slowest "
      << "before: " << slowest;
  EXPECT_TRUE(IsRateTitle(after.back().title));
  EXPECT_GT(RateOf(after.back().title), slowest / 5) << "drawing did not resume at its rate";
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

}  // namespace
}  // namespace e2e
