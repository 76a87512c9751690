// The program while its X server is stopped (SIGSTOP), as a server that answers nothing: SIGTERM
// still ends it at once, whether the server stops while it draws, at one of its first waits on
// the server or in the middle of a core put; and a server that goes on after a pause finds it
// paused as for a minimize, its first rate afterwards counting the pause.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

// SIGTERM to `program`, whose server is stopped (at `where`): it ends within 2 s, status 0.
void ExpectSigtermEndsIt(Process& program, const std::string& where) {
  const auto sent = Clock::now();
  program.Signal(SIGTERM);
  const auto status = program.WaitFor(2s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(status) << "the program still runs 2 s after SIGTERM with its server stopped";
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
  std::printf("SIGTERM to exit, server stopped%s: %lld ms\n", where.c_str(),
              static_cast<long long>(took.count()));
}

class StalledServerTest : public ProgramSession,
                          public testing::WithParamInterface<Clock::duration> {};

TEST_P(StalledServerTest, SigtermEndsTheProgramWhileTheServerIsStopped) {
  STEP(StartDrawing());
  StoppedProcess stopped(display_->server());
  std::this_thread::sleep_for(GetParam());
  ExpectSigtermEndsIt(*program_, "");
}

// At once, within the runtime's first wait; and once the program has counted the stall.
INSTANTIATE_TEST_SUITE_P(Stopped, StalledServerTest, testing::Values(Clock::duration{0}, 1s),
                         [](const testing::TestParamInfo<Clock::duration>& info) {
                           return info.param == Clock::duration{0} ? "AtOnce" : "AfterASecond";
                         });

// Whether process `pid` is stopped, by its state in /proc.
bool IsStopped(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* end = read ? std::strrchr(line, ')') : nullptr;
  return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

// Frames as core puts (a server in another IPC namespace, over TCP), each far longer than the
// sockets hold: a server that stops reading in the middle of one still lets SIGTERM end the
// program.
class StalledCorePutsTest : public ProgramSession {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.launcher = {"unshare", "--ipc"};
    options.overTcp = true;
    // Open to every client: the window manager and the test's client have no cookie. A screen
    // where a frame outgrows what the sockets on both sides hold.
    options.xvfbArguments = {"-ac", "-screen", "0", "3000x2000x24"};
    OpenDisplay(options);
  }
};

TEST_F(StalledCorePutsTest, SigtermEndsTheProgramWhileTheServerIsStopped) {
  const pid_t server = display_->server();
  Launch launch;
  launch.setEnv = {std::string("LD_PRELOAD=") + E2E_SERVER_STOP, "PROJECT1_STOP_AT=wideput",
                   "PROJECT1_STOP_SERVER=" + std::to_string(server)};
  Window main = 0;
  STEP(main = StartDrawing(kProgram, launch));
  // A drawing area of about the screen: some 24 MB a frame. The server stops at its first put.
  x_->Resize(main, 2990, 1990);
  const bool stoppedThere = PollUntil([&] { return IsStopped(server); }, 10s);
  StoppedProcess stopped(server);
  ASSERT_TRUE(stoppedThere) << "no put of the wide frame" << Ended();
  std::this_thread::sleep_for(500ms);
  ExpectSigtermEndsIt(*program_, " at a core put");
}

// The moment the server stops, from inside the program (tests/fixtures/ServerStop.cpp).
struct StopMoment {
  const char* name;
  const char* at;  // PROJECT1_STOP_AT
};

void PrintTo(const StopMoment& moment, std::ostream* out) { *out << moment.name; }

class StalledAtAWaitTest : public ProgramSession, public testing::WithParamInterface<StopMoment> {
 protected:
  // Starts the program with the server to be stopped at the moment, and waits until it is.
  void StartUntilStopped(std::optional<StoppedProcess>& stopped) {
    const pid_t server = display_->server();
    Launch launch;
    launch.setEnv = {std::string("LD_PRELOAD=") + E2E_SERVER_STOP,
                     std::string("PROJECT1_STOP_AT=") + GetParam().at,
                     "PROJECT1_STOP_SERVER=" + std::to_string(server)};
    STEP(Start(kProgram, launch));
    const bool stoppedThere = PollUntil([&] { return IsStopped(server); }, 20s);
    stopped.emplace(server);  // continued in every way out
    ASSERT_TRUE(stoppedThere) << "the program never came to the wait" << Ended();
    // Well inside the wait, past any the program ends by itself.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program_->Running()) << Ended();
  }
};

TEST_P(StalledAtAWaitTest, SigtermEndsTheProgram) {
  std::optional<StoppedProcess> stopped;
  STEP(StartUntilStopped(stopped));
  ExpectSigtermEndsIt(*program_, std::string(" at ") + GetParam().name);
}

TEST_P(StalledAtAWaitTest, DrawingBeginsOnceTheServerGoesOn) {
  std::optional<StoppedProcess> stopped;
  STEP(StartUntilStopped(stopped));
  std::this_thread::sleep_for(1s);
  stopped->Continue();
  Window main = 0;
  STEP(main = WaitForMainWindow());
  const std::string title = WaitForRateTitle(main);
  ASSERT_TRUE(IsRateTitle(title)) << "no rate after the server went on: " << title << Ended();
  Colours colours;
  EXPECT_TRUE(WaitForTheScene(main, colours)) << Describe(colours);
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

INSTANTIATE_TEST_SUITE_P(Stopped, StalledAtAWaitTest,
                         testing::Values(StopMoment{"TheRuntimesConnection", "connect"},
                                         StopMoment{"TheSharedMemoryQuery", "shm"},
                                         StopMoment{"TheFirstPropertyRead", "property"}),
                         [](const testing::TestParamInfo<StopMoment>& info) {
                           return std::string(info.param.name);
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
