// The runtime's two presentation paths on a real X server (Xvfb, no window manager): which one a
// display gets, what reaches the window and in what order, stretching, the shared-memory
// segments left behind, and a server that goes away while frames are queued.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Process.h"
#include "XSession.h"
#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kArea = 300;

// The shared-memory segments in the system that process `pid` created.
int SegmentsCreatedBy(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, size, creator;
    std::string permissions;
    if (fields >> key >> id >> permissions >> size >> creator && creator == pid) ++count;
  }
  return count;
}

// Frame i's colour: red steps of 16, so that a 16-bit screen's rounding (up to 7 a channel)
// cannot make one frame's colour look like another's.
constexpr int kFrames = 16;
std::uint32_t FrameColour(int i) {
  return static_cast<std::uint32_t>(i * 16 + 8) << 16 | 0x80u << 8 |
         static_cast<std::uint32_t>(248 - i * 16);
}
// Each channel within `tolerance` of the colour's.
bool Near(std::uint32_t pixel, std::uint32_t colour, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>(pixel >> shift & 0xFF),
              b = static_cast<int>(colour >> shift & 0xFF);
    if (a - b > tolerance || b - a > tolerance) return false;
  }
  return true;
}

// SDL on a display of its own, one window and one device, made the way the program makes them.
class Rig {
 public:
  Rig(const std::string& display, bool forceSdl) {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    if (forceSdl)
      setenv("D3D8_PRESENT", "sdl", 1);
    else
      unsetenv("D3D8_PRESENT");
  }
  ~Rig() {
    ReleaseDevice();
    if (d3d_) d3d_->Release();
    if (window_) SDL_DestroyWindow(window_);
    if (started_) SDL_Quit();
    unsetenv("D3D8_PRESENT");
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // An empty string, or what failed.
  std::string Open() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("SDL_Init: ") + SDL_GetError();
    started_ = true;
    window_ = SDL_CreateWindow("present test", 0, 0, kArea, kArea,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_) return std::string("SDL_CreateWindow: ") + SDL_GetError();
    SDL_ShowWindow(window_);
    d3d_ = d3d8::CreateDirect3D(D3D_SDK_VERSION);
    if (!d3d_) return "no Direct3D object";
    D3DDISPLAYMODE mode{};
    if (d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode) != D3D_OK) return "no display mode";
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = static_cast<BOOL>(LongTrue);
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferFormat = mode.Format;
    if (const HRESULT hr =
            d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(window_),
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_);
        hr != D3D_OK)
      return "CreateDevice failed: " + std::to_string(hr);
    return "";
  }

  d3d8::Device& device() { return *static_cast<d3d8::Device*>(device_); }
  SDL_Window* window() { return window_; }
  HRESULT Clear(std::uint32_t colour) {
    return device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 0.0f, 0);
  }
  HRESULT Present() { return device_->Present(nullptr, nullptr, nullptr, nullptr); }
  // Waits for the frames in flight and frees the images.
  void ReleaseDevice() {
    if (device_) device_->Release();
    device_ = nullptr;
  }

 private:
  bool started_ = false;
  SDL_Window* window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
};

// The index of the frame whose colour fills the whole picture, or -1 for a torn or foreign one.
// `tolerance`: what a screen of fewer bits a channel may change in each.
int FrameShown(const Picture& picture, int tolerance) {
  const std::uint32_t first = picture.pixels.empty() ? 0 : picture.pixels[0];
  for (std::uint32_t pixel : picture.pixels)
    if (pixel != first) return -1;
  for (int i = 0; i < kFrames; ++i)
    if (Near(first, FrameColour(i), tolerance)) return i;
  return -1;
}

struct PathCase {
  const char* name;
  std::vector<std::string> xvfbArguments;
  bool forceSdl;
  bool queued;    // the path the device must take
  int tolerance;  // in each channel of the captured colours
};

const PathCase kPaths[] = {
    {"Depth24", {}, false, true, 0},
    {"Depth24ForcedToSdl", {}, true, false, 0},
    {"WithoutMitShm", {"-extension", "MIT-SHM"}, false, false, 0},
    // The later -screen replaces the usual one.
    {"Depth16", {"-screen", "0", "1280x1024x16"}, false, false, 7},
};

class PresentPathTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    DisplayOptions options;
    options.xvfbArguments = GetParam().xvfbArguments;
    options.windowManager = false;
    display_.emplace(logs_.path(), options);
    if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->error();
    x_ = XClient::Connect(display_->name());
    ASSERT_TRUE(x_) << "cannot connect to " << display_->name();
  }

  // The test window as the X server sees it, once it is mapped.
  Window MappedWindow() {
    std::optional<Window> window;
    PollUntil(
        [&] {
          SDL_PumpEvents();
          window = x_->WindowOfProcess(getpid());
          return window && x_->Viewable(*window);
        },
        10s);
    return window.value_or(0);
  }

  TempDir logs_;
  std::optional<VirtualDisplay> display_;
  std::optional<XClient> x_;
};

// Each frame shows whole, none after a later one, the last one stays, and the device's images
// are gone with it.
TEST_P(PresentPathTest, FramesReachTheWindowWholeAndInOrder) {
  const int segmentsBefore = SegmentsCreatedBy(getpid());
  {
    Rig rig(display_->name(), GetParam().forceSdl);
    ASSERT_EQ(rig.Open(), "");
    EXPECT_EQ(rig.device().queued(), GetParam().queued);
    if (GetParam().queued) {
      EXPECT_GE(SegmentsCreatedBy(getpid()), segmentsBefore + 2) << "a ring of images";
    }
    const Window window = MappedWindow();
    ASSERT_NE(window, 0u);

    int latest = -1;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(rig.Clear(FrameColour(i)), D3D_OK);
      ASSERT_EQ(rig.Present(), D3D_OK);
      const auto picture = x_->Capture(window);
      ASSERT_TRUE(picture);
      const int shown = FrameShown(*picture, GetParam().tolerance);
      // Before the first frame arrives the window may show its background.
      if (shown == -1 && latest == -1 && picture->pixels[0] == 0) continue;
      ASSERT_NE(shown, -1) << "after frame " << i << ": a torn or unknown picture, first pixel "
                           << std::hex << picture->pixels[0];
      EXPECT_LE(shown, i) << "a frame shown before it was presented";
      EXPECT_GE(shown, latest) << "frame " << shown << " shown after frame " << latest;
      latest = shown;
    }
    rig.ReleaseDevice();
    const auto last = x_->Capture(window);
    ASSERT_TRUE(last);
    EXPECT_EQ(FrameShown(*last, GetParam().tolerance), kFrames - 1)
        << "once every frame has completed";
  }
  EXPECT_EQ(SegmentsCreatedBy(getpid()), segmentsBefore) << "segments left behind";
}

