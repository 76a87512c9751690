// The real program on a private X display with a window manager: what a user sees, what they
// can do with it, how it reports a missing runtime, and that it loads no other D3d8.dll than
// its own. Runtimes that are there but broken are EnvironmentTest's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kPlantedLibrary = E2E_PLANTED_LIBRARY;

constexpr char kMarkVariable[] = "PROJECT1_TEST_MARK";

// The triangle in the drawing area: corners on the circle of radius 100 around (150, 150), pixel
// centres at integer coordinates.
constexpr double kCentre = 150;
constexpr double kRadius = 100;

struct PictureCounts {
  long red = 0, white = 0, other = 0;
  // In drawing-area pixels from the circle's centre: the farthest red pixel, and the offset of
  // the red pixels' centroid, which for any turn of the triangle is the circle's centre up to
  // the fill rule's fraction of a pixel.
  double farthestRed = 0;
  double centroidOffset = 0;
};

// Counts a capture of a drawing area of any size, placing each pixel's centre back into the
// 300 × 300 area the picture was drawn for.
PictureCounts Count(const Picture& picture) {
  PictureCounts counts;
  double sumU = 0, sumV = 0;
  const double scaleX = static_cast<double>(kArea) / picture.width;
  const double scaleY = static_cast<double>(kArea) / picture.height;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t pixel = picture.At(x, y);
      if (pixel == kWhite) {
        ++counts.white;
      } else if (pixel == kRed) {
        ++counts.red;
        const double u = (x + 0.5) * scaleX - 0.5 - kCentre;
        const double v = (y + 0.5) * scaleY - 0.5 - kCentre;
        counts.farthestRed = std::max(counts.farthestRed, std::hypot(u, v));
        sumU += u;
        sumV += v;
      } else {
        ++counts.other;
      }
    }
  }
  if (counts.red > 0) counts.centroidOffset = std::hypot(sumU / counts.red, sumV / counts.red);
  return counts;
}

std::string Describe(const PictureCounts& c) {
  return std::to_string(c.red) + " red, " + std::to_string(c.white) + " white, " +
         std::to_string(c.other) + " other; farthest red " + std::to_string(c.farthestRed) +
         ", centroid off by " + std::to_string(c.centroidOffset);
}

bool TriangleArea(const PictureCounts& c, double scale) {
  return std::abs(static_cast<double>(c.red) - kTriangleArea * scale) <=
         0.01 * kTriangleArea * scale;
}

class ProgramTest : public ProgramSession {};

TEST_F(ProgramTest, OpensCentredAsFrmD3DThenShowsTheRate) {
  // The program starts drawing once its window is mapped, and writes its first rate a tenth of
  // a second later: the title at the map is the form's caption.
  x_->WatchNewWindows();
  STEP(Start(kProgram));
  const auto mapping = x_->WaitForFirstMapping(program_->pid(), 20s);
  ASSERT_TRUE(mapping) << "the program's window was never mapped";
  // Read later than the map, the caption still shows that it was there at the map: the program
  // never sets it again. A rate read then tells nothing.
  ASSERT_TRUE(mapping->exact || !IsRateTitle(mapping->title))
      << "this test took the window in only after its map, when its title was already \""
      << mapping->title << "\"";
  EXPECT_EQ(mapping->title, "frmD3D");

  const Window main = WaitForMainWindow();
  ASSERT_NE(main, 0u);
  const auto area = x_->RootGeometry(main);
  const auto screen = x_->RootGeometry(x_->root());
  ASSERT_TRUE(area && screen);
  EXPECT_EQ(area->width, kArea);
  EXPECT_EQ(area->height, kArea);
  // SDL centres the drawing area; the window manager then puts either it or its frame's corner
  // there, so the drawing area sits at most one frame edge away from the centred position.
  const auto frame = x_->Extents(main).value_or(FrameExtents{});
  const int centredX = (screen->width - kArea) / 2;
  const int centredY = (screen->height - kArea) / 2;
  EXPECT_GE(area->x, centredX - frame.right - 2);
  EXPECT_LE(area->x, centredX + frame.left + 2);
  EXPECT_GE(area->y, centredY - frame.bottom - 2);
  EXPECT_LE(area->y, centredY + frame.top + 2);

  // Every update from the first on keeps the form, about ten times a second: the X server's
  // times of the changes are at least a tenth of a second apart, less what the server's own
  // delays take off one gap and put on the next, and the program does not fall far behind.
  std::vector<TitleChange> changes;
  STEP(changes = TitleChanges(main, 6));
  for (const TitleChange& change : changes)
    EXPECT_TRUE(IsRateTitle(change.title)) << "title: \"" << change.title << "\"";
  const double meanGap =
      static_cast<double>(changes.back().time - changes.front().time) / (changes.size() - 1);
  EXPECT_GE(meanGap, 80) << "ms between title updates";
  EXPECT_LE(meanGap, 334) << "ms between title updates";
}

