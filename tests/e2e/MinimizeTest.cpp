// The program under requests a window manager passes on: a maximize asked for while the window
// is minimized leaves it iconic, and so leaves the program paused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

class MinimizeTest : public ProgramSession {};

TEST_F(MinimizeTest, AMaximizeAskedForWhileMinimizedDoesNotResumeDrawing) {
  Window main = 0;
  STEP(main = StartDrawing());
  // The control: while the program draws, this test sees its title change.
  std::vector<TitleChange> control;
  STEP(control = TitleChanges(main, 3));
  STEP(Minimize(main));

  x_->RequestMaximize(main);
  ASSERT_TRUE(PollUntil(
      [&] {
        return x_->HasNetWmState(main, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               x_->HasNetWmState(main, "_NET_WM_STATE_MAXIMIZED_HORZ");
      },
      5s))
      << "openbox did not maximize the minimized window";
  // The program has read the maximized state by its answer.
  ASSERT_TRUE(x_->Ping(main, 5s)) << "the program did not answer a ping" << Ended();
  const auto change = x_->NextTitleChange(main, QuietPeriod(control));
  ASSERT_EQ(x_->WmState(main), kIconic) << "openbox no longer keeps the window iconic";
  EXPECT_FALSE(change) << "drawing resumed while iconic: the title became \"" << change->title
                       << "\"";

  // Leaving the minimized state for real, maximized now, resumes it.
  x_->Activate(main);
  EXPECT_TRUE(x_->NextTitleChange(main, 5s)) << "no new rate within 5 s of activation";
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

}  // namespace
}  // namespace e2e
