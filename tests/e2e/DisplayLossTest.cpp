// The program where its display goes away under it, and where no display driver is named at
// all: one line on stderr naming the display, status 1, never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

enum class Showing { Frames, Box };

class DisplayLossTest : public ProgramSession, public testing::WithParamInterface<Showing> {};

// Killing the X server under the program, while it draws or while it shows a box.
TEST_P(DisplayLossTest, EndsWithStatusOneAndOneLineNamingTheDisplay) {
  const LoneProgram lone(kProgram);
  if (GetParam() == Showing::Frames) {
    STEP(StartDrawing());
  } else {
    STEP(Start(lone.path()));
    ASSERT_TRUE(
        PollUntil([&] { return x_->ViewableNamed("InitD3D") || !program_->Running(); }, 20s))
        << "no \"InitD3D\" box" << Ended();
  }
  const std::string before = ReadFile(ProgramLog());
  x_.reset();  // this test's own connection would end the test process
  display_->KillServer();

  const auto status = program_->WaitFor(5s);
  ASSERT_TRUE(status) << "the program still runs 5 s after its display went";
  EXPECT_FALSE(WIFSIGNALED(*status)) << DescribeStatus(*status);
  EXPECT_TRUE(ExitedWith(*status, 1)) << DescribeStatus(*status);
  const auto lines = Lines(ReadFile(ProgramLog()).substr(before.size()));
  ASSERT_EQ(lines.size(), 1u) << "written after the display went:\n" << ReadFile(ProgramLog());
  EXPECT_EQ(lines[0], "Project1: lost the connection to display \"" + display_->name() + "\"");
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayLossTest, testing::Values(Showing::Frames, Showing::Box),
                         [](const testing::TestParamInfo<Showing>& info) {
                           return std::string(info.param == Showing::Frames ? "WhileDrawing"
                                                                            : "WhileABoxIsUp");
                         });

// SDL_VIDEODRIVER set to nothing names no driver: without a display, the program says so and
// ends, instead of running on a driver that shows nothing.
TEST(VideoDriverTest, EmptyIsTakenAsUnset) {
  const TempDir logs;
  Launch launch;
  launch.argv = {kProgram.string()};
  launch.setEnv = {"SDL_VIDEODRIVER="};
  launch.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  launch.output = logs.path() / "program.log";
  std::string error;
  auto program = Process::Start(launch, error);
  ASSERT_TRUE(program) << error;
  const auto status = program->WaitFor(5s);
  ASSERT_TRUE(status) << "the program still runs after 5 s";
  EXPECT_TRUE(ExitedWith(*status, 1)) << DescribeStatus(*status);
  const auto lines = Lines(ReadFile(launch.output));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(launch.output);
  EXPECT_EQ(lines[0].rfind("Project1: cannot open display (DISPLAY is not set)", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace e2e
