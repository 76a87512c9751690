// The program on desktops other than the usual 24-bit X screen: X screens of other depths, where
// it draws the same pure red on pure white or says in one line that the depth is not supported,
// and Wayland without any X server for the program, under weston and under sway.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "Sway.h"
#include "Weston.h"
#include "XSession.h"
#include "support/CoverageOracle.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// --- X screens of other depths -----------------------------------------------------------------

DisplayOptions ScreenOfDepth(int bits) {
  DisplayOptions options;
  options.depth = bits;
  return options;
}

class DepthTest : public ProgramSession, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override { OpenDisplay(ScreenOfDepth(GetParam())); }

  // The program's window once its title shows a rate, found again on every try: where SDL backs
  // the window surface with a renderer, it re-creates the window at the first frame.
  Window WaitForDrawing(Clock::duration timeout = 20s) {
    Window drawing = 0;
    PollUntil(
        [&] {
          const auto window = x_->WindowOfProcess(program_->pid());
          if (window && x_->Viewable(*window) && IsRateTitle(x_->Title(*window))) {
            drawing = *window;
            return true;
          }
          return !program_->Running();
        },
        timeout);
    return drawing;
  }
};

// On 15- and 16-bit screens the runtime draws in the screen's pixels; on a 30-bit one (10 bits a
// channel) it converts each frame. Either way the window holds the screen's full red and full
// white, not a value next to them, read as the server holds them; and where the window's visual
// is direct colour, its colour map shows them as pure red and pure white.
TEST_P(DepthTest, DrawsPureRedOnPureWhiteAndShowsTheRate) {
  STEP(Start(kProgram));
  const Window main = WaitForDrawing();
  ASSERT_NE(main, 0u) << "no rate in the title" << Ended() << "\n" << ReadFile(ProgramLog());
  Colours colours;
  const auto picture = WaitForTheScene(main, colours);
  EXPECT_TRUE(ShowsTheScene(colours)) << Describe(colours);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, kArea);
  EXPECT_EQ(picture->height, kArea);
  if (picture && picture->directColour) {
    const std::uint32_t white = picture->redMask | picture->greenMask | picture->blueMask;
    EXPECT_EQ(x_->ShownColours(main, {picture->redMask, white}),
              (std::vector<std::uint32_t>{kRed, kWhite}))
        << "the colour map shows red and white as they are";
  }
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

// Without the runtime the form stays empty: its grey, RGB(212, 208, 200), is the pixel the
// screen's format keeps of it, everywhere in the drawing area.
TEST_P(DepthTest, AnEmptyFormHoldsItsGreyAsTheScreenKeepsIt) {
  const LoneProgram lone(kProgram);
  STEP(Start(lone.path()));
  Window main = 0;
  STEP(main = DismissStartupReports());
  std::optional<RawPicture> picture;
  std::uint32_t grey = 0;
  long other = -1;
  PollUntil(
      [&] {
        if (!(picture = x_->CaptureRaw(main))) return false;
        grey = PixelOf(*picture, 0xD4D0C8);
        other = std::count_if(picture->pixels.begin(), picture->pixels.end(),
                              [&](std::uint32_t pixel) { return pixel != grey; });
        return other == 0;
      },
      5s);
  EXPECT_EQ(other, 0) << "pixels other than " << std::hex << grey;
  if (picture && picture->directColour) {
    // The colour map shows the grey pixel as the colour its channels encode.
    EXPECT_EQ(x_->ShownColours(main, {grey}), std::vector<std::uint32_t>{ColourOf(*picture, grey)})
        << "the colour map shows the grey pixel " << std::hex << grey << " as it is";
  }
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

INSTANTIATE_TEST_SUITE_P(Desktop, DepthTest, testing::Values(15, 16, 30),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Bits";
                         });

class PaletteScreenTest : public ProgramSession {
 protected:
  void SetUp() override { OpenDisplay(ScreenOfDepth(8)); }
};

