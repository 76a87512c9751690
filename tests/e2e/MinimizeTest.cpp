// The program under requests a window manager passes on: a maximize asked for while the window
// is minimized leaves it iconic, and so leaves the program paused.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

class MinimizeTest : public ProgramSession {};

TEST_F(MinimizeTest, AMaximizeAskedForWhileMinimizedDoesNotResumeDrawing) {
  STEP(Start(kProgram));
  const Window main = WaitForMainWindow();
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(PollUntil([&] { return x_->Title(main).rfind("FPS = ", 0) == 0; }, 15s))
      << "the program does not draw";
  x_->Iconify(main);
  ASSERT_TRUE(PollUntil([&] { return x_->WmState(main) == kIconic; }, 5s))
      << "openbox did not iconify the window";
  std::this_thread::sleep_for(300ms);

  x_->RequestMaximize(main);
  std::this_thread::sleep_for(300ms);
  const std::string paused = x_->Title(main);
  const bool changed = PollUntil([&] { return x_->Title(main) != paused; }, 1s, 10ms);
  ASSERT_EQ(x_->WmState(main), kIconic) << "openbox no longer keeps the window iconic";
  EXPECT_FALSE(changed) << "drawing resumed while iconic: \"" << paused << "\" became \""
                        << x_->Title(main) << "\"";

  // Leaving the minimized state for real, maximized now, resumes it.
  x_->Activate(main);
  EXPECT_TRUE(PollUntil([&] { return x_->Title(main) != paused; }, 2s, 5ms))
      << "no new rate within two seconds of activation";
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

}  // namespace
}  // namespace e2e
