// The program where its display goes away under it: one line on stderr naming the display,
// status 1, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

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

  ExpectEndsOnLostDisplay(before, display_->name(), "display");
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayLossTest, testing::Values(Showing::Frames, Showing::Box),
                         ShowingName);

}  // namespace
}  // namespace e2e
