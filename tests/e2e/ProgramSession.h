// What every end-to-end test of the program does around its checks: a display of its own with an
// X client on it, the program started there with its output kept, its window waited for, its
// message boxes dismissed and its end awaited; and a copy of the program in a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"
#include "XSession.h"

// Stops a test at a fatal failure or a skip inside a helper.
#define STEP(statement)                           \
  do {                                            \
    statement;                                    \
    if (HasFatalFailure() || IsSkipped()) return; \
  } while (false)

namespace e2e {

// What the program shows: a 300 × 300 drawing area, pure white with a pure red triangle whose
// corners lie on a circle of radius 100 around its middle, and a title that turns into the rate.
inline constexpr int kArea = 300;
inline constexpr std::uint32_t kRed = 0xFF0000;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;
// The form's colour, clBtnFace, RGB(212, 208, 200): what the window shows where nothing is drawn.
inline constexpr std::uint32_t kFormColour = 0xD4D0C8;
// 3·sqrt(3)/4·100², the inscribed equilateral triangle; a rasterized one covers within 1 % of
// it at any angle (13,078 pixels at angle 0).
inline constexpr double kTriangleArea = 12990.38;

// What part of a picture holds: the program's pure red, its pure white, and anything else.
struct Colours {
  long red = 0, white = 0, other = 0;
  std::uint32_t firstOther = 0;
};
// The colours in `area` of a capture.
Colours CountColours(const Picture& picture, const Rect& area);
// The colours of a whole raw capture: red and white are the screen's full red and full white.
Colours CountColours(const RawPicture& picture);
std::string Describe(const Colours& colours);
// A drawing area that shows the scene: the triangle, and nothing but pure red and pure white.
bool ShowsTheScene(const Colours& colours);

// "FPS = " and the rate as "%6.2f" gives it: two decimals in a field of at least six.
bool IsRateTitle(const std::string& title);
// The rate in such a title.
double RateOf(const std::string& title);

// What the program shows when its display goes under it: frames, or a message box.
enum class Showing { Frames, Box };
// The name of a test case for each: WhileDrawing, WhileABoxIsUp.
std::string ShowingName(const testing::TestParamInfo<Showing>& info);

// The program as built; every end-to-end test binary is compiled with its path.
inline const std::filesystem::path kProgram = E2E_PROGRAM;

// A copy of `program` alone in a fresh folder, where a test puts what it likes as its D3d8.dll.
class LoneProgram {
 public:
  explicit LoneProgram(const std::filesystem::path& program);
  std::filesystem::path path() const { return folder_.path() / "Project1"; }
  std::filesystem::path runtime() const { return folder_.path() / "D3d8.dll"; }

 private:
  TempDir folder_;
};

class ProgramSession : public testing::Test {
 protected:
  // The usual display: Xvfb with fonts, and openbox.
  void SetUp() override { OpenDisplay({}); }
  void TearDown() override;

  // A display made with `options` instead, for a test's SetUp; skips the test when there is none.
  void OpenDisplay(const DisplayOptions& options);

  std::filesystem::path ProgramLog() const { return logs_.path() / "program.log"; }

  // Starts `program` on the test's display, in the C locale unless `launch` sets LC_ALL;
  // `launch` may add environment and a folder.
  void Start(const std::filesystem::path& program, Launch launch = {});
  // The same for a command that runs the program, such as valgrind with its options.
  void StartCommand(std::vector<std::string> argv, Launch launch = {});

  // The program's window, once the window manager shows it; 0, and a fatal failure so that
  // STEP stops, when it does not show within `timeout`.
  Window WaitForMainWindow(Clock::duration timeout = 20s);
  // The window's title once it shows a rate, or the last one read when `timeout` has passed.
  std::string WaitForRateTitle(Window window, Clock::duration timeout = 15s);
  // The window's capture, as the server holds its pixels, once it shows the scene
  // (ShowsTheScene), polled for `timeout`; or the last one taken. Its colours in `colours`.
  std::optional<RawPicture> WaitForTheScene(Window window, Colours& colours,
                                            Clock::duration timeout = 5s);
  // Starts `program` as Start does and gives its window once it is shown and draws (a rate in
  // its title), followed from then on (XClient::Follow); 0 and a fatal failure otherwise.
  Window StartDrawing(const std::filesystem::path& program = kProgram, Launch launch = {});

  // The next `count` changes of a followed window's title; a fatal failure when they have not
  // come within `timeout`.
  std::vector<TitleChange> TitleChanges(Window window, int count, Clock::duration timeout = 10s);
  // How long to watch for a title change that must not come, after `control`, changes seen
  // while the program drew: a second, or five of the longest gaps between them if that is more.
  static Clock::duration QuietPeriod(const std::vector<TitleChange>& control);
  // Minimizes the window as a pager does, and waits until the window manager has (WM_STATE
  // iconic, _NET_WM_STATE hidden) and the program has read those changes: it answers a ping
  // sent after them. Whatever the program does from then on, it does minimized.
  void Minimize(Window window);

  // "; the program ended: ..." once it has, for failure messages.
  std::string Ended();

  void PressEscape(Window window);
  void ExpectEndsWithStatusZero(Clock::duration within);
  // The program's end once its `display` (X or Wayland, named as the program names it) has
  // gone, `logBefore` its output until then: within 5 s, with status 1 and not by a signal,
  // having written one line since, naming the display. `what` names it for failure messages.
  void ExpectEndsOnLostDisplay(const std::string& logBefore, const std::string& display,
                               const std::string& what);

  // Closes the box with Return, trying again when the key did not reach it, and waits until the
  // program has its box back.
  bool CloseWithReturn(Window box, const std::string& title);
  void WaitUntilBoxReturned();

  // The reports of a program whose Direct3D set-up fails (no runtime beside it, say), closed as
  // a user closes them: the "InitD3D" and "InitPoint" boxes, each before the window shows, then
  // the window once it is shown, the "Render" box coming up over it. Gives the window; 0 and a
  // fatal failure, or a skip, otherwise.
  Window DismissReportsBeforeTheWindow();
  // The same, and then the "Render" box too.
  Window DismissStartupReports();

  // Waits for the message box titled `title`, checks that the main window is not shown yet
  // when `beforeMainWindow`, and closes the box with Return. Skips the test when the report
  // went to stderr instead: message boxes need fonts this display may lack.
  void DismissBox(const std::string& title, bool beforeMainWindow = false);

  TempDir logs_;  // first: it goes last, after every process has ended
  std::optional<VirtualDisplay> display_;
  std::optional<XClient> x_;
  std::optional<Process> program_;
};

}  // namespace e2e