INSTANTIATE_TEST_SUITE_P(Displays, PresentPathTest, testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A window stretched to another size than the back buffer shows the same pixels on both paths:
// the stretch of the back buffer that SDL_BlitScaled makes (StretchTest holds the two equal).
struct StretchedCase {
  const char* name;
  bool forceSdl;
  int width, height;
};

class StretchedWindowTest : public testing::TestWithParam<StretchedCase> {};

TEST_P(StretchedWindowTest, ShowsTheWholeBackBufferStretched) {
  const StretchedCase c = GetParam();
  TempDir logs;
  VirtualDisplay display(logs.path(), {{}, false});
  if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.error();
  auto x = XClient::Connect(display.name());
  ASSERT_TRUE(x);
  Rig rig(display.name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  EXPECT_EQ(rig.device().queued(), !c.forceSdl);
  SDL_SetWindowSize(rig.window(), c.width, c.height);
  std::optional<Window> window;
  ASSERT_TRUE(PollUntil(
      [&] {
        SDL_PumpEvents();
        window = x->WindowOfProcess(getpid());
        const auto geometry = window ? x->RootGeometry(*window) : std::nullopt;
        return geometry && geometry->width == c.width && geometry->height == c.height &&
               x->Viewable(*window);
      },
      10s))
      << "the window did not take the size " << c.width << " x " << c.height;

  // Every pixel of the back buffer a colour of its own, so a wrong pick shows.
  for (LONG y = 0; y < kArea; ++y)
    for (LONG x1 = 0; x1 < kArea; ++x1) {
      const D3DRECT pixel{x1, y, x1 + 1, y + 1};
      const auto colour = static_cast<D3DCOLOR>(x1 << 12 | y);
      ASSERT_EQ(rig.device().Clear(1, &pixel, D3DCLEAR_TARGET, colour, 0.0f, 0), D3D_OK);
    }
  std::vector<std::uint32_t> back = rig.device().backBuffer();
  ASSERT_EQ(rig.Present(), D3D_OK);
  rig.ReleaseDevice();

  std::vector<std::uint32_t> expected(std::size_t(c.width) * std::size_t(c.height));
  windowsystem::CopyScratch scratch;
  windowsystem::CopyPixels({back.data(), kArea, kArea, kArea},
                           {expected.data(), c.width, c.height, c.width}, scratch);
  const auto picture = x->Capture(*window);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, c.width);
  ASSERT_EQ(picture->height, c.height);
  int wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (picture->pixels[i] != (expected[i] & 0xFFFFFF) && wrong++ < 5)
      ADD_FAILURE() << "pixel " << i % std::size_t(c.width) << "," << i / std::size_t(c.width)
                    << ": " << std::hex << picture->pixels[i] << ", expected " << expected[i];
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, StretchedWindowTest,
                         testing::Values(StretchedCase{"Queued600", false, 600, 600},
                                         StretchedCase{"Sdl600", true, 600, 600},
                                         StretchedCase{"Queued451x217", false, 451, 217}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pid of the X server on `display`, from the peer of a local connection to it.
pid_t ServerOf(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  ucred peer{};
  socklen_t size = sizeof peer;
  if (xcb_connection_has_error(connection) ||
      getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    peer.pid = 0;
  xcb_disconnect(connection);
  return peer.pid;
}

// The program killed outright while it presents leaves no segment behind: each is marked for
// removal as soon as the server has attached it.
TEST(SharedMemory, AKilledProgramLeavesNoSegment) {
  TempDir logs;
  VirtualDisplay display(logs.path(), {{}, false});
  if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.error();
  auto x = XClient::Connect(display.name());
  ASSERT_TRUE(x);
  Launch launch;
  launch.argv = {E2E_PROGRAM};
  launch.setEnv = {"DISPLAY=" + display.name(), "LC_ALL=C"};
  launch.unsetEnv = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "D3D8_PRESENT"};
  launch.output = logs.path() / "program.log";
  std::string error;
  auto program = Process::Start(launch, error);
  ASSERT_TRUE(program) << error;
  ASSERT_TRUE(PollUntil(
      [&] {
        const auto window = x->WindowOfProcess(program->pid());
        return window && x->Title(*window).rfind("FPS = ", 0) == 0;
      },
      30s))
      << "the program showed no frame rate: " << ReadFile(launch.output);
  EXPECT_GE(SegmentsCreatedBy(program->pid()), 3) << "the ring and SDL's own surface";
  const pid_t pid = program->pid();
  program->Signal(SIGKILL);
  ASSERT_TRUE(program->WaitFor(10s));
  // The server lets go of the killed client's segments once it sees the connection close.
  EXPECT_TRUE(PollUntil([&] { return SegmentsCreatedBy(pid) == 0; }, 10s))
      << SegmentsCreatedBy(pid) << " segments of the killed program are left";
}

// The X server killed while frames are queued: Present fails with D3DERR_DEVICELOST, without a
// hang or a crash. In a child process, since SDL's own connection is gone as well and SDL would
// end the process on its next use.
TEST(LostDisplay, PresentFailsWithoutHangingOrCrashing) {
  TempDir logs;
  VirtualDisplay display(logs.path(), {{}, false});
  if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.error();
  const pid_t server = ServerOf(display.name());
  ASSERT_GT(server, 0) << "cannot tell the pid of the server on " << display.name();
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    Rig rig(display.name(), false);
    if (!rig.Open().empty() || !rig.device().queued()) _exit(3);
    HRESULT hr = D3D_OK;
    for (long frame = 0; hr == D3D_OK; ++frame) {
      hr = rig.Clear(FrameColour(static_cast<int>(frame % kFrames)));
      if (hr == D3D_OK) hr = rig.Present();
      if (frame == 200) {
        const char ready = 'r';
        if (write(toParent[1], &ready, 1) != 1) _exit(4);
      }
    }
    const long code = hr;
    if (write(toParent[1], &code, sizeof code) != sizeof code) _exit(4);
    rig.ReleaseDevice();  // waits for nothing on a lost connection
    _exit(0);
  }
  close(toParent[1]);
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1) << "the child could not present on the ring";
  kill(server, SIGKILL);
  long code = 0;
  int status = 0;
  const bool ended = PollUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 20s);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "Present hung once the server was gone";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
  EXPECT_EQ(read(toParent[0], &code, sizeof code), static_cast<ssize_t>(sizeof code));
  close(toParent[0]);
  EXPECT_EQ(code, static_cast<long>(D3DERR_DEVICELOST));
}

}  // namespace
}  // namespace e2e
