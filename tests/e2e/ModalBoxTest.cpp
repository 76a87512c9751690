// The program's message boxes as a user meets them: where they appear (from the moment they come
// into view, on a loaded machine, after a minimize and restore, for a window larger than the
// screen), what kind of window they are, what dismisses them, that the window they belong to
// takes no input while one is up, and that SIGTERM and SIGINT still end the program, box and all,
// on X11 and on Wayland.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "Weston.h"
#include "XSession.h"

namespace e2e {
namespace {

struct Centre {
  double x = 0, y = 0;
};

Centre CentreOf(const Rect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0}; }

std::string Describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class ModalBoxTest : public ProgramSession {
 protected:
  // The copy without a runtime, in a session of its own so that whatever it leaves behind can
  // be found.
  void StartLone() {
    Launch launch;
    launch.ownSession = true;
    Start(lone_.path(), launch);
  }

  // The box titled `title` once it is on screen; skips the test when the reports go to stderr
  // (a display without the fonts boxes need).
  void WaitForBox(const std::string& title, std::optional<Window>& box) {
    PollUntil([&] { return (box = x_->ViewableNamed(title)) || !program_->Running(); }, 20s);
    if (!box && ReadFile(ProgramLog()).find(title + ": ") != std::string::npos)
      GTEST_SKIP() << "reports go to stderr here: message boxes need the X core fonts";
    ASSERT_TRUE(box) << "no \"" << title << "\" box" << Ended();
  }

  // The first view of the box titled `title`, which `cause` brings about.
  void FirstViewOf(const std::string& title, const std::function<void()>& cause, FirstView& view) {
    x_->WatchNewWindows();
    cause();
    if (HasFatalFailure() || IsSkipped()) return;
    const auto seen = x_->WaitForFirstView(title, 20s);
    if (!seen && ReadFile(ProgramLog()).find(title + ": ") != std::string::npos)
      GTEST_SKIP() << "reports go to stderr here: message boxes need the X core fonts";
    ASSERT_TRUE(seen) << "no \"" << title << "\" box came into view" << Ended();
    view = *seen;
  }

  // Up to the "Render" box over the shown window.
  void StartUpToRenderBox(Window& main, std::optional<Window>& box) {
    STEP(StartLone());
    STEP(main = DismissReportsBeforeTheWindow());
    STEP(WaitForBox("Render", box));
  }

  // Minimizes the shown window and restores it; each restore reports "Render" again.
  void MinimizeAndRestore(Window main, FirstView& render) {
    x_->Iconify(main);
    ASSERT_TRUE(PollUntil([&] { return x_->WmState(main) == kIconic; }, 5s))
        << "openbox did not minimize the window" << Ended();
    STEP(FirstViewOf(
        "Render", [&] { x_->Activate(main); }, render));
  }

  // The box with its frame lies wholly on the screen, and its centre over the window's part of
  // the screen; where `centred`, right in the middle of the window.
  void ExpectOnTheScreenOverTheWindow(const FirstView& box, Window main, bool centred) {
    const auto screen = x_->RootGeometry(x_->root());
    const auto area = x_->RootGeometry(main);
    ASSERT_TRUE(screen && area);
    const FrameExtents frame = x_->Extents(box.window).value_or(FrameExtents{});
    const Rect outer{box.area.x - static_cast<int>(frame.left),
                     box.area.y - static_cast<int>(frame.top),
                     box.area.width + static_cast<int>(frame.left + frame.right),
                     box.area.height + static_cast<int>(frame.top + frame.bottom)};
    const std::string where = "the box at " + Describe(box.area) + " with its frame " +
                              Describe(outer) + ", the window at " + Describe(*area) +
                              ", the screen " + Describe(*screen);
    EXPECT_TRUE(outer.x >= 0 && outer.y >= 0 && outer.x + outer.width <= screen->width &&
                outer.y + outer.height <= screen->height)
        << "off the screen: " << where;
    const Centre c = CentreOf(box.area);
    const Rect visible{std::max(area->x, 0), std::max(area->y, 0),
                       std::min(area->x + area->width, screen->width) - std::max(area->x, 0),
                       std::min(area->y + area->height, screen->height) - std::max(area->y, 0)};
    EXPECT_TRUE(c.x >= visible.x && c.x <= visible.x + visible.width && c.y >= visible.y &&
                c.y <= visible.y + visible.height)
        << "not over the window: " << where;
    if (centred) {
      EXPECT_NEAR(c.x, CentreOf(*area).x, 1) << where;
      EXPECT_NEAR(c.y, CentreOf(*area).y, 1) << where;
    }
    // It stays where it came into view.
    const auto now = x_->RootGeometry(box.window);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->x == box.area.x && now->y == box.area.y)
        << "moved to " << Describe(*now) << " after it came into view: " << where;
  }

