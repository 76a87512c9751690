#include "ProgramSession.h"

#include <X11/keysym.h>

#include <algorithm>
#include <iostream>
#include <regex>
#include <thread>
#include <utility>

namespace e2e {

bool IsRateTitle(const std::string& title) {
  static const std::regex rate(R"(^FPS = [ 0-9]{3,}\.[0-9]{2}$)");
  return std::regex_match(title, rate);
}

namespace fs = std::filesystem;

LoneProgram::LoneProgram(const fs::path& program) {
  fs::copy_file(program, path());
  fs::permissions(path(), fs::perms::owner_all, fs::perm_options::add);
}

void ProgramSession::OpenDisplay(const DisplayOptions& options) {
  display_.emplace(logs_.path(), options);
  if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->error();
  x_ = XClient::Connect(display_->name());
  if (!x_) GTEST_SKIP() << "cannot connect to " << display_->name();
  if (!x_->HasXTest()) GTEST_SKIP() << "the X server has no XTEST extension";
}

void ProgramSession::TearDown() {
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
        return (window && x_->Viewable(*window) && x_->WmState(*window) == kNormal) ||
               !program_->Running();
      },
      timeout);
  if (!shown || !window || !program_->Running()) {
    [] { FAIL() << "the main window did not show"; }();  // fatal, so that STEP stops
    return 0;
  }
  return *window;
}

std::string ProgramSession::Ended() {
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

bool ProgramSession::CloseWithReturn(Window box, const std::string& title) {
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
  // The box's window goes a moment before its process, and the program drops what reached its
  // window until it has its box back: keys sent in between would count as sent during the box.
  const std::string children = "/proc/" + std::to_string(program_->pid()) + "/task/" +
                               std::to_string(program_->pid()) + "/children";
  PollUntil([&] { return ReadFile(children).find_first_of("0123456789") == std::string::npos; }, 3s,
            5ms);
  std::this_thread::sleep_for(50ms);
}

void ProgramSession::DismissBox(const std::string& title, bool beforeMainWindow) {
  std::optional<Window> box;
  PollUntil([&] { return (box = x_->ViewableNamed(title)) || !program_->Running(); }, 20s);
  if (!box) {
    if (ReadFile(ProgramLog()).find(title + ": ") != std::string::npos)
      GTEST_SKIP() << "the \"" << title << "\" report went to stderr: message boxes need the "
                   << "X core fonts (Debian: xfonts-base)";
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