TEST_F(ProgramTest, DrawsTheTurningTriangleAndStretchesItWithTheWindow) {
  Window main = 0;
  STEP(main = StartDrawing());

  const auto first = x_->Capture(main);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->width, kArea);
  const PictureCounts counts = Count(*first);
  EXPECT_TRUE(TriangleArea(counts, 1)) << Describe(counts);
  EXPECT_EQ(counts.other, 0) << "only red on white: " << Describe(counts);
  EXPECT_LE(counts.farthestRed, kRadius + 0.5) << "red outside the circle: " << Describe(counts);
  EXPECT_LE(counts.centroidOffset, 0.5) << "the triangle is off centre: " << Describe(counts);

  // It turns with every update of the rate, about ten times a second.
  EXPECT_TRUE(PollUntil(
      [&] {
        const auto later = x_->Capture(main);
        return later && later->pixels != first->pixels;
      },
      5s))
      << "the triangle did not turn in 5 s";

  // The device keeps its 300 × 300 back buffer; presenting stretches it over the new area.
  x_->Resize(main, 2 * kArea, 2 * kArea);
  ASSERT_TRUE(PollUntil(
      [&] {
        const auto g = x_->RootGeometry(main);
        return g && g->width == 2 * kArea && g->height == 2 * kArea;
      },
      5s))
      << "the window manager did not resize the window";
  PictureCounts stretched;
  PollUntil(
      [&] {
        const auto picture = x_->Capture(main);
        if (!picture || picture->width != 2 * kArea || picture->height != 2 * kArea) return false;
        stretched = Count(*picture);
        return TriangleArea(stretched, 4) && stretched.other == 0;
      },
      5s);
  EXPECT_TRUE(TriangleArea(stretched, 4)) << Describe(stretched);
  EXPECT_EQ(stretched.other, 0) << Describe(stretched);
  EXPECT_LE(stretched.farthestRed, kRadius + 1)
      << "red outside the circle: " << Describe(stretched);
  EXPECT_LE(stretched.centroidOffset, 0.75)
      << "the triangle is off centre: " << Describe(stretched);
  EXPECT_TRUE(program_->Running());
}

enum class Ending { Escape, WindowManagerClose, Sigterm };

const char* NameOf(Ending ending) {
  switch (ending) {
    case Ending::Escape:
      return "Escape";
    case Ending::WindowManagerClose:
      return "WindowManagerClose";
    case Ending::Sigterm:
      return "Sigterm";
  }
  return "Unknown";
}

void PrintTo(Ending ending, std::ostream* out) { *out << NameOf(ending); }

class EndingTest : public ProgramTest, public testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, EndsWithStatusZeroWithinTwoSeconds) {
  Window main = 0;
  STEP(main = StartDrawing());
  switch (GetParam()) {
    case Ending::Escape:
      STEP(PressEscape(main));
      break;
    case Ending::WindowManagerClose:
      x_->RequestClose(main);
      break;
    case Ending::Sigterm:
      program_->Signal(SIGTERM);
      break;
  }
  ExpectEndsWithStatusZero(2s);
}

INSTANTIATE_TEST_SUITE_P(Program, EndingTest,
                         testing::Values(Ending::Escape, Ending::WindowManagerClose,
                                         Ending::Sigterm),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return std::string(NameOf(info.param));
                         });

TEST_F(ProgramTest, PausesWhileMinimizedAndResumesWhenActivated) {
  Window main = 0;
  STEP(main = StartDrawing());
  // The control: while the program draws, this test sees its title change, about ten times a
  // second; and the typical rate, to compare the first one after the pause with.
  std::vector<TitleChange> control;
  STEP(control = TitleChanges(main, 4));
  std::vector<double> rates;
  for (const TitleChange& change : control) rates.push_back(RateOf(change.title));
  std::sort(rates.begin(), rates.end());
  const double typical = rates[rates.size() / 2];

  STEP(Minimize(main));
  const auto quiet = QuietPeriod(control);
  const auto change = x_->NextTitleChange(main, quiet);
  EXPECT_FALSE(change) << "the title changed while minimized, to \"" << change->title << "\"";
  ASSERT_TRUE(program_->Running()) << Ended();

  x_->Activate(main);
  const auto resumed = x_->NextTitleChange(main, 5s);
  ASSERT_TRUE(resumed) << "no new rate within 5 s of activation";
  EXPECT_TRUE(PollUntil([&] { return x_->WmState(main) == kNormal; }, 5s))
      << "openbox did not restore the window";
  ASSERT_TRUE(resumed->exact) << "the first title after the pause changed again before this test "
                                 "read it; it read \""
                              << resumed->title << "\"";
  EXPECT_TRUE(IsRateTitle(resumed->title)) << "title: \"" << resumed->title << "\"";
  // Restoring does not begin a new measuring period: the first rate counts the paused time,
  // at least the quiet period watched above.
  EXPECT_LT(RateOf(resumed->title), typical / 2)
      << "first rate after a pause of more than " << std::chrono::duration<double>(quiet).count()
      << " s: \"" << resumed->title << "\", typical " << typical;
}

