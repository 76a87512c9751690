// The runtime's presentation paths on a real X server (Xvfb, no window manager): shared memory,
// core requests where no segment can be had, and SDL's window framebuffer, at every depth: what
// reaches the window and in what order, exact colours, stretching, the shared-memory segments
// used and left behind, and a server that goes away while frames are queued.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The pixel a visual with these masks holds for an 8-bit channel value, by the rule the runtime
// documents: a narrower channel keeps the value's top bits, a wider one takes the nearest value.
std::uint32_t ChannelPixel(std::uint32_t value, std::uint32_t mask) {
  const int bits = std::popcount(mask);
  const std::uint32_t full = (std::uint32_t{1} << bits) - 1;
  const std::uint32_t scaled = bits <= 8 ? value >> (8 - bits) : (value * full + 127) / 255;
  return scaled << std::countr_zero(mask);
}
std::uint32_t PixelOf(const RawPicture& picture, std::uint32_t rgb) {
  return ChannelPixel(rgb >> 16 & 0xFF, picture.redMask) |
         ChannelPixel(rgb >> 8 & 0xFF, picture.greenMask) |
         ChannelPixel(rgb & 0xFF, picture.blueMask);
}

// Frame i's colour: red steps of 16 and blue steps of 16 the other way, so that every frame has
// a pixel of its own on a screen of 5 bits a channel as well.
constexpr int kFrames = 16;
std::uint32_t FrameColour(int i) {
  return static_cast<std::uint32_t>(i * 16 + 8) << 16 | 0x80u << 8 |
         static_cast<std::uint32_t>(248 - i * 16);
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

  // An empty string, or what failed. The back buffer takes the window's size.
  std::string Open(int width = kArea, int height = kArea) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("SDL_Init: ") + SDL_GetError();
    started_ = true;
    window_ = SDL_CreateWindow("present test", 0, 0, width, height,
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

// The test process in an IPC namespace of its own whose shared-memory segments may be at most
// `bytes` big, for the rest of its life; the X server it starts from now on shares it. The limit
// is lifted again when this goes.
class SegmentLimit {
 public:
  explicit SegmentLimit(long bytes) {
    if (unshare(CLONE_NEWIPC) != 0) {
      error_ = std::string("unshare(CLONE_NEWIPC): ") + std::strerror(errno);
      return;
    }
    std::ifstream("/proc/sys/kernel/shmmax") >> previous_;
    std::ofstream limit("/proc/sys/kernel/shmmax");
    if (!(limit << bytes << std::flush)) error_ = "cannot write kernel.shmmax";
  }
  ~SegmentLimit() {
    if (!previous_.empty()) std::ofstream("/proc/sys/kernel/shmmax") << previous_;
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  std::string previous_;
};

enum class Path { Shared, Core, Sdl };

struct PathCase {
  const char* name;
  int depth = 24;
  std::vector<std::string> xvfbArguments = {};
  bool forceSdl = false;
  Path path = Path::Shared;        // the path frames of the window's size take
  int width = kArea;               // of the window and the back buffer
  int grownTo = 0;                 // the window grown to this square before the frames, if not 0
  bool otherIpcNamespace = false;  // the server in an IPC namespace of its own, over TCP
  long segmentLimit = 0;           // kernel.shmmax of the test's IPC namespace, if not 0
};

const PathCase kPaths[] = {
    {.name = "Depth24"},
    {.name = "Depth24ForcedToSdl", .forceSdl = true, .path = Path::Sdl},
    {.name = "Depth16", .depth = 16},
    {.name = "Depth16OddWidth", .depth = 16, .width = 301},
    {.name = "Depth16ForcedToSdl", .depth = 16, .forceSdl = true, .path = Path::Sdl},
    {.name = "Depth15", .depth = 15},
    {.name = "Depth30", .depth = 30},
    {.name = "WithoutMitShm", .xvfbArguments = {"-extension", "MIT-SHM"}, .path = Path::Core},
    {.name = "Depth16WithoutMitShm",
     .depth = 16,
     .xvfbArguments = {"-extension", "MIT-SHM"},
     .path = Path::Core},
    // 360,000 bytes a frame in bands of at most 262,140: through a pixmap, so never torn.
    {.name = "WithoutMitShmOrBigRequests",
     .xvfbArguments = {"-extension", "MIT-SHM", "-extension", "BIG-REQUESTS"},
     .path = Path::Core},
    {.name = "ServerInAnotherIpcNamespace", .path = Path::Core, .otherIpcNamespace = true},
    // A 300 x 300 segment fits; a 600 x 600 one does not.
    {.name = "SegmentLimitWindowGrown",
     .path = Path::Core,
     .grownTo = 600,
     .segmentLimit = 400'000},
    {.name = "SegmentLimitAtStart", .path = Path::Core, .segmentLimit = 100'000},
};

class PresentPathTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    const PathCase& c = GetParam();
    if (c.segmentLimit) {
      limit_.emplace(c.segmentLimit);
      if (!limit_->error().empty()) GTEST_SKIP() << "no IPC namespace: " << limit_->error();
    }
    DisplayOptions options;
    options.depth = c.depth;
    options.xvfbArguments = c.xvfbArguments;
    options.windowManager = false;
    if (c.otherIpcNamespace) {
      options.launcher = {"unshare", "--ipc"};
      options.overTcp = true;
    }
    display_.emplace(logs_.path(), options);
    if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->error();
    // The cookie of a server on TCP, for the test's own client and for SDL and the runtime.
    if (!display_->authority().empty()) {
      if (const char* before = std::getenv("XAUTHORITY")) authorityBefore_ = before;
      setenv("XAUTHORITY", display_->authority().c_str(), 1);
    }
    x_ = XClient::Connect(display_->name());
    ASSERT_TRUE(x_) << "cannot connect to " << display_->name();
  }

  // The test window as the X server sees it, once it is mapped with this size.
  Window MappedWindow(int width, int height) {
    std::optional<Window> window;
    PollUntil(
        [&] {
          SDL_PumpEvents();
          window = x_->WindowOfProcess(getpid());
          const auto geometry = window ? x_->RootGeometry(*window) : std::nullopt;
          return geometry && geometry->width == width && geometry->height == height &&
                 x_->Viewable(*window);
        },
        10s);
    return window.value_or(0);
  }

  void TearDown() override {
    if (!display_ || display_->authority().empty()) return;
    if (authorityBefore_)
      setenv("XAUTHORITY", authorityBefore_->c_str(), 1);
    else
      unsetenv("XAUTHORITY");
  }

  std::optional<SegmentLimit> limit_;
  std::optional<std::string> authorityBefore_;
  TempDir logs_;
  std::optional<VirtualDisplay> display_;
  std::optional<XClient> x_;
};

// The index of the frame whose pixel fills the whole picture, or -1 for a torn or foreign one.
int FrameShown(const RawPicture& picture) {
  const std::uint32_t first = picture.pixels.empty() ? 0 : picture.pixels[0];
  for (std::uint32_t pixel : picture.pixels)
    if (pixel != first) return -1;
  for (int i = 0; i < kFrames; ++i)
    if (first == PixelOf(picture, FrameColour(i))) return i;
  return -1;
}

// Each frame shows whole and exact, none after a later one, the last one stays, the images are
// in shared memory where they can be and nowhere else, and none is left behind.
TEST_P(PresentPathTest, FramesReachTheWindowWholeAndInOrder) {
  const PathCase& c = GetParam();
  const int segmentsBefore = SegmentsCreatedBy(getpid());
  {
    Rig rig(display_->name(), c.forceSdl);
    ASSERT_EQ(rig.Open(c.width, kArea), "");
    EXPECT_EQ(rig.device().queued(), c.path != Path::Sdl);
    Window window = MappedWindow(c.width, kArea);
    ASSERT_NE(window, 0u);
    if (c.grownTo) {
      // Shared memory at the first size, then frames of the grown size.
      EXPECT_EQ(SegmentsCreatedBy(getpid()), segmentsBefore + 3) << "a ring of images";
      SDL_SetWindowSize(rig.window(), c.grownTo, c.grownTo);
      window = MappedWindow(c.grownTo, c.grownTo);
      ASSERT_NE(window, 0u) << "the window did not grow";
    }

    int latest = -1;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(rig.Clear(FrameColour(i)), D3D_OK);
      ASSERT_EQ(rig.Present(), D3D_OK) << "frame " << i;
      if (i == 0 && c.path != Path::Sdl) {
        EXPECT_EQ(SegmentsCreatedBy(getpid()), segmentsBefore + (c.path == Path::Shared ? 3 : 0))
            << (c.path == Path::Shared ? "a ring of images" : "frames without shared memory");
      }
      const auto picture = x_->CaptureRaw(window);
      ASSERT_TRUE(picture);
      const int shown = FrameShown(*picture);
      // Before the first frame arrives the window may show its background.
      if (shown == -1 && latest == -1 && picture->pixels[0] == 0) continue;
      ASSERT_NE(shown, -1) << "after frame " << i << ": a torn or unknown picture, first pixel "
                           << std::hex << picture->pixels[0];
      EXPECT_LE(shown, i) << "a frame shown before it was presented";
      EXPECT_GE(shown, latest) << "frame " << shown << " shown after frame " << latest;
      latest = shown;
    }
    rig.ReleaseDevice();
    const auto last = x_->CaptureRaw(window);
    ASSERT_TRUE(last);
    EXPECT_EQ(FrameShown(*last), kFrames - 1) << "once every frame has completed";
  }
  EXPECT_EQ(SegmentsCreatedBy(getpid()), segmentsBefore) << "segments left behind";
}

INSTANTIATE_TEST_SUITE_P(Displays, PresentPathTest, testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Pure red, pure white and the form's grey come out exact at every depth, on every path: each
// pixel as the screen's format keeps the colour (a narrower channel its top bits, a wider one the
// nearest value), and, on a direct-colour window, shown through the colour map as exactly the
// colour that pixel encodes: a full channel full and an empty one empty.
class ExactColourTest : public PresentPathTest {};

TEST_P(ExactColourTest, PureColoursAndTheFormsGreyAreExact) {
  const PathCase& c = GetParam();
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  const Window window = MappedWindow(kArea, kArea);
  ASSERT_NE(window, 0u);
  struct Expected {
    std::uint32_t colour;
    const char* name;
  };
  for (const Expected& e : {Expected{0xFF0000, "red"}, Expected{0xFFFFFF, "white"},
                            Expected{0x000000, "black"}, Expected{0xD4D0C8, "the form's grey"}}) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(rig.Clear(0xFF000000 | e.colour), D3D_OK);
    ASSERT_EQ(rig.Present(), D3D_OK);
    std::optional<RawPicture> picture;
    std::uint32_t pixel = 0;
    const bool whole = PollUntil(
        [&] {
          if (!(picture = x_->CaptureRaw(window))) return false;
          pixel = PixelOf(*picture, e.colour);
          return std::all_of(picture->pixels.begin(), picture->pixels.end(),
                             [&](std::uint32_t p) { return p == pixel; });
        },
        5s);
    ASSERT_TRUE(whole) << "first pixel " << std::hex << picture->pixels[0] << ", expected "
                       << pixel;
    const std::uint32_t all = picture->redMask | picture->greenMask | picture->blueMask;
    if (e.colour == 0xFF0000) {
      EXPECT_EQ(pixel, picture->redMask);
    } else if (e.colour == 0xFFFFFF) {
      EXPECT_EQ(pixel, all);
    } else if (c.depth == 24) {
      EXPECT_EQ(pixel, e.colour);
    }
    if (!picture->directColour) continue;
    // The colour the map shows, each channel the nearest 8-bit value to what the pixel encodes.
    const auto encoded = [&](std::uint32_t mask) {
      const std::uint32_t full = mask >> std::countr_zero(mask);
      return (((pixel & mask) >> std::countr_zero(mask)) * 255 + full / 2) / full;
    };
    const std::uint32_t shown = encoded(picture->redMask) << 16 | encoded(picture->greenMask) << 8 |
                                encoded(picture->blueMask);
    EXPECT_EQ(x_->ShownColours(window, {pixel}), std::vector<std::uint32_t>{shown})
        << "the colour map shows pixel " << std::hex << pixel;
    if (e.colour != 0xD4D0C8) {
      EXPECT_EQ(shown, e.colour) << "a pure colour shows pure";
    }
  }
}

const PathCase kColourPaths[] = {
    {.name = "Depth24"},
    {.name = "Depth16", .depth = 16},
    {.name = "Depth16ForcedToSdl", .depth = 16, .forceSdl = true, .path = Path::Sdl},
    {.name = "Depth16WithoutMitShm",
     .depth = 16,
     .xvfbArguments = {"-extension", "MIT-SHM"},
     .path = Path::Core},
    {.name = "Depth15", .depth = 15},
    {.name = "Depth30", .depth = 30},
};

INSTANTIATE_TEST_SUITE_P(Displays, ExactColourTest, testing::ValuesIn(kColourPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// The back buffer keeps its pixels from one frame to the next on every path: a Present with
// nothing drawn since the last shows the last frame again, and a frame that does not start with
// a whole clear starts from the last frame, not from whatever an image of the ring held before.
class KeptFrameTest : public PresentPathTest {};

TEST_P(KeptFrameTest, APresentWithoutAWholeClearStartsFromTheLastFrame) {
  const PathCase& c = GetParam();
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  const Window window = MappedWindow(kArea, kArea);
  ASSERT_NE(window, 0u);
  const auto shows = [&](std::uint32_t colour, const D3DRECT& inset, std::uint32_t insetColour) {
    std::optional<RawPicture> picture;
    const auto matches = [&] {
      if (!(picture = x_->CaptureRaw(window))) return false;
      for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
          const bool in = x >= inset.x1 && x < inset.x2 && y >= inset.y1 && y < inset.y2;
          if (picture->pixels[std::size_t(y) * std::size_t(picture->width) + std::size_t(x)] !=
              PixelOf(*picture, in ? insetColour : colour))
            return false;
        }
      return true;
    };
    return PollUntil(matches, 5s);
  };
  const D3DRECT none{0, 0, 0, 0};
  // Every image of a ring holds a frame of its own, and the last frame is the fourth.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rig.Clear(FrameColour(i)), D3D_OK);
    ASSERT_EQ(rig.Present(), D3D_OK);
  }
  ASSERT_TRUE(shows(FrameColour(3), none, 0)) << "the fourth frame";
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(shows(FrameColour(3), none, 0)) << "a Present with nothing drawn";
  const D3DRECT inset{10, 20, 50, 30};
  ASSERT_EQ(rig.device().Clear(1, &inset, D3DCLEAR_TARGET, FrameColour(9), 0.0f, 0), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(shows(FrameColour(3), inset, FrameColour(9))) << "a rectangle cleared alone";
  ASSERT_EQ(rig.Present(), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(shows(FrameColour(3), inset, FrameColour(9))) << "two Presents with nothing drawn";
}

const PathCase kKeptFramePaths[] = {
    {.name = "Depth24"},
    {.name = "Depth16", .depth = 16},
    {.name = "Depth30", .depth = 30},
    {.name = "WithoutMitShm", .xvfbArguments = {"-extension", "MIT-SHM"}, .path = Path::Core},
    {.name = "Depth24ForcedToSdl", .forceSdl = true, .path = Path::Sdl},
};

INSTANTIATE_TEST_SUITE_P(Displays, KeptFrameTest, testing::ValuesIn(kKeptFramePaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A Present into another window (a window override) shows the frame there alone, on every path,
// whether it was drawn in the swap chain's image or in the device's own back buffer; the device's
// window keeps its last frame until a frame is presented there again.
class WindowOverrideTest : public PresentPathTest {};

TEST_P(WindowOverrideTest, ShowsTheFrameInTheOtherWindowAlone) {
  const PathCase& c = GetParam();
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  const Window own = MappedWindow(kArea, kArea);
  ASSERT_NE(own, 0u);
  SDL_Window* other = SDL_CreateWindow("other", kArea + 20, 0, 120, 80, 0);  // beside it
  ASSERT_NE(other, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(other, &info)) << SDL_GetError();
  const Window elsewhere = info.info.x11.window;
  ASSERT_TRUE(PollUntil([&] { return x_->Viewable(elsewhere); }, 10s));
  // Whether `window` shows `colour` everywhere but in `inset`, which shows `insetColour`.
  const auto shows = [&](Window window, std::uint32_t colour, const D3DRECT& inset,
                         std::uint32_t insetColour) {
    return PollUntil(
        [&] {
          const auto picture = x_->CaptureRaw(window);
          if (!picture) return false;
          for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x) {
              const bool in = x >= inset.x1 && x < inset.x2 && y >= inset.y1 && y < inset.y2;
              if (picture->pixels[std::size_t(y) * std::size_t(picture->width) + std::size_t(x)] !=
                  PixelOf(*picture, in ? insetColour : colour))
                return false;
            }
          return true;
        },
        5s);
  };
  const D3DRECT none{0, 0, 0, 0};
  const HWND handle = win32::HandleOf(other);
  ASSERT_EQ(rig.Clear(FrameColour(0)), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  ASSERT_TRUE(shows(own, FrameColour(0), none, 0));
  // Drawn whole, as into the swap chain's image.
  ASSERT_EQ(rig.Clear(FrameColour(1)), D3D_OK);
  ASSERT_EQ(rig.device().Present(nullptr, nullptr, handle, nullptr), D3D_OK);
  EXPECT_TRUE(shows(elsewhere, FrameColour(1), none, 0)) << "the frame, stretched";
  EXPECT_TRUE(shows(own, FrameColour(0), none, 0)) << "the device's window keeps its frame";
  ASSERT_EQ(rig.Clear(FrameColour(2)), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(shows(own, FrameColour(2), none, 0)) << "the next frame, in the device's window";
  // Drawn over the last frame, in the device's own back buffer.
  const D3DRECT inset{0, 0, 150, 300};
  ASSERT_EQ(rig.device().Clear(1, &inset, D3DCLEAR_TARGET, FrameColour(3), 0.0f, 0), D3D_OK);
  ASSERT_EQ(rig.device().Present(nullptr, nullptr, handle, nullptr), D3D_OK);
  EXPECT_TRUE(shows(elsewhere, FrameColour(2), {0, 0, 60, 80}, FrameColour(3)));
  EXPECT_TRUE(shows(own, FrameColour(2), none, 0));
  SDL_DestroyWindow(other);
}

INSTANTIATE_TEST_SUITE_P(Displays, WindowOverrideTest, testing::ValuesIn(kKeptFramePaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A window stretched to another size than the back buffer shows the same pixels on every path:
// the stretch of the back buffer that SDL_BlitScaled makes (StretchTest holds the two equal), in
// the window's own format.
struct StretchedCase {
  const char* name;
  bool forceSdl;
  int width, height;
  int depth = 24;
  std::vector<std::string> xvfbArguments = {};
};

class StretchedWindowTest : public testing::TestWithParam<StretchedCase> {};

pixels::PixelFormat FormatOfDepth(int depth) {
  switch (depth) {
    case 15:
      return pixels::PixelFormat::X1R5G5B5;
    case 16:
      return pixels::PixelFormat::R5G6B5;
    case 30:
      return pixels::PixelFormat::X2R10G10B10;
    default:
      return pixels::PixelFormat::X8R8G8B8;
  }
}

TEST_P(StretchedWindowTest, ShowsTheWholeBackBufferStretched) {
  const StretchedCase& c = GetParam();
  TempDir logs;
  DisplayOptions options;
  options.depth = c.depth;
  options.xvfbArguments = c.xvfbArguments;
  options.windowManager = false;
  VirtualDisplay display(logs.path(), options);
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
  // The back buffer's own pixels, in the device's format.
  const pixels::Pixels frame = rig.device().frame();
  std::vector<std::uint8_t> back(frame.PitchBytes() * std::size_t(frame.height));
  std::memcpy(back.data(), frame.data, back.size());
  ASSERT_EQ(rig.Present(), D3D_OK);
  rig.ReleaseDevice();

  const pixels::PixelFormat format = FormatOfDepth(c.depth);
  std::vector<std::uint32_t> expected(std::size_t(c.width) * std::size_t(c.height));
  pixels::CopyScratch scratch;
  pixels::Pixels source = frame;
  source.data = back.data();
  pixels::CopyPixels(source, {expected.data(), c.width, c.height, c.width, format}, scratch);
  const auto picture = x->CaptureRaw(*window);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, c.width);
  ASSERT_EQ(picture->height, c.height);
  const std::uint32_t bits = picture->redMask | picture->greenMask | picture->blueMask;
  const auto expectedAt = [&](std::size_t i) {
    if (pixels::BytesPerPixel(format) == 4) return expected[i];
    std::uint16_t pixel;
    std::memcpy(&pixel, reinterpret_cast<const std::uint8_t*>(expected.data()) + 2 * i, 2);
    return std::uint32_t{pixel};
  };
  int wrong = 0;
  for (std::size_t i = 0; i < picture->pixels.size(); ++i)
    if (picture->pixels[i] != (expectedAt(i) & bits) && wrong++ < 5)
      ADD_FAILURE() << "pixel " << i % std::size_t(c.width) << "," << i / std::size_t(c.width)
                    << ": " << std::hex << picture->pixels[i] << ", expected " << expectedAt(i);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StretchedWindowTest,
    testing::Values(StretchedCase{"Queued600", false, 600, 600},
                    StretchedCase{"Sdl600", true, 600, 600},
                    StretchedCase{"Queued451x217", false, 451, 217},
                    StretchedCase{"Depth16Queued451x217", false, 451, 217, 16},
                    StretchedCase{"Depth30Queued600", false, 600, 600, 30},
                    StretchedCase{
                        "CorePuts451x217", false, 451, 217, 24, {"-extension", "MIT-SHM"}},
                    StretchedCase{"Depth15CorePutsInBands1200",
                                  false,
                                  1200,
                                  1000,
                                  15,
                                  {"-extension", "MIT-SHM", "-extension", "BIG-REQUESTS"}}),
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

// The X server killed while frames are queued, in shared memory or in the connection: Present
// fails with D3DERR_DEVICELOST, without a hang or a crash. In a child process, since SDL's own
// connection is gone as well and SDL would end the process on its next use.
class LostDisplay : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LostDisplay, PresentFailsWithoutHangingOrCrashing) {
  TempDir logs;
  VirtualDisplay display(logs.path(), {GetParam(), false});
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

INSTANTIATE_TEST_SUITE_P(Paths, LostDisplay,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"-extension", "MIT-SHM"}),
                         [](const auto& info) {
                           return info.param.empty() ? "SharedMemory" : "CorePuts";
                         });

}  // namespace
}  // namespace e2e