  LoneProgram lone_{kProgram};
};

// --- Where boxes sit -----------------------------------------------------------------------

// Two busy processes keep both cores loaded, so that a box placed only after it is mapped would
// be seen elsewhere first. Before the window is shown each box is in the middle of the screen,
// and afterwards in the middle of the window, from the moment it comes into view.
TEST_F(ModalBoxTest, IsInTheMiddleFromItsFirstViewOnALoadedMachine) {
  std::vector<Process> busy;
  for (int i = 0; i < 2; ++i) {
    Launch spin;
    spin.argv = {"sh", "-c", "while :; do :; done"};
    std::string error;
    auto process = Process::Start(spin, error);
    ASSERT_TRUE(process) << error;
    busy.push_back(std::move(*process));
  }
  const auto screen = x_->RootGeometry(x_->root());
  ASSERT_TRUE(screen);
  const Centre middle = CentreOf(*screen);

  FirstView view;
  STEP(FirstViewOf(
      "InitD3D", [&] { StartLone(); }, view));
  EXPECT_NEAR(CentreOf(view.area).x, middle.x, 1) << "\"InitD3D\" at " << Describe(view.area);
  EXPECT_NEAR(CentreOf(view.area).y, middle.y, 1) << "\"InitD3D\" at " << Describe(view.area);
  STEP(FirstViewOf(
      "InitPoint", [&] { ASSERT_TRUE(CloseWithReturn(view.window, "InitD3D")); }, view));
  EXPECT_NEAR(CentreOf(view.area).x, middle.x, 1) << "\"InitPoint\" at " << Describe(view.area);
  EXPECT_NEAR(CentreOf(view.area).y, middle.y, 1) << "\"InitPoint\" at " << Describe(view.area);
  STEP(FirstViewOf(
      "Render", [&] { ASSERT_TRUE(CloseWithReturn(view.window, "InitPoint")); }, view));
  Window main = 0;
  STEP(main = WaitForMainWindow());
  STEP(ExpectOnTheScreenOverTheWindow(view, main, true));
}

// The window moved, minimized and restored: openbox animates the restore, and the "Render" box
// that the restore brings waits for the window to be back in its place. Where the window's middle
// would put the box partly off the screen, the box stays on it.
struct Restore {
  const char* name;
  const char* screen;                 // Xvfb's -screen 0
  std::optional<std::pair<int, int>>  // where the window goes first
      moveTo;
  bool centred;  // the window's middle keeps the box on the screen
};

void PrintTo(const Restore& c, std::ostream* out) { *out << c.name; }

class RestoreTest : public ModalBoxTest, public testing::WithParamInterface<Restore> {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.xvfbArguments = {"-screen", "0", GetParam().screen};
    OpenDisplay(options);
  }
};

TEST_P(RestoreTest, TheRenderBoxLiesOnTheScreenOverTheWindow) {
  Window main = 0;
  std::optional<Window> box;
  STEP(StartUpToRenderBox(main, box));
  ASSERT_TRUE(CloseWithReturn(*box, "Render"));
  if (const auto to = GetParam().moveTo) {
    x_->Move(main, to->first, to->second);
    ASSERT_TRUE(PollUntil(
        [&] {
          const auto g = x_->RootGeometry(main);
          return g && std::abs(g->x - to->first) < 50 && std::abs(g->y - to->second) < 50;
        },
        5s))
        << "the window manager did not move the window";
  }
  FirstView render;
  STEP(MinimizeAndRestore(main, render));
  STEP(ExpectOnTheScreenOverTheWindow(render, main, GetParam().centred));
}

INSTANTIATE_TEST_SUITE_P(
    ModalBox, RestoreTest,
    testing::Values(Restore{"MovedWindow", "1280x1024x24", std::pair{100, 120}, true},
                    Restore{"WindowPartlyOffTheScreen", "1280x1024x24", std::pair{1100, 850},
                            false},
                    Restore{"WindowLargerThanTheScreen", "200x200x24", std::nullopt, false}),
    [](const testing::TestParamInfo<Restore>& info) { return std::string(info.param.name); });

// --- What kind of window a box is ----------------------------------------------------------

