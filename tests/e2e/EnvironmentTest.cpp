// The real program where its environment is not as it should be, seen from outside: no
// display, a display without the fonts its message boxes need, a runtime that is there but
// cannot be used, too few files to open; and one whole run under valgrind's memcheck. (ModalBoxTest
// covers what happens while a report is open.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"
#include "support/Lines.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kRuntime = E2E_RUNTIME;
const fs::path kRuntimeNeedingLibrary = E2E_RUNTIME_NEEDING_LIBRARY;
const fs::path kRuntimeWithoutObject = E2E_RUNTIME_WITHOUT_OBJECT;
const fs::path kLibraryWithoutEntry = E2E_LIBRARY_WITHOUT_ENTRY;
const fs::path kSuppressions = E2E_MEMCHECK_SUPPRESSIONS;

// The three reports a start without Direct3D gives, in their order.
const std::vector<std::string> kStartupReports = {"InitD3D", "InitPoint", "Render"};

using test_support::Lines;

std::string Quoted(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  \"" + line + "\"";
  return lines.empty() ? "(nothing)" : text;
}

// A display number no X server here uses: neither its socket nor its lock file exists.
std::string UnusedDisplay() {
  for (int number = 917; number < 1000; ++number) {
    const std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) return ":" + n;
  }
  return ":999";
}

// --- No usable display ---------------------------------------------------------------------

enum class DisplayFault { Unset, Empty, NoServer, Refused };

