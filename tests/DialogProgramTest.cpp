// A dialog program waited for as a modal box (zenity on Wayland), with stand-ins from the shell:
// it is waited for until it ends, SIGTERM and SIGINT end it by its pid within a second, a
// program that is not installed shows no box, and the signal handlers the program had are back
// afterwards, an ignored signal still ignored; the display connection's hang-up ends it too.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "platform/windowsystem/program/Modal.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct DialogCase {
  const char* name;
  std::vector<std::string> argv;
  bool shown;
  int signal;
  Clock::duration within;
};

void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

class DialogProgramTest : public testing::TestWithParam<DialogCase> {};

volatile sig_atomic_t programHandlerRan = 0;
void ProgramHandler(int) { programHandlerRan = 1; }

TEST_P(DialogProgramTest, IsWaitedForAndEndedOnASignal) {
  const DialogCase& c = GetParam();
  // The program's own handlers, as SDL installs them.
  struct sigaction mine {
  }, before[2];
  mine.sa_handler = ProgramHandler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &mine, &before[0]), 0);
  ASSERT_EQ(sigaction(SIGINT, &mine, &before[1]), 0);
  programHandlerRan = 0;

  const auto start = Clock::now();
  windowsystem::BoxResult result;
  {
    windowsystem::SignalCatcher signals;
    result = windowsystem::RunDialogProgram(c.argv, signals);
  }
  const auto took = Clock::now() - start;
  EXPECT_EQ(result.shown, c.shown);
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_LT(took, c.within) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
  EXPECT_EQ(programHandlerRan, 0) << "the signal reached the program's handler during the box";
  // Reaped: no child of this process is left, running or not.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  struct sigaction after {};
  for (int sig : {SIGTERM, SIGINT}) {
    ASSERT_EQ(sigaction(sig, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &ProgramHandler) << "signal " << sig;
  }
  sigaction(SIGTERM, &before[0], nullptr);
  sigaction(SIGINT, &before[1], nullptr);
}

// $PPID is this test process, which the stand-in signals as a user would the program.
INSTANTIATE_TEST_SUITE_P(
    Box, DialogProgramTest,
    testing::Values(
        DialogCase{"EndsByItself", {"sh", "-c", "exit 1"}, true, 0, 5s},
        DialogCase{"NotInstalled", {"project1-no-such-dialog-program"}, false, 0, 5s},
        DialogCase{"Sigterm", {"sh", "-c", "kill -TERM $PPID; exec sleep 30"}, true, SIGTERM, 1s},
        DialogCase{"Sigint", {"sh", "-c", "kill -INT $PPID; exec sleep 30"}, true, SIGINT, 1s},
        // One that does not answer SIGTERM is killed after a second.
        DialogCase{"IgnoresSigterm",
                   {"sh", "-c", "trap '' TERM; kill -TERM $PPID; exec sleep 30"},
                   true,
                   SIGTERM,
                   3s}),
    [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// A signal the program was started with ignored (as a shell's `&` does with SIGINT) is not
// caught during the box either, and stays ignored. The dialog's own end shows it was up.
TEST(DialogProgram, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore {
  }, before{}, after{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &before), 0);
  windowsystem::BoxResult result;
  {
    windowsystem::SignalCatcher signals;
    result = windowsystem::RunDialogProgram({"sh", "-c", "kill -INT $PPID; sleep 0.2"}, signals);
  }
  EXPECT_TRUE(result.shown);
  EXPECT_EQ(result.signal, 0);
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGINT, &before, nullptr);
}

// The display connection watched during the box: what arrives on it is left there for its reader
// and the box goes on; its hang-up ends the box (the dialog program ended by its pid) at once.
TEST(DialogProgram, EndsWhenTheConnectionHangsUpOnly) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const char byte = 'e';
  ASSERT_EQ(write(ends[1], &byte, 1), 1);
  auto start = Clock::now();
  windowsystem::BoxResult result;
  {
    windowsystem::SignalCatcher signals;
    result = windowsystem::RunDialogProgram({"sh", "-c", "sleep 0.3"}, signals, ends[0]);
  }
  EXPECT_TRUE(result.shown);
  EXPECT_GE(Clock::now() - start, 300ms) << "the box ended on what arrived";
  char got = 0;
  EXPECT_EQ(recv(ends[0], &got, 1, MSG_DONTWAIT), 1) << "what arrived was taken";

  close(ends[1]);
  start = Clock::now();
  {
    windowsystem::SignalCatcher signals;
    result = windowsystem::RunDialogProgram({"sleep", "30"}, signals, ends[0]);
  }
  EXPECT_TRUE(result.shown);
  EXPECT_EQ(result.signal, 0);
  EXPECT_LT(Clock::now() - start, 1s) << "the box did not end on the hang-up";
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the dialog program was not reaped";
  EXPECT_EQ(errno, ECHILD);
  close(ends[0]);
}

}  // namespace