// A modal dialog of the window at a fixed size, which the window manager may only move and
// close. openbox offers to minimize any dialog whatever its hints say (it reads them for
// resizing and moving only); a minimized box comes straight back.
TEST_F(ModalBoxTest, IsAFixedModalDialogOfTheWindowThatComesBackWhenMinimized) {
  STEP(StartLone());
  std::optional<Window> box;
  STEP(WaitForBox("InitD3D", box));
  const auto main = x_->WindowOfProcess(program_->pid());
  ASSERT_TRUE(main) << "no window of the program";
  EXPECT_EQ(x_->TransientFor(*box), *main);
  EXPECT_TRUE(Contains(x_->AtomNames(*box, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
  EXPECT_TRUE(Contains(x_->AtomNames(*box, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"));
  const auto area = x_->RootGeometry(*box);
  const auto hints = x_->NormalHints(*box);
  ASSERT_TRUE(area && hints);
  EXPECT_TRUE(hints->minWidth == area->width && hints->maxWidth == area->width &&
              hints->minHeight == area->height && hints->maxHeight == area->height)
      << "min " << hints->minWidth << "x" << hints->minHeight << ", max " << hints->maxWidth << "x"
      << hints->maxHeight << ", shown " << Describe(*area);
  // The window-manager hints: flags 1 (functions given), functions 4 | 32 (move, close).
  const auto functions = x_->Longs(*box, "_MOTIF_WM_HINTS");
  ASSERT_GE(functions.size(), 3u);
  EXPECT_TRUE(functions[0] & 1);
  EXPECT_EQ(functions[1], 4 | 32);
  const auto allowed = x_->AtomNames(*box, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_TRUE(Contains(allowed, "_NET_WM_ACTION_MOVE") && Contains(allowed, "_NET_WM_ACTION_CLOSE"))
      << "openbox lists no actions";
  for (const char* action :
       {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(Contains(allowed, action)) << action;

  const auto [unmapped, back] = x_->UnmappedAndMappedAgain(
      *box, [&] { x_->Iconify(*box); }, 5s);
  ASSERT_TRUE(unmapped) << "openbox did not minimize the box";
  EXPECT_TRUE(back) << "the minimized box did not come back";
  EXPECT_TRUE(PollUntil([&] { return x_->WmState(*box) == kNormal && x_->Viewable(*box); }, 5s));
  EXPECT_TRUE(program_->Running()) << Ended();
}

// --- What dismisses a box ----------------------------------------------------------------

enum class Dismiss { Key, Click, WindowManagerClose };

struct Dismissal {
  const char* name;
  Dismiss how;
  unsigned long keysym = 0;
};

void PrintTo(const Dismissal& c, std::ostream* out) { *out << c.name; }

class DismissTest : public ModalBoxTest, public testing::WithParamInterface<Dismissal> {};

// The program goes on once the box is gone: the next report's box follows.
TEST_P(DismissTest, ClosesTheBoxAndTheProgramGoesOn) {
  const Dismissal& c = GetParam();
  STEP(StartLone());
  std::optional<Window> box;
  STEP(WaitForBox("InitD3D", box));
  switch (c.how) {
    case Dismiss::Key:
      ASSERT_TRUE(x_->Focus(*box, 5s)) << "cannot give the box the input focus";
      x_->TapKey(c.keysym);
      break;
    case Dismiss::Click: {
      // The OK button sits in the middle of the box's bottom, its centre 24 px above the edge.
      const auto area = x_->RootGeometry(*box);
      ASSERT_TRUE(area);
      x_->Click(area->x + area->width / 2, area->y + area->height - 24);
      break;
    }
    case Dismiss::WindowManagerClose:
      x_->RequestClose(*box);
      break;
  }
  EXPECT_TRUE(PollUntil([&] { return !x_->ViewableNamed("InitD3D"); }, 5s))
      << "the box is still up";
  std::optional<Window> next;
  STEP(WaitForBox("InitPoint", next));
}

INSTANTIATE_TEST_SUITE_P(
    ModalBox, DismissTest,
    testing::Values(Dismissal{"Return", Dismiss::Key, XK_Return},
                    Dismissal{"KeypadEnter", Dismiss::Key, XK_KP_Enter},
                    Dismissal{"Space", Dismiss::Key, XK_space},
                    Dismissal{"Escape", Dismiss::Key, XK_Escape},
                    Dismissal{"ClickOnOk", Dismiss::Click},
                    Dismissal{"WindowManagerClose", Dismiss::WindowManagerClose}),
    [](const testing::TestParamInfo<Dismissal>& info) { return std::string(info.param.name); });

// --- Input meant for the window while its box is up ----------------------------------------

enum class Input { Escape, WindowManagerClose };

class InputDuringBoxTest : public ModalBoxTest, public testing::WithParamInterface<Input> {};

// Escape or the window manager's close would end the program; given while the box is up, they
// are dropped. That the program has read past them shows when it answers what came after: a
// minimize and restore brings a new "Render" box, which an ending program would not show. And
// the same input, once no box is up, ends it.
TEST_P(InputDuringBoxTest, IsDroppedWhenTheBoxGoes) {
  Window main = 0;
  std::optional<Window> box;
  STEP(StartUpToRenderBox(main, box));
  switch (GetParam()) {
    case Input::Escape:
      // The key goes to the window itself, as when a user clicks it and presses Escape.
      STEP(PressEscape(main));
      break;
    case Input::WindowManagerClose:
      // Straight to the window, as openbox sends it: a request to openbox might be passed on
      // only after the box has gone.
      x_->SendClose(main);
      break;
  }
  ASSERT_TRUE(CloseWithReturn(*box, "Render")) << "the \"Render\" box did not close" << Ended();
  FirstView render;
  STEP(MinimizeAndRestore(main, render));
  ASSERT_TRUE(program_->Running())
      << "the input given while the box was up was acted on" << Ended();
  ASSERT_TRUE(CloseWithReturn(render.window, "Render"));
  if (GetParam() == Input::Escape) {
    STEP(PressEscape(main));
  } else {
    x_->SendClose(main);
  }
  ExpectEndsWithStatusZero(3s);
}

INSTANTIATE_TEST_SUITE_P(ModalBox, InputDuringBoxTest,
                         testing::Values(Input::Escape, Input::WindowManagerClose),
                         [](const testing::TestParamInfo<Input>& info) {
                           return std::string(info.param == Input::Escape ? "Escape"
                                                                          : "WindowManagerClose");
                         });

// --- Signals while a box is up -------------------------------------------------------------

// A signal sent to the program alone (as `kill PID` sends it) while a box is up ends it within a
// second with status 0; nothing of it is left, box or process. With the X server stopped
// meanwhile, within 2 s.
struct SignalDuringBox {
  const char* name;
  const char* box;
  int signal;
  bool serverStopped = false;
};

void PrintTo(const SignalDuringBox& c, std::ostream* out) { *out << c.name; }

class SignalDuringBoxTest : public ModalBoxTest,
                            public testing::WithParamInterface<SignalDuringBox> {};

TEST_P(SignalDuringBoxTest, EndsTheProgramAndItsBoxWithStatusZero) {
  const SignalDuringBox& c = GetParam();
  Window main = 0;
  std::optional<Window> box;
  if (std::string(c.box) == "Render") {
    STEP(StartUpToRenderBox(main, box));
  } else {
    STEP(StartLone());
    STEP(WaitForBox(c.box, box));
  }
  const pid_t session = program_->pid();
  ASSERT_FALSE(ProcessesInSession(session).empty()) << "the program's session is not seen";
  {
    std::optional<StoppedProcess> stopped;
    if (c.serverStopped) stopped.emplace(display_->server());
    ASSERT_EQ(kill(program_->pid(), c.signal), 0);
    ExpectEndsWithStatusZero(c.serverStopped ? 2s : 1s);
  }
  EXPECT_TRUE(ProcessesInSession(session).empty()) << "a process of the program is left";
  EXPECT_FALSE(x_->ViewableNamed(c.box)) << "its box is left on screen";
}

INSTANTIATE_TEST_SUITE_P(
    ModalBox, SignalDuringBoxTest,
    testing::Values(SignalDuringBox{"InitD3DBoxThenSigterm", "InitD3D", SIGTERM},
                    SignalDuringBox{"InitD3DBoxThenSigint", "InitD3D", SIGINT},
                    SignalDuringBox{"RenderBoxThenSigterm", "Render", SIGTERM},
                    SignalDuringBox{"RenderBoxThenSigint", "Render", SIGINT},
                    SignalDuringBox{"InitD3DBoxServerStoppedThenSigterm", "InitD3D", SIGTERM, true},
                    SignalDuringBox{"RenderBoxServerStoppedThenSigterm", "Render", SIGTERM, true}),
    [](const testing::TestParamInfo<SignalDuringBox>& info) {
      return std::string(info.param.name);
    });

// --- Wayland ---------------------------------------------------------------------------------

// Under weston (its output a window on the test's bare Xvfb) a box is a zenity the program
// starts; where there is no zenity, the reports go to stderr.
class WaylandBoxTest : public ModalBoxTest {
 protected:
  void SetUp() override {
    DisplayOptions bare;
    bare.windowManager = false;
    STEP(OpenDisplay(bare));
    weston_.emplace(display_->name(), logs_.path(), 800, 600);
    if (!weston_->ok()) GTEST_SKIP() << "no Wayland compositor: " << weston_->error();
  }

  void StartOnWayland(std::vector<std::string> setEnv = {}) {
    Launch launch;
    launch.argv = {lone_.path().string()};
    launch.setEnv = {"WAYLAND_DISPLAY=" + weston_->socket(),
                     "XDG_RUNTIME_DIR=" + weston_->runtimeFolder().string(), "LC_ALL=C"};
    launch.setEnv.insert(launch.setEnv.end(), setEnv.begin(), setEnv.end());
    launch.unsetEnv = {"SDL_VIDEODRIVER", "DISPLAY"};
    launch.output = ProgramLog();
    launch.ownSession = true;
    std::string error;
    program_ = Process::Start(launch, error);
    ASSERT_TRUE(program_) << error;
  }

  // The program's child that runs zenity with `title`, once there is one.
  std::optional<pid_t> DialogOf(const std::string& title) {
    const std::string self = std::to_string(program_->pid());
    std::istringstream children(ReadFile("/proc/" + self + "/task/" + self + "/children"));
    for (pid_t child; children >> child;) {
      const std::string folder = "/proc/" + std::to_string(child);
      std::string command = ReadFile(folder + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (ReadFile(folder + "/comm") == "zenity\n" &&
          command.find("--title=" + title + " ") != std::string::npos)
        return child;
    }
    return std::nullopt;
  }

  std::optional<Weston> weston_;
};

TEST_F(WaylandBoxTest, TheBoxIsZenityAndSigtermEndsBoth) {
  if (FindInPath("zenity").empty()) GTEST_SKIP() << "zenity is not installed";
  // weston's output below its panel, where nothing changes until a window shows.
  const auto desktop = [&]() -> std::optional<std::vector<std::uint32_t>> {
    const auto output = x_->Capture(weston_->output());
    if (!output || output->height <= 40) return std::nullopt;
    return std::vector<std::uint32_t>(output->pixels.begin() + 40 * output->width,
                                      output->pixels.end());
  };
  const auto empty = desktop();
  ASSERT_TRUE(empty) << "cannot capture weston's output";
  STEP(StartOnWayland());
  std::optional<pid_t> dialog;
  ASSERT_TRUE(
      PollUntil([&] { return (dialog = DialogOf("InitD3D")) || !program_->Running(); }, 20s))
      << "no zenity for the \"InitD3D\" box" << Ended();
  ASSERT_TRUE(dialog) << Ended();
  EXPECT_TRUE(PollUntil([&] { return desktop() != empty; }, 20s))
      << "zenity's box does not show in weston's output";
  const pid_t session = program_->pid();
  ASSERT_GE(ProcessesInSession(session).size(), 2u) << "the program and its zenity";
  ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
  ExpectEndsWithStatusZero(1s);
  EXPECT_TRUE(ProcessesInSession(session).empty()) << "zenity is left behind";
}

TEST_F(WaylandBoxTest, WithoutZenityTheReportsGoToStderr) {
  // A PATH where no dialog program is found; the program itself is started by its full path.
  STEP(StartOnWayland({"PATH=" + logs_.path().string()}));
  const auto reported = [&] {
    const std::string log = ReadFile(ProgramLog());
    const auto initD3D = log.find("\nInitD3D: E_FAIL");
    const auto initPoint = log.find("\nInitPoint: E_FAIL");
    const auto render = log.find("\nRender: E_FAIL");
    return initD3D != std::string::npos && initD3D < initPoint && initPoint != std::string::npos &&
           initPoint < render && render != std::string::npos;
  };
  EXPECT_TRUE(PollUntil([&] { return reported() || !program_->Running(); }, 20s))
      << "the reports are not on stderr in their order:\n"
      << ReadFile(ProgramLog());
  ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
  ExpectEndsWithStatusZero(3s);
}

}  // namespace
}  // namespace e2e