TEST_F(ProgramTest, WithoutRuntimeReportsEachStepOnceAndStaysUsable) {
  const LoneProgram lone(kProgram);
  STEP(Start(lone.path()));
  Window main = 0;
  STEP(main = DismissStartupReports());

  // Paused after the report: no further box and no frame, however long it idles.
  const bool boxed = PollUntil(
      [&] {
        return x_->ViewableNamed("Render") || x_->ViewableNamed("InitD3D") ||
               x_->ViewableNamed("InitPoint") || !program_->Running();
      },
      2s, 50ms);
  EXPECT_FALSE(boxed) << "another box appeared, or the program ended";
  EXPECT_EQ(x_->Title(main), "frmD3D");

  // Each restore runs again with no device, and says so once.
  x_->Iconify(main);
  ASSERT_TRUE(PollUntil([&] { return x_->WmState(main) == kIconic; }, 5s));
  x_->Activate(main);
  STEP(DismissBox("Render"));

  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

// A D3d8.dll in the working folder and on LD_LIBRARY_PATH must never be loaded: not by a copy
// of the program without its runtime (where any fallback search would find it), nor by the
// program with its runtime beside it (where it must not win).
struct Planting {
  const char* name;
  bool withRuntime;
};

void PrintTo(const Planting& planting, std::ostream* out) { *out << planting.name; }

class PlantedRuntimeTest : public ProgramTest, public testing::WithParamInterface<Planting> {};

TEST_P(PlantedRuntimeTest, IsNeverLoaded) {
  const TempDir plant;
  fs::copy_file(kPlantedLibrary, plant.path() / "D3d8.dll");
  const fs::path mark = logs_.path() / "loaded";
  {
    // The mark works: loading the planted library leaves one.
    const fs::path probe = logs_.path() / "probe";
    setenv(kMarkVariable, probe.c_str(), 1);
    void* library = dlopen((plant.path() / "D3d8.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    unsetenv(kMarkVariable);
    ASSERT_NE(library, nullptr) << dlerror();
    dlclose(library);
    ASSERT_FALSE(ReadFile(probe).empty()) << "the planted library leaves no mark";
  }
  const LoneProgram lone(kProgram);
  Launch launch;
  launch.setEnv = {std::string(kMarkVariable) + "=" + mark.string(),
                   "LD_LIBRARY_PATH=" + plant.path().string()};
  launch.cwd = plant.path();
  Window main = 0;
  if (GetParam().withRuntime) {
    STEP(main = StartDrawing(kProgram, launch));
  } else {
    STEP(Start(lone.path(), launch));
    STEP(main = DismissStartupReports());
  }
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
  EXPECT_EQ(ReadFile(mark), "") << "the planted D3d8.dll was loaded";
}

INSTANTIATE_TEST_SUITE_P(Program, PlantedRuntimeTest,
                         testing::Values(Planting{"BesideACopyWithoutRuntime", false},
                                         Planting{"BesideTheBuiltProgram", true}),
                         [](const testing::TestParamInfo<Planting>& info) {
                           return std::string(info.param.name);
                         });

// `cmake --install` gives a program that finds its runtime wherever the prefix is.
TEST_F(ProgramTest, InstalledProgramRunsFromItsPrefix) {
  const TempDir prefix;
  {
    Launch cmake;
    cmake.argv = {E2E_CMAKE, "--install", E2E_BUILD_DIR, "--prefix", prefix.path().string()};
    cmake.output = logs_.path() / "install.log";
    std::string error;
    auto install = Process::Start(cmake, error);
    ASSERT_TRUE(install) << error;
    const auto status = install->WaitFor(60s);
    ASSERT_TRUE(status && ExitedWith(*status, 0)) << "cmake --install failed:\n"
                                                  << ReadFile(logs_.path() / "install.log");
  }
  const fs::path installed = prefix.path() / "bin" / "Project1";
  ASSERT_TRUE(fs::exists(installed)) << installed;
  Launch launch;
  launch.cwd = "/";  // anywhere but the prefix
  Window main = 0;
  STEP(main = StartDrawing(installed, launch));
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(2s);
}

}  // namespace
}  // namespace e2e
