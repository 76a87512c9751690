// The program where its display goes away under it: one line on stderr naming the display,
// status 1, never a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"
#include "support/Lines.h"

namespace e2e {
namespace {

using test_support::Lines;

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

}  // namespace
}  // namespace e2e