struct NoDisplayCase {
  const char* name;
  DisplayFault fault;
  // SDL_VIDEODRIVER set to nothing names no driver: the program takes it as unset, instead of
  // running on a driver that shows nothing.
  bool emptyVideoDriver = false;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

// Without a display the program cannot show anything, not even a message box: it says so in one
// line of its own on stderr, naming the display, and ends with status 1 at once.
TEST_P(NoDisplayTest, EndsWithStatusOneAndOneLineNamingTheDisplay) {
  const TempDir logs;
  Launch launch;
  launch.argv = {kProgram.string()};
  launch.unsetEnv = {"WAYLAND_DISPLAY"};
  if (GetParam().emptyVideoDriver)
    launch.setEnv.push_back("SDL_VIDEODRIVER=");
  else
    launch.unsetEnv.push_back("SDL_VIDEODRIVER");
  launch.output = logs.path() / "program.log";
  std::string named;  // what the line must contain
  std::optional<VirtualDisplay> server;
  switch (GetParam().fault) {
    case DisplayFault::Unset:
      launch.unsetEnv.push_back("DISPLAY");
      named = "cannot open display (DISPLAY is not set)";
      break;
    case DisplayFault::Empty:
      launch.setEnv.push_back("DISPLAY=");
      named = "cannot open display (DISPLAY is not set)";
      break;
    case DisplayFault::NoServer: {
      const std::string display = UnusedDisplay();
      named = "\"" + display + "\"";
      launch.setEnv.push_back("DISPLAY=" + display);
      break;
    }
    case DisplayFault::Refused: {
      // A server that lets in only holders of a cookie the program does not have.
      const fs::path cookie = logs.path() / "cookie";
      ASSERT_TRUE(WriteCookieFile(cookie));
      server.emplace(logs.path(), DisplayOptions{.xvfbArguments = {"-auth", cookie.string()},
                                                 .windowManager = false});
      if (!server->ok()) GTEST_SKIP() << "no virtual display: " << server->error();
      named = "\"" + server->name() + "\"";
      launch.setEnv.push_back("DISPLAY=" + server->name());
      launch.setEnv.push_back("XAUTHORITY=" + (logs.path() / "no-such-authority").string());
      break;
    }
  }
  std::string error;
  auto program = Process::Start(launch, error);
  ASSERT_TRUE(program) << error;
  const auto status = program->WaitFor(5s);
  ASSERT_TRUE(status) << "the program still runs after 5 s";
  EXPECT_TRUE(ExitedWith(*status, 1)) << DescribeStatus(*status);

  const auto lines = Lines(ReadFile(launch.output));
  ASSERT_FALSE(lines.empty()) << "nothing on stderr";
  // A server that turns the connection down gives its reason first, through Xlib; what the
  // program itself says is still one line, and the last.
  if (GetParam().fault != DisplayFault::Refused) {
    EXPECT_EQ(lines.size(), 1u) << Quoted(lines);
  }
  EXPECT_EQ(lines.back().rfind("Project1: ", 0), 0u) << Quoted(lines);
  EXPECT_NE(lines.back().find(named), std::string::npos)
      << "the line does not name " << named << ":" << Quoted(lines);
  int own = 0;
  for (const auto& line : lines) own += line.rfind("Project1: ", 0) == 0;
  EXPECT_EQ(own, 1) << Quoted(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, NoDisplayTest,
    testing::Values(NoDisplayCase{"DisplayUnset", DisplayFault::Unset},
                    NoDisplayCase{"DisplayEmpty", DisplayFault::Empty},
                    NoDisplayCase{"NoServerThere", DisplayFault::NoServer},
                    NoDisplayCase{"ServerRefuses", DisplayFault::Refused},
                    NoDisplayCase{"VideoDriverEmptyDisplayUnset", DisplayFault::Unset, true}),
    [](const testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

// --- On a display ----------------------------------------------------------------------------

class DisplayTest : public ProgramSession {
 protected:
  // The open box of one of the program's reports, if any.
  std::optional<std::pair<std::string, Window>> OpenReport() {
    for (const auto& title : kStartupReports)
      if (const auto box = x_->ViewableNamed(title)) return std::pair{title, *box};
    return std::nullopt;
  }
};

// --- Message boxes without fonts -------------------------------------------------------------

// What every font the program's X11 message box may take matches; when none does, the box cannot
// be drawn and the reports go to stderr.
constexpr char kMessageBoxFont[] = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";

class FontlessDisplayTest : public DisplayTest {
 protected:
  // Xvfb with a font path holding no fonts: only the server's built-in "fixed" and "cursor".
  void SetUp() override {
    fs::create_directory(logs_.path() / "no-fonts");
    OpenDisplay({.xvfbArguments = {"-fp", (logs_.path() / "no-fonts").string()}});
  }
};

TEST_F(FontlessDisplayTest, ReportsGoToStderrAndEscapeStillEndsTheProgram) {
  const auto fonts = CountFonts(display_->name(), kMessageBoxFont);
  ASSERT_TRUE(fonts) << "cannot list the fonts of " << display_->name();
  if (*fonts != 0)
    GTEST_SKIP() << "this Xvfb offers " << *fonts << " fonts for a message box even with an "
                 << "empty font path; a display without them cannot be made here";

  const LoneProgram lone(kProgram);
  STEP(Start(lone.path()));
  std::vector<std::string> lines;
  bool boxed = false;
  PollUntil(
      [&] {
        boxed = boxed || OpenReport();
        lines = Lines(ReadFile(ProgramLog()));
        return lines.size() > kStartupReports.size() || !program_->Running();
      },
      20s);
  EXPECT_FALSE(boxed) << "a message box was shown after all";
  // First the loader's own line on why there is no runtime, then the reports.
  ASSERT_EQ(lines.size(), kStartupReports.size() + 1) << Quoted(lines);
  EXPECT_EQ(lines[0].rfind("Project1: cannot use the Direct3D 8 runtime D3d8.dll: ", 0), 0u)
      << Quoted(lines);
  for (std::size_t i = 0; i < kStartupReports.size(); ++i) {
    EXPECT_EQ(lines[i + 1].rfind(kStartupReports[i] + ": ", 0), 0u) << Quoted(lines);
    EXPECT_NE(lines[i + 1].find("E_FAIL"), std::string::npos) << Quoted(lines);
  }

  // Nothing waits for a box to be dismissed: the window is there and answers its keys.
  const Window main = WaitForMainWindow();
  ASSERT_NE(main, 0u);
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(3s);
  EXPECT_EQ(Lines(ReadFile(ProgramLog())), lines) << "more was written after the reports";
}

// --- A runtime that is there but cannot be used ------------------------------------------------

// What is put beside a copy of the program as D3d8.dll: each way the loader or the entry point
// can fail at start (ProgramTest covers no file at all) is shown to the user.
struct UnusableRuntime {
  const char* name;
  void (*plant)(const fs::path& runtime);
  // For the libraries built to be faulty, that they are so in the intended way: part of what
  // dlopen says when it turns the file down, or "" when it loads it.
  const char* loaderSays;
  // A library that marks being loaded: the program must have loaded this one, beside it.
  bool marks = false;
};

void PrintTo(const UnusableRuntime& c, std::ostream* out) { *out << c.name; }

void CopyStart(const fs::path& from, const fs::path& to, std::size_t bytes) {
  std::ifstream in(from, std::ios::binary);
  std::string data(bytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(bytes));
  std::ofstream(to, std::ios::binary).write(data.data(), in.gcount());
}

const UnusableRuntime kUnusableRuntimes[] = {
    {"NotALibrary",
     [](const fs::path& runtime) {
       std::ofstream(runtime) << "This is not a shared library, only text named like one.\n";
     },
     nullptr},
    {"WithoutDirect3DCreate8",
     [](const fs::path& runtime) { fs::copy_file(kLibraryWithoutEntry, runtime); }, nullptr, true},
    // As root every file is readable; these are what "cannot be read" leaves for root.
    {"Directory", [](const fs::path& runtime) { fs::create_directory(runtime); }, nullptr},
    {"DanglingSymlink",
     [](const fs::path& runtime) {
       fs::create_symlink(runtime.parent_path() / "removed" / "D3d8.dll", runtime);
     },
     nullptr},
    {"EmptyFile", [](const fs::path& runtime) { std::ofstream{runtime}; }, nullptr},
    // An interrupted copy: the headers are whole, the segments they describe are not. Loading
    // it blindly dies of SIGBUS inside dlopen, so it is never tried in the test process.
    {"TruncatedLibrary", [](const fs::path& runtime) { CopyStart(kRuntime, runtime, 8192); },
     nullptr},
    {"NeedsMissingLibrary",
     [](const fs::path& runtime) { fs::copy_file(kRuntimeNeedingLibrary, runtime); },
     "libe2e_runtime_dependency.so"},
    {"CreatesNoObject",
     [](const fs::path& runtime) { fs::copy_file(kRuntimeWithoutObject, runtime); }, ""},
};

class UnusableRuntimeTest : public DisplayTest,
                            public testing::WithParamInterface<UnusableRuntime> {};

TEST_P(UnusableRuntimeTest, IsReportedInBoxesAndTheProgramStillEndsCleanly) {
  const LoneProgram lone(kProgram);
  GetParam().plant(lone.runtime());
  if (const char* says = GetParam().loaderSays) {
    void* library = dlopen(lone.runtime().c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string error = library ? "" : dlerror();
    const bool entry = library && dlsym(library, "Direct3DCreate8");
    if (library) dlclose(library);
    if (*says)
      ASSERT_NE(error.find(says), std::string::npos) << "dlopen: " << error;
    else
      ASSERT_TRUE(entry) << "the library does not load with its entry point: " << error;
  }
  const fs::path mark = logs_.path() / "loaded";
  Launch launch;
  launch.setEnv = {"PROJECT1_TEST_MARK=" + mark.string()};
  STEP(Start(lone.path(), launch));
  Window main = 0;
  STEP(main = DismissStartupReports());
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(3s);
  if (GetParam().marks) {
    // It was the library beside the program that got loaded, and turned down.
    std::string loaded = ReadFile(mark);
    ASSERT_FALSE(loaded.empty()) << "the library beside the program was not loaded";
    loaded.pop_back();  // the newline
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(loaded, lone.runtime(), error)) << "loaded: " << loaded;
  }
}

INSTANTIATE_TEST_SUITE_P(Environment, UnusableRuntimeTest, testing::ValuesIn(kUnusableRuntimes),
                         [](const testing::TestParamInfo<UnusableRuntime>& info) {
                           return std::string(info.param.name);
                         });

// --- Few files to open ------------------------------------------------------------------------

struct FileLimitCase {
  const char* name;
  int limit;   // on open files, stdin, stdout and stderr among them
  bool draws;  // the program still opens the display
};

void PrintTo(const FileLimitCase& c, std::ostream* out) { *out << c.name; }

class FileLimitTest : public DisplayTest, public testing::WithParamInterface<FileLimitCase> {};

// Where the process may open too few files, one line says so. With 5, SDL's two connections to
// the display leave none: the window draws (through SDL's path, the runtime has no connection of
// its own) but Xlib cannot read its locale files and sets no title. With 4, SDL cannot open the
// display at all, and the line says why instead of SDL's "x11 not available".
TEST_P(FileLimitTest, OneLineSaysSo) {
  const FileLimitCase& c = GetParam();
  // Whatever else the test process leaves open is closed first, and the program is given a
  // session bus it cannot reach (nor start one of its own), so that the files it needs are the
  // display's alone.
  STEP(StartCommand({"sh", "-c",
                     "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                         std::to_string(c.limit) +
                         " && DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent exec \"$0\"",
                     kProgram.string()}));
  const std::string limit = "too many open files (the limit is " + std::to_string(c.limit) + ")";
  if (!c.draws) {
    const auto status = program_->WaitFor(5s);
    ASSERT_TRUE(status) << "the program still runs after 5 s";
    EXPECT_TRUE(ExitedWith(*status, 1)) << DescribeStatus(*status);
    EXPECT_EQ(Lines(ReadFile(ProgramLog())),
              std::vector<std::string>{"Project1: cannot open display \"" + display_->name() +
                                       "\": " + limit});
    return;
  }
  Window main = 0;
  STEP(main = WaitForMainWindow());
  EXPECT_TRUE(PollUntil(
      [&] {
        const auto picture = x_->Capture(main);
        return picture && std::count(picture->pixels.begin(), picture->pixels.end(), kRed) > 10000;
      },
      10s))
      << "the window does not draw the triangle";
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(5s);
  EXPECT_EQ(
      Lines(ReadFile(ProgramLog())),
      std::vector<std::string>{"Project1: " + limit +
                               ": the title may not show, and frames may take a slower path"});
}

INSTANTIATE_TEST_SUITE_P(Environment, FileLimitTest,
                         testing::Values(FileLimitCase{"FiveFiles", 5, true},
                                         FileLimitCase{"FourFiles", 4, false}),
                         [](const testing::TestParamInfo<FileLimitCase>& info) {
                           return std::string(info.param.name);
                         });

// --- valgrind memcheck -----------------------------------------------------------------------

class Memcheck : public DisplayTest {};

// One ordinary run, start to Escape, with no memory error and no block definitely lost, except
// what memcheck.supp names in the libraries below the program; and every Direct3D object the
// program made is released before the runtime goes.
TEST_F(Memcheck, AWholeRunHasNoMemoryErrorAndNoLeak) {
  const std::string valgrind = FindInPath("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed (scripts/packages.sh lists it)";
  const fs::path report = logs_.path() / "memcheck.log";
  STEP(StartCommand(
      {valgrind, "--tool=memcheck", "--leak-check=full", "--errors-for-leak-kinds=definite",
       "--error-exitcode=99", "--suppressions=" + kSuppressions.string(),
       // What a library forks for itself (libdbus autolaunching a bus) is not the program.
       "--child-silent-after-fork=yes", "--num-callers=40", "--gen-suppressions=all",
       "--log-file=" + report.string(), kProgram.string()}));
  [&] {
    // valgrind is slow: the window and the first rate take many times longer than usual.
    const Window main = WaitForMainWindow(90s);
    ASSERT_NE(main, 0u);
    // A few rate updates: each refills the vertex buffer (lock, copy, unlock) and turns the
    // triangle, so every path of a running frame has been through memcheck.
    std::vector<std::string> rates;
    PollUntil(
        [&] {
          const std::string title = x_->Title(main);
          if (title.rfind("FPS = ", 0) == 0 && (rates.empty() || rates.back() != title))
            rates.push_back(title);
          return rates.size() >= 3 || !program_->Running();
        },
        90s);
    ASSERT_GE(rates.size(), 3u) << "rate titles seen: " << Quoted(rates);
    STEP(PressEscape(main));
    const auto status = program_->WaitFor(90s);
    ASSERT_TRUE(status) << "the program under valgrind still runs 90 s after Escape";
    EXPECT_TRUE(ExitedWith(*status, 0)) << DescribeStatus(*status);

    const std::string text = ReadFile(report);
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors"), std::string::npos);
    EXPECT_TRUE(text.find("definitely lost: 0 bytes in 0 blocks") != std::string::npos ||
                text.find("no leaks are possible") != std::string::npos);
    const std::string output = ReadFile(ProgramLog());
    EXPECT_EQ(output.find("still alive at unload"), std::string::npos) << output;
  }();
  if (HasFailure()) std::cout << "--- memcheck ---\n" << ReadFile(report) << "--- end ---\n";
}

}  // namespace
}  // namespace e2e