// A palette screen has no desktop mode a windowed device can take. Set-up fails as the program
// reports it anyway, and one line before that tells the user why.
TEST_F(PaletteScreenTest, SaysTheDepthIsNotSupportedAndReportsTheStepsAsUsual) {
  STEP(Start(kProgram));
  Window main = 0;
  STEP(main = DismissStartupReports());
  const std::string line = "Project1: the display's depth (8 bits) is not supported\n";
  const std::string log = ReadFile(ProgramLog());
  std::size_t count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << "program output:\n" << log;
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

// The failed window shows the form's grey there too, exactly: a 3-3-2 pixel cannot hold it, so
// the window's colour map holds it in that pixel's own cells.
TEST_F(PaletteScreenTest, TheFailedWindowShowsTheFormsGreyExactly) {
  STEP(Start(kProgram));
  Window main = 0;
  STEP(main = DismissStartupReports());
  std::optional<RawPicture> picture;
  long other = -1;
  PollUntil(
      [&] {
        if (!(picture = x_->CaptureRaw(main)) || picture->pixels.empty()) return false;
        other = std::count(picture->pixels.begin(), picture->pixels.end(), picture->pixels[0]);
        other = static_cast<long>(picture->pixels.size()) - other;
        return other == 0;
      },
      5s);
  ASSERT_EQ(other, 0) << "the drawing area holds more than one pixel";
  EXPECT_EQ(x_->ShownColours(main, {picture->pixels[0]}), std::vector<std::uint32_t>{0xD4D0C8})
      << "the colour map shows the background pixel " << std::hex << picture->pixels[0]
      << " as another colour";
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

// --- Wayland -----------------------------------------------------------------------------------

// The names of the threads of process `pid`, its main thread's first.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  std::vector<fs::path> ids;
  for (const auto& task : fs::directory_iterator(tasks, error)) ids.push_back(task.path());
  std::sort(ids.begin(), ids.end(), [](const fs::path& a, const fs::path& b) {
    return std::stol(a.filename().string()) < std::stol(b.filename().string());
  });
  for (const fs::path& task : ids) {
    std::string name = ReadFile(task / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// The GL libraries and drivers mapped into process `pid`.
std::set<std::string> GlLibrariesOf(pid_t pid) {
  static const std::regex gl(R"((/libGL[^/]*|/libEGL[^/]*|/libgallium[^/]*|/dri/[^/]*)$)");
  std::set<std::string> libraries;
  std::istringstream maps(ReadFile(fs::path("/proc") / std::to_string(pid) / "maps"));
  for (std::string line; std::getline(maps, line);) {
    std::smatch match;
    if (std::regex_search(line, match, gl)) libraries.insert(match[1].str().substr(1));
  }
  return libraries;
}

std::string Joined(const auto& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// The program as a Wayland client alone, with no DISPLAY and no video driver asked for. No other
// client can read a Wayland window's title, so the program gets the title log preloaded: it
// appends every title the program sets to a file, at no cost to the rate.
class WaylandClientSession : public ProgramSession {
 protected:
  // `program` on the compositor at `socket` in `runtime`, and on the X display as well when
  // `alsoX`; `extraEnv` adds to the environment (D3D8_PRESENT=sdl).
  void StartClient(const std::string& socket, const fs::path& runtime, bool alsoX,
                   std::vector<std::string> extraEnv, const fs::path& program) {
    Launch launch;
    launch.argv = {program.string()};
    fs::remove(TitleLog());
    launch.setEnv = {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime.string(),
                     std::string("LD_PRELOAD=") + E2E_TITLE_LOG,
                     "PROJECT1_TITLE_LOG=" + TitleLog().string(),
                     "LC_ALL=C"};  // a rate with a decimal point, as the other tests read it
    launch.setEnv.insert(launch.setEnv.end(), extraEnv.begin(), extraEnv.end());
    launch.unsetEnv = {"SDL_VIDEODRIVER", "D3D8_PRESENT"};
    if (alsoX)
      launch.setEnv.push_back("DISPLAY=" + display_->name());
    else
      launch.unsetEnv.push_back("DISPLAY");
    launch.output = ProgramLog();
    std::string error;
    program_ = Process::Start(launch, error);
    ASSERT_TRUE(program_) << error;
  }

  // Tears down as ProgramSession does; after a failure, prints the compositor's log, `name`.log
  // in the test's log folder.
  void TearDownShowingLog(const std::string& name) {
    ProgramSession::TearDown();
    if (HasFailure())
      std::cout << "--- " << name << " output ---\n"
                << ReadFile(logs_.path() / (name + ".log")) << "--- end ---\n";
  }

  fs::path TitleLog() const { return logs_.path() / "titles"; }

  // With the compositor `compositor` stopped (SIGSTOP), `after` since it stopped: SIGTERM ends
  // the program within 2 s with status 0.
  void ExpectSigtermEndsWhileStopped(pid_t compositor, Clock::duration after) {
    ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate" << Ended();
    StoppedProcess stopped(compositor);
    std::this_thread::sleep_for(after);
    const auto sent = Clock::now();
    ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
    const auto status = program_->WaitFor(2s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    ASSERT_TRUE(status) << "the program still runs 2 s after SIGTERM with its compositor stopped";
    EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
    std::printf("SIGTERM to exit, compositor stopped: %lld ms\n",
                static_cast<long long>(took.count()));
  }

  // The median of the rates the titles have shown so far; at least one has been shown.
  double TypicalRate() {
    std::vector<double> rates;
    for (const std::string& title : Titles()) rates.push_back(RateOf(title));
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }

  // The compositor stopped for 3 s, then continued: the program pauses as when minimized (no
  // rate while it is stopped, once the program has seen it), and resumes, its first rate counting
  // the pause.
  void ExpectAPauseCountsAsAMinimize(pid_t compositor) {
    ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate" << Ended();
    const std::size_t drawing = WaitForRate(Titles().size() + 3, 5s);
    ASSERT_GT(drawing, 0u) << "the rate stopped" << Ended();
    const double typical = TypicalRate();
    std::size_t paused = 0, stillPaused = 0;
    {
      StoppedProcess stopped(compositor);
      std::this_thread::sleep_for(1s);
      paused = Titles().size();
      std::this_thread::sleep_for(2s);
      stillPaused = Titles().size();
    }
    EXPECT_EQ(stillPaused, paused)
        << "rates while the compositor was stopped: " << Joined(Titles());
    ASSERT_GT(WaitForRate(stillPaused, 5s), 0u)
        << "no new rate within 5 s of the compositor going on" << Ended();
    const std::string resumed = Titles()[stillPaused];
    EXPECT_TRUE(IsRateTitle(resumed)) << "title: \"" << resumed << "\"";
    EXPECT_LT(RateOf(resumed), typical / 5)
        << "first rate after a pause of 3 s: \"" << resumed << "\", typical " << typical;
    ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
    ExpectEndsWithStatusZero(5s);
  }
  // The titles the program has set so far, in order.
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    std::istringstream log(ReadFile(TitleLog()));
    for (std::string line; std::getline(log, line);) titles.push_back(line);
    return titles;
  }
  // Waits until the program has set a rate as its title more than `seen` times; gives the count
  // of titles then, or 0 when none came within `timeout`.
  std::size_t WaitForRate(std::size_t seen, Clock::duration timeout) {
    std::size_t count = 0;
    PollUntil(
        [&] {
          const auto titles = Titles();
          if (titles.size() > seen && IsRateTitle(titles.back())) count = titles.size();
          return count != 0 || !program_->Running();
        },
        timeout);
    return count;
  }
};

// weston's output is a window on the test's Xvfb, where the program's window is captured and
// driven.
class WaylandTest : public WaylandClientSession {
 protected:
  static constexpr int kOutputWidth = 800, kOutputHeight = 600;

  void SetUp() override {
    DisplayOptions bare;
    bare.windowManager = false;  // weston's window needs none
    STEP(OpenDisplay(bare));
    weston_.emplace(display_->name(), logs_.path(), kOutputWidth, kOutputHeight);
    if (!weston_->ok()) GTEST_SKIP() << "no Wayland compositor: " << weston_->error();
  }

  void TearDown() override { TearDownShowingLog("weston"); }

  void StartOnWayland(bool alsoX = false, std::vector<std::string> extraEnv = {},
                      const fs::path& program = kProgram) {
    StartClient(weston_->socket(), weston_->runtimeFolder(), alsoX, std::move(extraEnv), program);
  }

  // The drawing area in weston's output: the 300 × 300 square around the red pixels' centroid,
  // which is the triangle's circle's centre for any turn of it.
  static std::optional<Rect> DrawingArea(const Picture& output) {
    double sumX = 0, sumY = 0;
    long red = 0;
    for (int y = 0; y < output.height; ++y)
      for (int x = 0; x < output.width; ++x)
        if (output.At(x, y) == kRed) {
          sumX += x;
          sumY += y;
          ++red;
        }
    if (red == 0) return std::nullopt;
    const int left = static_cast<int>(std::lround(sumX / red - (kArea - 1) / 2.0));
    const int top = static_cast<int>(std::lround(sumY / red - (kArea - 1) / 2.0));
    if (left < 0 || top < 0 || left + kArea > output.width || top + kArea > output.height)
      return std::nullopt;
    return Rect{left, top, kArea, kArea};
  }

  // Waits until weston's output shows the whole scene; gives its drawing area and the picture.
  std::optional<Rect> WaitForScene(std::optional<Picture>& picture, Colours& colours) {
    std::optional<Rect> area;
    PollUntil(
        [&] {
          picture = x_->Capture(weston_->output());
          area = picture ? DrawingArea(*picture) : std::nullopt;
          if (!area) return !program_->Running();
          colours = CountColours(*picture, *area);
          return ShowsTheScene(colours);
        },
        20s);
    return area;
  }

  void StartWithoutRuntime(const LoneProgram& lone, std::optional<Rect>& grey);

  // The program's child process named `name` (its comm), once there is one.
  std::optional<pid_t> ChildNamed(const std::string& name) const {
    const std::string self = std::to_string(program_->pid());
    std::istringstream children(ReadFile("/proc/" + self + "/task/" + self + "/children"));
    for (pid_t child; children >> child;)
      if (ReadFile("/proc/" + std::to_string(child) + "/comm") == name + "\n") return child;
    return std::nullopt;
  }

  std::optional<Weston> weston_;
};

TEST_F(WaylandTest, SigtermEndsTheProgramWhileWestonIsStopped) {
  for (const Clock::duration after : {Clock::duration{0}, Clock::duration{1s}}) {
    SCOPED_TRACE(after == Clock::duration{0} ? "at once" : "after a second");
    STEP(StartOnWayland());
    STEP(ExpectSigtermEndsWhileStopped(weston_->session(), after));
  }
}

TEST_F(WaylandTest, APauseOfWestonCountsAsAMinimize) {
  STEP(StartOnWayland());
  ExpectAPauseCountsAsAMinimize(weston_->session());
}

// A click into the program's surface, then Escape: the program keeps drawing after the click (the
// triangle turns, the rate goes on) and ends with status 0 on the key.
TEST_F(WaylandTest, DrawsTakesAClickAndClosesWithEscape) {
  // weston draws its pointer into its output: put it on the panel along the top, which no window
  // is placed over.
  ASSERT_TRUE(weston_->MovePointer(kOutputWidth / 2, 8)) << "cannot reach the X display";
  // weston's window has the X input focus, so that the keys sent through XTest reach weston
  // wherever the pointer is.
  ASSERT_TRUE(x_->Focus(weston_->output(), 5s)) << "cannot focus weston's window";
  STEP(StartOnWayland());

  std::optional<Picture> first;
  Colours colours;
  const std::optional<Rect> area = WaitForScene(first, colours);
  ASSERT_TRUE(area) << "no red in weston's output" << Ended() << "\n" << ReadFile(ProgramLog());
  EXPECT_TRUE(ShowsTheScene(colours))
      << Describe(colours) << " around the triangle at (" << area->x << ", " << area->y << ")";
  const std::size_t titles = WaitForRate(0, 5s);
  ASSERT_GT(titles, 0u) << "no rate in the titles the program set: " << Joined(Titles());

  // A click on the white just inside the drawing area's corner, then the pointer back on the
  // panel, out of the pictures.
  ASSERT_TRUE(weston_->Click(area->x + 5, area->y + 5)) << "cannot click into weston's output";
  weston_->MovePointer(kOutputWidth / 2, 8);
  // Frames keep coming: the triangle turns, and the program sets new rates.
  const bool turned = PollUntil(
      [&] {
        const auto later = x_->Capture(weston_->output());
        return later && later->pixels != first->pixels;
      },
      3s);
  EXPECT_TRUE(turned) << "the picture did not change in 3 s after the click";
  EXPECT_GT(WaitForRate(titles + 5, 3s), 0u)
      << "no new rate in 3 s after the click; the last titles: " << Joined(Titles());

  // weston forwards what its X window gets to the surface with the keyboard: the program's, which
  // weston gave it when it was mapped and again on the click.
  x_->TapKey(XK_Escape);
  const auto status = program_->WaitFor(10s);
  if (!status) {
    const auto before = x_->Capture(weston_->output());
    const bool turns = before && PollUntil(
                                     [&] {
                                       const auto after = x_->Capture(weston_->output());
                                       return after && after->pixels != before->pixels;
                                     },
                                     3s);
    FAIL() << "Escape did not end the program within 10 s; its picture "
           << (turns ? "still turns" : "stands still");
  }
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
}

// SDL 2 makes every Wayland window an OpenGL one when it creates it, so its GL libraries are
// mapped whatever path the frames take. What the runtime's own path leaves out is a GL context:
// on SDL's path (D3D8_PRESENT=sdl), the positive control, the software GL driver's context runs
// threads of its own; on the runtime's path the program runs none of them.
TEST_F(WaylandTest, DrawsWithoutAGlContext) {
  std::set<std::string> glThreads;
  std::string sdlLibraries;
  {
    STEP(StartOnWayland(false, {"D3D8_PRESENT=sdl"}));
    ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate on SDL's path" << Ended();
    // Threads named like the main one tell nothing apart.
    const auto names = ThreadNames(program_->pid());
    for (std::size_t i = 1; i < names.size(); ++i)
      if (names[i] != names[0]) glThreads.insert(names[i]);
    sdlLibraries = Joined(GlLibrariesOf(program_->pid()));
    program_->Stop();
  }
  if (glThreads.empty())
    GTEST_SKIP() << "this GL driver runs no threads of its own (its libraries: " << sdlLibraries
                 << "), so a context cannot be seen from outside";

  STEP(StartOnWayland());
  ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate on the runtime's path" << Ended();
  // A few frames' more time for a context to start its threads.
  ASSERT_GT(WaitForRate(Titles().size() + 2, 3s), 0u) << "the rate stopped" << Ended();
  const auto names = ThreadNames(program_->pid());
  std::vector<std::string> found;
  for (std::size_t i = 1; i < names.size(); ++i)
    if (glThreads.count(names[i])) found.push_back(names[i]);
  EXPECT_TRUE(found.empty()) << "threads of a GL context: " << Joined(found)
                             << " (on SDL's path: " << Joined(glThreads) << ")";
  RecordProperty("gl_libraries_mapped", Joined(GlLibrariesOf(program_->pid())));
}

// An X window of the program's own, drawing, is the sign that it took X11.
TEST_F(WaylandTest, TakesX11WhereBothAreOffered) {
  STEP(StartOnWayland(true));
  std::optional<Window> window;
  std::string title;
  PollUntil(
      [&] {
        window = x_->WindowOfProcess(program_->pid());
        if (window && x_->Viewable(*window) && IsRateTitle(title = x_->Title(*window))) return true;
        return !program_->Running();
      },
      20s);
  ASSERT_TRUE(window) << "no X window of the program" << Ended();
  EXPECT_TRUE(IsRateTitle(title)) << "title: \"" << title << "\"" << Ended();
}

// CPU time of process `pid` so far, user and system, in clock ticks.
long CpuTicksOf(pid_t pid) {
  const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// The turn the program's triangle stands at after `steps` turns, and its corners there, as the
// scene defines them: 0.1 rad a turn added in extended precision and stored as a float, less 2 pi
// once past 2 pi; corner i (2 i) pi / 3 past it on a circle of radius 100 round (150, 150).
std::array<d3d8::RasterVertex, 3> CornersAfter(int steps) {
  constexpr long double kPi = std::numbers::pi_v<long double>;
  float angle = 0.0f;
  for (int i = 0; i < steps; ++i) {
    angle = static_cast<float>(static_cast<long double>(angle) + 0.1L);
    if (static_cast<long double>(angle) > 2 * kPi)
      angle = static_cast<float>(static_cast<long double>(angle) - 2 * kPi);
  }
  std::array<d3d8::RasterVertex, 3> corners{};
  for (int i = 0; i < 3; ++i) {
    const long double theta = (2 * i) * kPi / 3 + static_cast<long double>(angle);
    corners[static_cast<std::size_t>(i)] = {static_cast<float>(std::cos(theta) * 100 + 150),
                                            static_cast<float>(std::sin(theta) * 100 + 150),
                                            0xFFFF0000u};
  }
  return corners;
}

// From the client's protocol log (WAYLAND_DEBUG=client), the frame callbacks of the surface
// that most buffers are attached to, and the commits to it: how often a commit answered a
// callback, the time from a callback to its commit and from a commit to the next callback, and
// how often a callback came while the last one was still unanswered.
struct CallbackAnswers {
  int callbacks = 0, answered = 0, unanswered = 0;
  std::vector<double> answerMs, askMs;
};

CallbackAnswers AnswersIn(const std::string& log) {
  static const std::regex message(
      R"(^\[ *([0-9.]+)\] (discarded )?( -> )?(\w+)@(\d+)\.(\w+)\((.*)\)$)");
  std::vector<std::smatch> lines;
  std::vector<std::string> texts;
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) texts.push_back(text);
  std::map<std::string, int> attaches;
  for (const std::string& text : texts) {
    std::smatch m;
    if (!std::regex_match(text, m, message)) continue;
    lines.push_back(m);
    if (m[3].matched && m[4] == "wl_surface" && m[6] == "attach") ++attaches[m[5]];
  }
  CallbackAnswers answers;
  if (attaches.empty()) return answers;
  const std::string surface =
      std::max_element(attaches.begin(), attaches.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  static const std::regex newCallback(R"(new id wl_callback@(\d+))");
  std::set<std::string> asked;          // the surface's callbacks not answered yet
  double waiting = -1, committed = -1;  // since when, in the log's milliseconds; -1: not
  for (const std::smatch& m : lines) {
    const double ms = std::stod(m[1]);
    const bool request = m[3].matched;
    if (request && m[4] == "wl_surface" && m[5] == surface && m[6] == "frame") {
      std::smatch id;
      const std::string arguments = m[7];
      if (std::regex_search(arguments, id, newCallback)) asked.insert(id[1]);
    } else if (!request && !m[2].matched && m[4] == "wl_callback" && m[6] == "done" &&
               asked.count(m[5])) {
      asked.clear();  // the other callback of that commit is destroyed unanswered
      ++answers.callbacks;
      if (waiting >= 0) ++answers.unanswered;
      if (committed >= 0) answers.askMs.push_back(ms - committed);
      waiting = ms;
    } else if (request && m[4] == "wl_surface" && m[5] == surface && m[6] == "commit") {
      if (waiting >= 0) {
        ++answers.answered;
        answers.answerMs.push_back(ms - waiting);
      }
      waiting = -1;
      committed = ms;
    }
  }
  return answers;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Drawing flat out, the program answers every frame callback weston sends with a commit at once
// (in far less time than weston takes to ask for the next frame), so weston works only for the
// frames it shows: under 15 % of a core. What weston shows is the newest frame, exact in every
// pixel: the oracle's triangle at the turn the titles have reached, or the one before it within
// a frame of a turn.
TEST_F(WaylandTest, AnswersEveryFrameCallbackWithTheNewestFrameExactly) {
  ASSERT_TRUE(weston_->MovePointer(kOutputWidth / 2, 8)) << "cannot reach the X display";
  STEP(StartOnWayland(false, {"WAYLAND_DEBUG=client"}));
  ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate" << Ended();
  const auto turns = [&] {
    const auto titles = Titles();
    return static_cast<int>(std::count_if(titles.begin(), titles.end(), IsRateTitle));
  };
  std::map<int, std::vector<bool>> covered;  // by turn
  const auto shows = [&](const Picture& output, const Rect& area, int turn) {
    if (!covered.count(turn))
      covered[turn] = oracle::OracleCoverage(kArea, kArea, CornersAfter(turn));
    const std::vector<bool>& triangle = covered[turn];
    for (int y = 0; y < kArea; ++y)
      for (int x = 0; x < kArea; ++x)
        if (output.At(area.x + x, area.y + y) !=
            (triangle[static_cast<std::size_t>(y * kArea + x)] ? kRed : kWhite))
          return false;
    return true;
  };

  // Turns that logged no title: a form sets its caption only when it changes, so a rate equal
  // to the last one leaves the title as it was, though the triangle turns.
  int unlogged = 0;
  // Whether weston's output shows the program's newest frame exactly: the frames drawn after
  // the n-th rate title show the triangle turned n - 1 times, and once more for each turn that
  // logged no title. A picture one turn past that shows such a turn. Where it does not show the
  // newest frame, `seen` says which of the few turns before and after it shows, if any.
  const auto showsTheNewest = [&](std::string* seen = nullptr) {
    const int from = std::max(turns() - 2 + unlogged, 0);
    const auto output = x_->Capture(weston_->output());
    const int to = std::max(turns() - 1 + unlogged, 0);
    const auto guess = output ? DrawingArea(*output) : std::nullopt;
    const int first = seen ? std::max(from - 5, 0) : from, last = to + (seen ? 2 : 1);
    // The red pixels' centre lies within a pixel or two of the circle's.
    for (int dy = -2; dy <= 2 && guess; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const Rect area{guess->x + dx, guess->y + dy, kArea, kArea};
        if (area.x < 0 || area.y < 0 || area.x + kArea > output->width ||
            area.y + kArea > output->height)
          continue;
        for (int turn = first; turn <= last; ++turn) {
          if (!shows(*output, area, turn)) continue;
          if (turn >= from && turn <= to) return true;
          if (turn == to + 1) {
            ++unlogged;
            return true;
          }
          if (seen) *seen = "turn " + std::to_string(turn) + " of " + std::to_string(to);
          return false;
        }
      }
    if (seen) *seen = guess ? "no turn near " + std::to_string(to) : "no drawing area";
    return false;
  };
  // Once weston's animation of the new window has ended.
  ASSERT_TRUE(PollUntil(showsTheNewest, 10s)) << "the newest frame never showed exactly";

  const std::size_t logFrom = ReadFile(ProgramLog()).size();
  const long before = CpuTicksOf(weston_->session());
  const auto start = Clock::now();
  int pictures = 0, wrong = 0;
  std::string wrongOnes;  // what the first few wrong pictures showed, and when
  for (; Clock::now() - start < 3s; ++pictures) {
    std::string seen;
    if (showsTheNewest(&seen)) continue;
    if (++wrong <= 5)
      wrongOnes +=
          "\n  at " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
          " ms: " + seen;
  }
  const long after = CpuTicksOf(weston_->session());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string log = ReadFile(ProgramLog());
  const CallbackAnswers answers = AnswersIn(log.substr(std::min(logFrom, log.size())));

  EXPECT_EQ(wrong, 0) << wrong << " of " << pictures
                      << " pictures were not the newest frame exactly; weston asked at most "
                      << (answers.askMs.empty()
                              ? 0.0
                              : *std::max_element(answers.askMs.begin(), answers.askMs.end()))
                      << " ms after a commit" << wrongOnes;
  ASSERT_GE(answers.callbacks, 10) << "too few frame callbacks in 3 s";
  // The last callback may come after the log was read.
  EXPECT_GE(answers.answered, answers.callbacks - 1)
      << answers.callbacks << " frame callbacks, " << answers.answered << " answered by a commit";
  EXPECT_EQ(answers.unanswered, 0) << "callbacks that came while the last was unanswered";
  EXPECT_LT(Median(answers.answerMs), Median(answers.askMs))
      << "callbacks answered a median " << Median(answers.answerMs)
      << " ms after they came, weston asking a median " << Median(answers.askMs)
      << " ms after a commit";
  ASSERT_TRUE(before >= 0 && after >= 0) << "cannot read weston's CPU time";
  const double share = static_cast<double>(after - before) / sysconf(_SC_CLK_TCK) / seconds;
  RecordProperty("callbacks", std::to_string(answers.callbacks));
  RecordProperty("weston_cpu", std::to_string(share));
  EXPECT_LT(share, 0.15) << "weston used " << share * 100 << " % of a core";
}

// The pixels of the rows just above the drawing area `area`, where its title bar goes; none
// where those rows are not all in `picture`.
std::vector<std::uint32_t> RowsAbove(const Picture& picture, const Rect& area) {
  constexpr int kRows = 8;
  std::vector<std::uint32_t> pixels;
  if (area.y < kRows || area.x < 0 || area.x + area.width > picture.width) return pixels;
  for (int y = area.y - kRows; y < area.y; ++y)
    for (int x = area.x; x < area.x + area.width; ++x) pixels.push_back(picture.At(x, y));
  return pixels;
}

// Whether an opaque title bar is just above the drawing area `area` in weston's output: one
// colour covers at least half of those rows, and hardly any pixel there is as in `before`, the
// output before the window showed.
bool TitleBarAbove(const Picture& output, const Picture& before, const Rect& area) {
  const auto now = RowsAbove(output, area), then = RowsAbove(before, area);
  if (now.empty() || now.size() != then.size()) return false;
  std::map<std::uint32_t, std::size_t> counts;
  std::size_t most = 0, unchanged = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    most = std::max(most, ++counts[now[i]]);
    if (now[i] == then[i]) ++unchanged;
  }
  return most * 2 >= now.size() && unchanged * 100 < now.size();
}

// Starts the program without its runtime under weston, with weston's window holding the X input
// focus and the pointer on weston's panel, which no window is placed over; no dialog program is
// found, so the reports go to stderr. `grey` is the drawing area once the form's grey fills it
// whole.
void WaylandTest::StartWithoutRuntime(const LoneProgram& lone, std::optional<Rect>& grey) {
  ASSERT_TRUE(weston_->MovePointer(kOutputWidth / 2, 8)) << "cannot reach the X display";
  ASSERT_TRUE(x_->Focus(weston_->output(), 5s)) << "cannot focus weston's window";
  // The program itself is started by its full path.
  STEP(StartOnWayland(false, {"PATH=" + logs_.path().string()}, lone.path()));
  PollUntil(
      [&] {
        const auto output = x_->Capture(weston_->output());
        grey = output ? FilledArea(*output, 0xD4D0C8) : std::nullopt;
        return (grey && grey->width == kArea && grey->height == kArea) || !program_->Running();
      },
      20s);
}

// A Wayland window with nothing attached is never shown. Without the runtime, and with no dialog
// program for the reports (they go to stderr), the window still shows, the form's grey
// RGB(212, 208, 200) over the whole drawing area, and Escape closes it.
TEST_F(WaylandTest, WithoutTheRuntimeTheFormsGreyShowsAndEscapeClosesIt) {
  const LoneProgram lone(kProgram);
  std::optional<Rect> grey;
  STEP(StartWithoutRuntime(lone, grey));
  ASSERT_TRUE(grey) << "no grey drawing area in weston's output" << Ended();
  EXPECT_EQ(grey->width, kArea);
  EXPECT_EQ(grey->height, kArea);
  EXPECT_NE(ReadFile(ProgramLog()).find("\nRender: E_FAIL"), std::string::npos)
      << "the window showed before the Render report";
  x_->TapKey(XK_Escape);
  const auto status = program_->WaitFor(10s);
  ASSERT_TRUE(status) << "Escape did not end the program within 10 s";
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
}

// weston draws no title bars: SDL has libdecor draw one on surfaces of its own above the window's,
// and what libdecor draws there shows only from the window's next commit on. The window left
// without the runtime, which draws no frames, still has its bar once shown and after the pointer
// has passed over it (libdecor draws it again), and a click into its drawing area leaves the keys
// with the program: Escape then ends it with status 0.
TEST_F(WaylandTest, WithoutTheRuntimeTheWindowKeepsItsTitleBarAndEscapeClosesItAfterAClick) {
  ASSERT_TRUE(weston_->MovePointer(kOutputWidth / 2, 8)) << "cannot reach the X display";
  const auto before = x_->Capture(weston_->output());
  ASSERT_TRUE(before) << "cannot capture weston's output";
  const LoneProgram lone(kProgram);
  std::optional<Rect> grey;
  STEP(StartWithoutRuntime(lone, grey));
  ASSERT_TRUE(grey) << "no grey drawing area in weston's output" << Ended();
  if (ReadFile(ProgramLog()).find("No plugins found") != std::string::npos)
    GTEST_SKIP() << "libdecor has no plugin to draw decorations with "
                    "(scripts/packages.sh lists libdecor-0-plugin-1-cairo)";
  std::optional<Picture> output;
  const auto barShows = [&] {
    return PollUntil(
        [&] {
          output = x_->Capture(weston_->output());
          return output && TitleBarAbove(*output, *before, *grey);
        },
        3s);
  };
  ASSERT_TRUE(barShows()) << "no title bar above the drawing area at (" << grey->x << ", "
                          << grey->y << ")";

  // The pointer onto the bar, until weston shows it there, and back onto the panel.
  const Picture withBar = *output;
  ASSERT_TRUE(weston_->MovePointer(grey->x + grey->width / 2, grey->y - 6));
  const bool pointed = PollUntil(
      [&] {
        const auto now = x_->Capture(weston_->output());
        return now && RowsAbove(*now, *grey) != RowsAbove(withBar, *grey);
      },
      3s);
  EXPECT_TRUE(pointed) << "weston's output did not change with the pointer over the bar";
  weston_->MovePointer(kOutputWidth / 2, 8);
  const bool back = PollUntil(
      [&] {
        const auto now = x_->Capture(weston_->output());
        return now && RowsAbove(*now, *grey) == RowsAbove(withBar, *grey);
      },
      3s);
  EXPECT_TRUE(back) << "the title bar did not come back as it was after the pointer passed over it";

  ASSERT_TRUE(weston_->Click(grey->x + grey->width / 2, grey->y + grey->height / 2))
      << "cannot click into weston's output";
  weston_->MovePointer(kOutputWidth / 2, 8);
  x_->TapKey(XK_Escape);
  const auto status = program_->WaitFor(10s);
  ASSERT_TRUE(status) << "Escape after a click into the drawing area did not end the program "
                         "within 10 s";
  EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);
}

class WaylandLossTest : public WaylandTest, public testing::WithParamInterface<Showing> {};

// The compositor killed under the program, while it draws or while a box is up: one line on
// stderr naming the display, status 1, as with a lost X display. The box is a dialog program of
// the test's own that never notices the compositor going (it only sleeps): the program must.
TEST_P(WaylandLossTest, EndsWithStatusOneAndOneLineNamingTheDisplay) {
  const LoneProgram lone(kProgram);
  if (GetParam() == Showing::Frames) {
    STEP(StartOnWayland());
    ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate" << Ended();
  } else {
    const std::filesystem::path dialog = logs_.path() / "zenity";
    std::ofstream(dialog) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    STEP(StartOnWayland(false, {"PATH=" + logs_.path().string() + ":" + (path ? path : "")},
                        lone.path()));
    ASSERT_TRUE(PollUntil([&] { return ChildNamed("sleep") || !program_->Running(); }, 20s))
        << "no box" << Ended();
  }
  const std::string before = ReadFile(ProgramLog());
  ASSERT_EQ(kill(weston_->session(), SIGKILL), 0);

  ExpectEndsOnLostDisplay(before, weston_->socket(), "compositor");
}

INSTANTIATE_TEST_SUITE_P(Weston, WaylandLossTest, testing::Values(Showing::Frames, Showing::Box),
                         ShowingName);

// sway with its headless backend, which hides a window in its scratchpad: no X display at all.
class SwayTest : public WaylandClientSession {
 protected:
  void SetUp() override {
    sway_.emplace(logs_.path(), 800, 600);
    if (!sway_->ok()) GTEST_SKIP() << "no sway: " << sway_->error();
  }
  void TearDown() override { TearDownShowingLog("sway"); }

  std::optional<Sway> sway_;
};

TEST_F(SwayTest, SigtermEndsTheProgramWhileSwayIsStopped) {
  for (const Clock::duration after : {Clock::duration{0}, Clock::duration{1s}}) {
    SCOPED_TRACE(after == Clock::duration{0} ? "at once" : "after a second");
    STEP(StartClient(sway_->socket(), sway_->runtimeFolder(), false, {}, kProgram));
    STEP(ExpectSigtermEndsWhileStopped(sway_->pid(), after));
  }
}

TEST_F(SwayTest, APauseOfSwayCountsAsAMinimize) {
  STEP(StartClient(sway_->socket(), sway_->runtimeFolder(), false, {}, kProgram));
  ExpectAPauseCountsAsAMinimize(sway_->pid());
}

// A window in sway's scratchpad is not shown, and sway sends it no frame callbacks: the program
// counts as minimized and pauses (no new rate), and resumes when the window is shown again, its
// first rate counting the pause, as after a restore on X11.
TEST_F(SwayTest, PausesWhileHiddenAndResumesWhenShownAgain) {
  STEP(StartClient(sway_->socket(), sway_->runtimeFolder(), false, {}, kProgram));
  ASSERT_GT(WaitForRate(0, 20s), 0u) << "no rate" << Ended();
  // The control: a few rates while the program draws, about ten a second.
  const std::size_t drawing = WaitForRate(Titles().size() + 3, 5s);
  ASSERT_GT(drawing, 0u) << "the rate stopped" << Ended();
  const double typical = TypicalRate();

  ASSERT_TRUE(sway_->Command("[app_id=\"Project1\"] move scratchpad")) << "sway hid no window";
  // Paused once no rate has come for a second, within a few of the program's rate periods after
  // the callbacks stopped.
  std::size_t paused = 0;
  const bool settled = PollUntil(
      [&] {
        const std::size_t now = Titles().size();
        if (now != paused) {
          paused = now;
          return false;
        }
        return true;
      },
      5s, 1s);
  ASSERT_TRUE(settled) << "the rate went on in the scratchpad; the last titles: "
                       << Joined(Titles());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Titles().size(), paused) << "a rate while hidden: " << Titles().back();
  ASSERT_TRUE(program_->Running()) << Ended();

  ASSERT_TRUE(sway_->Command("[app_id=\"Project1\"] scratchpad show")) << "sway showed no window";
  ASSERT_GT(WaitForRate(paused, 5s), 0u)
      << "no new rate within 5 s of the window showing again" << Ended();
  // Showing it again does not begin a new measuring period: the first rate counts the paused
  // time, more than a second.
  const std::string resumed = Titles()[paused];
  EXPECT_TRUE(IsRateTitle(resumed)) << "title: \"" << resumed << "\"";
  EXPECT_LT(RateOf(resumed), typical / 2) << "first rate after a pause of more than a second: \""
                                          << resumed << "\", typical " << typical;
  ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
  ExpectEndsWithStatusZero(5s);
}

}  // namespace
}  // namespace e2e
