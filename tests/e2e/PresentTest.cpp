// The runtime's presentation paths on a real X server (Xvfb, no window manager): shared memory
// passed as memfds and as SysV segments, core requests where no memory can be shared, and SDL's
// window framebuffer, at every depth: what reaches the window and in what order, exact colours,
// stretching, what changed sent as each window needs it, the shared memory used and left behind,
// a server whose IPC namespace holds segments of its own under this process's numbers, and a
// server that goes away while frames are queued. One table of displays, each started once for
// all the cases that run on it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Before SDL_syswm.h, whose Xlib defines None.
#include "support/CoverageOracle.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Process.h"
#include "RefusedMemory.h"
#include "XSession.h"
#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"
#include "platform/windowsystem/WindowSystem.h"
#include "scene/Triangle.h"
#include "support/Picked.h"
#include "support/RefusedReservations.h"

namespace e2e {
namespace {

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

// The mappings of the ring's memfds in process `pid`: the program's, or the X server's once it
// has attached them.
int MemfdsMappedBy(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line))
    if (line.find("/memfd:d3d8-frame") != std::string::npos) ++count;
  return count;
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
  // A frame as the program draws it: a whole clear to white, then one triangle, these corners.
  HRESULT DrawTriangle(const std::array<TTriangleVertex, 3>& corners) {
    HRESULT hr = D3D_OK;
    if (!vertices_)
      hr = device_->CreateVertexBuffer(sizeof corners, D3DUSAGE_WRITEONLY, TriangleFVF,
                                       D3DPOOL_DEFAULT, &vertices_);
    BYTE* data = nullptr;
    if (hr == D3D_OK) hr = vertices_->Lock(0, sizeof corners, &data, 0);
    if (hr != D3D_OK) return hr;
    std::memcpy(data, corners.data(), sizeof corners);
    if ((hr = vertices_->Unlock()) != D3D_OK ||
        (hr = device_->SetStreamSource(0, vertices_, sizeof(TTriangleVertex))) != D3D_OK ||
        (hr = device_->SetVertexShader(TriangleFVF)) != D3D_OK ||
        (hr = Clear(0xFFFFFFFF)) != D3D_OK || (hr = device_->BeginScene()) != D3D_OK ||
        (hr = device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)) != D3D_OK)
      return hr;
    return device_->EndScene();
  }
  // Waits for the frames in flight and frees the images.
  void ReleaseDevice() {
    if (vertices_) vertices_->Release();
    vertices_ = nullptr;
    if (device_) device_->Release();
    device_ = nullptr;
  }

 private:
  bool started_ = false;
  SDL_Window* window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
  IDirect3DVertexBuffer8* vertices_ = nullptr;
};

// The test process in a new IPC namespace of its own for the rest of its life, whose
// shared-memory segments may be at most `bytes` big where that is not 0; an X server it starts
// from now on shares it, unless started in another. The limit is lifted again when this goes.
class IpcNamespace {
 public:
  explicit IpcNamespace(long bytes) {
    if (unshare(CLONE_NEWIPC) != 0) {
      error_ = std::string("unshare(CLONE_NEWIPC): ") + std::strerror(errno);
      return;
    }
    if (bytes == 0) return;
    std::ifstream("/proc/sys/kernel/shmmax") >> previous_;
    std::ofstream limit("/proc/sys/kernel/shmmax");
    if (!(limit << bytes << std::flush)) error_ = "cannot write kernel.shmmax";
  }
  ~IpcNamespace() {
    if (!previous_.empty()) std::ofstream("/proc/sys/kernel/shmmax") << previous_;
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  std::string previous_;
};

// Where the frames of the window's size go: a ring of memfds, a ring of SysV segments, core
// puts, SDL's framebuffer.
enum class Path { Descriptors, Segments, Core, Sdl };

// The ring's shared images a process holds: the memfds it maps, and the SysV segments in the
// system that it created.
struct SharedImages {
  int memfds = 0;
  int segments = 0;
};
SharedImages SharedImagesOf(pid_t pid) { return {MemfdsMappedBy(pid), SegmentsCreatedBy(pid)}; }
// What a ring of `ring` images on `path` holds.
SharedImages RingOn(Path path, int ring) {
  return {path == Path::Descriptors ? ring : 0, path == Path::Segments ? ring : 0};
}
// Whether `now` holds `added` more than `before`, of each kind.
void ExpectAdded(const SharedImages& before, const SharedImages& now, const SharedImages& added,
                 const char* what) {
  EXPECT_EQ(now.memfds - before.memfds, added.memfds) << "memfds: " << what;
  EXPECT_EQ(now.segments - before.segments, added.segments) << "SysV segments: " << what;
}

// What a case shows; each is a test below (kChecks).
enum class Check {
  FramesInOrder,
  ExactColours,
  KeptFrame,
  Stretched,
  GrownRepeated,
  WindowOverride,
  TurningFrames
};

struct PresentCase {
  Check check;
  bool forceSdl = false;  // SDL's framebuffer path, asked for by D3D8_PRESENT
  // The window's size: the back buffer's too, except for Stretched, whose back buffer keeps
  // 300 x 300 and whose window is stretched to this size.
  int width = kArea, height = kArea;
  int grownTo = 0;  // the window grown to this square before the frames, if not 0
  // The segments of the ring of shared images at the window's first size: five, and three for
  // images too big for five to fit in 4 MiB.
  int ring = 5;
};

PresentCase FramesInOrder(int width = kArea, int ring = 5) {
  return {Check::FramesInOrder, false, width, kArea, 0, ring};
}
PresentCase GrownFramesInOrder(int to) { return {Check::FramesInOrder, false, kArea, kArea, to}; }
PresentCase ExactColours() { return {Check::ExactColours}; }
PresentCase KeptFrame() { return {Check::KeptFrame}; }
PresentCase Stretched(int width, int height) { return {Check::Stretched, false, width, height}; }
PresentCase GrownRepeated(int to) { return {Check::GrownRepeated, false, kArea, kArea, to}; }
PresentCase WindowOverride() { return {Check::WindowOverride}; }
PresentCase TurningFrames() { return {Check::TurningFrames}; }
PresentCase OnSdl(PresentCase c) {
  c.forceSdl = true;
  return c;
}

struct PresentDisplay {
  const char* name;
  int depth = 24;
  std::vector<std::string> xvfbArguments = {};
  Path path = Path::Descriptors;   // the path frames of the window's size take, unless forced
  bool sysV = false;               // the descriptor path forced off (D3D8_SHM=sysv)
  bool otherIpcNamespace = false;  // the server in an IPC namespace of its own, over TCP
  // The test in a new IPC namespace, and the server in another whose segments (pure green) have
  // the numbers the test's hands out.
  bool foreignSegments = false;
  long segmentLimit = 0;  // kernel.shmmax of the test's IPC namespace, if not 0
  std::vector<PresentCase> cases = {};

  // Where the frames of a size that shared memory serves go.
  Path SharedPath() const { return sysV ? Path::Segments : Path::Descriptors; }
};

void PrintTo(const PresentDisplay& d, std::ostream* out) { *out << d.name; }
// The display with the descriptor path forced off: proved SysV segments.
PresentDisplay OnSysV(PresentDisplay d) {
  d.path = Path::Segments;
  d.sysV = true;
  return d;
}

const std::vector<std::string> kWithoutMitShm = {"-extension", "MIT-SHM"};
const std::vector<std::string> kWithoutMitShmOrBigRequests = {"-extension", "MIT-SHM", "-extension",
                                                              "BIG-REQUESTS"};

const PresentDisplay kDisplays[] = {
    {.name = "Depth24",
     // 1200 x 300 at 32 bits is 1,440,000 bytes an image: a ring of three.
     .cases = {FramesInOrder(), FramesInOrder(1200, 3), OnSdl(FramesInOrder()), ExactColours(),
               KeptFrame(), OnSdl(KeptFrame()), Stretched(600, 600), OnSdl(Stretched(600, 600)),
               Stretched(451, 217), GrownRepeated(600), WindowOverride(), OnSdl(WindowOverride()),
               TurningFrames()}},
    {.name = "Depth16",
     .depth = 16,
     .cases = {FramesInOrder(), FramesInOrder(301), OnSdl(FramesInOrder()), ExactColours(),
               OnSdl(ExactColours()), KeptFrame(), Stretched(451, 217), GrownRepeated(600),
               WindowOverride(), TurningFrames()}},
    {.name = "Depth15", .depth = 15, .cases = {FramesInOrder(), ExactColours()}},
    {.name = "Depth30",
     .depth = 30,
     .cases = {FramesInOrder(), ExactColours(), KeptFrame(), Stretched(600, 600),
               GrownRepeated(600), WindowOverride()}},
    // SysV segments, each proved before it is used, in every pixel format.
    OnSysV({.name = "Depth24SysV",
            .cases = {FramesInOrder(), FramesInOrder(1200, 3), ExactColours(), KeptFrame(),
                      Stretched(451, 217), GrownRepeated(600), WindowOverride()}}),
    OnSysV({.name = "Depth16SysV", .depth = 16, .cases = {FramesInOrder(), ExactColours()}}),
    OnSysV({.name = "Depth15SysV", .depth = 15, .cases = {FramesInOrder(), ExactColours()}}),
    OnSysV({.name = "Depth30SysV", .depth = 30, .cases = {FramesInOrder(), ExactColours()}}),
    {.name = "WithoutMitShm",
     .xvfbArguments = kWithoutMitShm,
     .path = Path::Core,
     .cases = {FramesInOrder(), KeptFrame(), Stretched(451, 217), GrownRepeated(600),
               WindowOverride(), TurningFrames()}},
    {.name = "Depth16WithoutMitShm",
     .depth = 16,
     .xvfbArguments = kWithoutMitShm,
     .path = Path::Core,
     .cases = {FramesInOrder(), ExactColours()}},
    // 360,000 bytes a frame in bands of at most 262,140: through a pixmap, so never torn.
    {.name = "WithoutMitShmOrBigRequests",
     .xvfbArguments = kWithoutMitShmOrBigRequests,
     .path = Path::Core,
     .cases = {FramesInOrder()}},
    {.name = "Depth15WithoutMitShmOrBigRequests",
     .depth = 15,
     .xvfbArguments = kWithoutMitShmOrBigRequests,
     .path = Path::Core,
     .cases = {Stretched(1200, 1000)}},
    {.name = "ServerInAnotherIpcNamespace",
     .path = Path::Core,
     .otherIpcNamespace = true,
     .cases = {FramesInOrder()}},
    // The server attaches a segment of its own under each number the test's segments get: the
    // memfds reach it whatever the namespaces, and the proof turns its segments down.
    {.name = "ServerWithForeignSegments",
     .foreignSegments = true,
     .cases = {FramesInOrder(), FramesInOrder(1200, 3), ExactColours()}},
    {.name = "ServerWithForeignSegmentsSysV",
     .path = Path::Core,
     .sysV = true,
     .foreignSegments = true,
     .cases = {FramesInOrder(), FramesInOrder(1200, 3), ExactColours()}},
    // A 300 x 300 segment fits; a 600 x 600 one does not.
    {.name = "SegmentLimitWindowGrown",
     .path = Path::Core,
     .sysV = true,
     .segmentLimit = 400'000,
     .cases = {GrownFramesInOrder(600)}},
    {.name = "SegmentLimitAtStart",
     .path = Path::Core,
     .sysV = true,
     .segmentLimit = 100'000,
     .cases = {FramesInOrder()}},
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

class PresentTest : public testing::TestWithParam<PresentDisplay> {
 protected:
  void SetUp() override {
    const PresentDisplay& d = GetParam();
    if (d.segmentLimit || d.foreignSegments) {
      ipc_.emplace(d.segmentLimit);
      if (!ipc_->error().empty()) GTEST_SKIP() << "no IPC namespace: " << ipc_->error();
    }
    if (d.sysV) setenv("D3D8_SHM", "sysv", 1);
    DisplayOptions options;
    options.depth = d.depth;
    options.xvfbArguments = d.xvfbArguments;
    options.windowManager = false;
    if (d.otherIpcNamespace) {
      options.launcher = {"unshare", "--ipc"};
      options.overTcp = true;
    }
    if (d.foreignSegments) options.launcher = {E2E_FOREIGN_SEGMENTS};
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

  void TearDown() override {
    unsetenv("D3D8_SHM");
    if (!display_ || display_->authority().empty()) return;
    if (authorityBefore_)
      setenv("XAUTHORITY", authorityBefore_->c_str(), 1);
    else
      unsetenv("XAUTHORITY");
  }

  Path PathOf(const PresentCase& c) const { return c.forceSdl ? Path::Sdl : GetParam().path; }

  // The device's window, and a second window for frames presented elsewhere.
  struct TwoWindows {
    Window own = 0;
    SDL_Window* other = nullptr;
    Window elsewhere = 0;  // other's X window
  };
  // The device's window once it is in view at 300 x 300, and then the other one, 120 x 80 at
  // (x, 0) beside it, once that is in view.
  void MapTwoWindows(int x, TwoWindows& windows) {
    windows.own = MappedWindow(kArea, kArea);
    ASSERT_NE(windows.own, 0u);
    windows.other = SDL_CreateWindow("other", x, 0, 120, 80, 0);
    ASSERT_NE(windows.other, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(windows.other, &info)) << SDL_GetError();
    windows.elsewhere = info.info.x11.window;
    ASSERT_TRUE(PollUntil([&] { return x_->Viewable(windows.elsewhere); }, 10s));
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

  // Whether `window` shows `colour` everywhere but in `inset`, which shows `insetColour`, within
  // five seconds.
  bool Shows(Window window, std::uint32_t colour, const D3DRECT& inset = {0, 0, 0, 0},
             std::uint32_t insetColour = 0) {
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
  }

 public:
  // The tests a case runs (kChecks).
  void FramesReachTheWindowWholeAndInOrder(const PresentCase& c);
  void PureColoursAndTheFormsGreyAreExact(const PresentCase& c);
  void APresentWithoutAWholeClearStartsFromTheLastFrame(const PresentCase& c);
  void ShowsTheWholeBackBufferStretched(const PresentCase& c);
  void RepeatedAndChangedFramesShowAsPresented(const PresentCase& c);
  void ShowsTheFrameInTheOtherWindowAlone(const PresentCase& c);
  void EveryFrameShowsExactlyInItsWindow(const PresentCase& c);

 protected:
  std::optional<IpcNamespace> ipc_;
  std::optional<std::string> authorityBefore_;
  TempDir logs_;
  std::optional<VirtualDisplay> display_;
  std::optional<XClient> x_;
};

// Each Check's test, in the enumeration's order.
struct CheckTest {
  const char* name;
  void (PresentTest::*run)(const PresentCase&);
};
constexpr CheckTest kChecks[] = {
    {"FramesReachTheWindowWholeAndInOrder", &PresentTest::FramesReachTheWindowWholeAndInOrder},
    {"PureColoursAndTheFormsGreyAreExact", &PresentTest::PureColoursAndTheFormsGreyAreExact},
    {"APresentWithoutAWholeClearStartsFromTheLastFrame",
     &PresentTest::APresentWithoutAWholeClearStartsFromTheLastFrame},
    {"ShowsTheWholeBackBufferStretched", &PresentTest::ShowsTheWholeBackBufferStretched},
    {"RepeatedAndChangedFramesShowAsPresented",
     &PresentTest::RepeatedAndChangedFramesShowAsPresented},
    {"ShowsTheFrameInTheOtherWindowAlone", &PresentTest::ShowsTheFrameInTheOtherWindowAlone},
    {"EveryFrameShowsExactlyInItsWindow", &PresentTest::EveryFrameShowsExactlyInItsWindow},
};

std::string Describe(const PresentCase& c) {
  std::string text = kChecks[static_cast<int>(c.check)].name;
  if (c.width != kArea || c.height != kArea)
    text += " " + std::to_string(c.width) + "x" + std::to_string(c.height);
  if (c.grownTo) text += " grown to " + std::to_string(c.grownTo);
  if (c.forceSdl) text += " forced to SDL";
  return text;
}

TEST_P(PresentTest, EveryCaseHoldsOnTheDisplay) {
  for (const PresentCase& c : GetParam().cases) {
    SCOPED_TRACE(Describe(c));
    (this->*kChecks[static_cast<int>(c.check)].run)(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, PresentTest, testing::ValuesIn(kDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

// Each frame shows whole and exact, none after a later one, the last one stays, the images are
// in shared memory where they can be and nowhere else, and none is left behind.
void PresentTest::FramesReachTheWindowWholeAndInOrder(const PresentCase& c) {
  const Path path = PathOf(c);
  const SharedImages before = SharedImagesOf(getpid());
  {
    Rig rig(display_->name(), c.forceSdl);
    ASSERT_EQ(rig.Open(c.width, kArea), "");
    EXPECT_EQ(rig.device().queued(), path != Path::Sdl);
    Window window = MappedWindow(c.width, kArea);
    ASSERT_NE(window, 0u);
    if (c.grownTo) {
      // Shared memory at the first size, then frames of the grown size.
      ExpectAdded(before, SharedImagesOf(getpid()), RingOn(GetParam().SharedPath(), c.ring),
                  "a ring of images at the first size");
      SDL_SetWindowSize(rig.window(), c.grownTo, c.grownTo);
      window = MappedWindow(c.grownTo, c.grownTo);
      ASSERT_NE(window, 0u) << "the window did not grow";
    }

    int latest = -1;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(rig.Clear(FrameColour(i)), D3D_OK);
      ASSERT_EQ(rig.Present(), D3D_OK) << "frame " << i;
      if (i == 0 && path != Path::Sdl) {
        ExpectAdded(before, SharedImagesOf(getpid()), RingOn(path, c.ring),
                    path == Path::Core ? "frames without shared memory" : "a ring of images");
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
  ExpectAdded(before, SharedImagesOf(getpid()), {}, "left behind");
}

// Pure red, pure white and the form's grey come out exact at every depth, on every path: each
// pixel as the screen's format keeps the colour (a narrower channel its top bits, a wider one the
// nearest value), and, on a direct-colour window, shown through the colour map as exactly the
// colour that pixel encodes: a full channel full and an empty one empty. The map is the one the
// program's half loads as it gives the window the form's background.
void PresentTest::PureColoursAndTheFormsGreyAreExact(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  const Window window = MappedWindow(kArea, kArea);
  ASSERT_NE(window, 0u);
  windowsystem::CurrentProgramHalf().SetBackground(rig.window(), 0xC8D0D4);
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
    } else if (GetParam().depth == 24) {
      EXPECT_EQ(pixel, e.colour);
    }
    if (!picture->directColour) continue;
    // The colour the map shows, each channel the nearest 8-bit value to what the pixel encodes.
    const std::uint32_t shown = ColourOf(*picture, pixel);
    EXPECT_EQ(x_->ShownColours(window, {pixel}), std::vector<std::uint32_t>{shown})
        << "the colour map shows pixel " << std::hex << pixel;
    if (e.colour != 0xD4D0C8) {
      EXPECT_EQ(shown, e.colour) << "a pure colour shows pure";
    }
  }
}

// The back buffer keeps its pixels from one frame to the next on every path: a Present with
// nothing drawn since the last shows the last frame again, and a frame that does not start with
// a whole clear starts from the last frame, not from whatever an image of the ring held before.
void PresentTest::APresentWithoutAWholeClearStartsFromTheLastFrame(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  const Window window = MappedWindow(kArea, kArea);
  ASSERT_NE(window, 0u);
  // Every image of a ring holds a frame of its own, and the last frame is the fourth.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rig.Clear(FrameColour(i)), D3D_OK);
    ASSERT_EQ(rig.Present(), D3D_OK);
  }
  ASSERT_TRUE(Shows(window, FrameColour(3))) << "the fourth frame";
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(Shows(window, FrameColour(3))) << "a Present with nothing drawn";
  const D3DRECT inset{10, 20, 50, 30};
  ASSERT_EQ(rig.device().Clear(1, &inset, D3DCLEAR_TARGET, FrameColour(9), 0.0f, 0), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(Shows(window, FrameColour(3), inset, FrameColour(9))) << "a rectangle cleared alone";
  ASSERT_EQ(rig.Present(), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(Shows(window, FrameColour(3), inset, FrameColour(9)))
      << "two Presents with nothing drawn";
}

// In a window grown past the back buffer every frame is stretched from the device's own pixels;
// frames repeated (which the swap chain may show again without copying them anew) and changed
// each show as presented.
void PresentTest::RepeatedAndChangedFramesShowAsPresented(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  ASSERT_NE(MappedWindow(kArea, kArea), 0u);
  SDL_SetWindowSize(rig.window(), c.grownTo, c.grownTo);
  const Window window = MappedWindow(c.grownTo, c.grownTo);
  ASSERT_NE(window, 0u) << "the window did not grow";
  // Each frame's colour: runs of one frame repeated, longer than the ring, then changed back.
  const int frames[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 2, 2, 2, 2, 2, 1};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    ASSERT_EQ(rig.Clear(FrameColour(frames[i])), D3D_OK);
    ASSERT_EQ(rig.Present(), D3D_OK);
    std::optional<RawPicture> picture;
    EXPECT_TRUE(PollUntil(
        [&] {
          picture = x_->CaptureRaw(window);
          return picture && FrameShown(*picture) == frames[i];
        },
        5s))
        << "after frame " << i << ": first pixel " << std::hex
        << (picture && !picture->pixels.empty() ? picture->pixels[0] : 0);
  }
}

// A Present into another window (a window override) shows the frame there alone, whether it was
// drawn in the swap chain's image or in the device's own back buffer; the device's window keeps
// its last frame until a frame is presented there again.
void PresentTest::ShowsTheFrameInTheOtherWindowAlone(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  TwoWindows windows;
  ASSERT_NO_FATAL_FAILURE(MapTwoWindows(kArea + 20, windows));
  const auto [own, other, elsewhere] = windows;
  const HWND handle = win32::HandleOf(other);
  ASSERT_EQ(rig.Clear(FrameColour(0)), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  ASSERT_TRUE(Shows(own, FrameColour(0)));
  // Drawn whole, as into the swap chain's image.
  ASSERT_EQ(rig.Clear(FrameColour(1)), D3D_OK);
  ASSERT_EQ(rig.device().Present(nullptr, nullptr, handle, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(elsewhere, FrameColour(1))) << "the frame, stretched";
  EXPECT_TRUE(Shows(own, FrameColour(0))) << "the device's window keeps its frame";
  ASSERT_EQ(rig.Clear(FrameColour(2)), D3D_OK);
  ASSERT_EQ(rig.Present(), D3D_OK);
  EXPECT_TRUE(Shows(own, FrameColour(2))) << "the next frame, in the device's window";
  // Drawn over the last frame, in the device's own back buffer.
  const D3DRECT inset{0, 0, 150, 300};
  ASSERT_EQ(rig.device().Clear(1, &inset, D3DCLEAR_TARGET, FrameColour(3), 0.0f, 0), D3D_OK);
  ASSERT_EQ(rig.device().Present(nullptr, nullptr, handle, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(elsewhere, FrameColour(2), {0, 0, 60, 80}, FrameColour(3)));
  EXPECT_TRUE(Shows(own, FrameColour(2)));
  SDL_DestroyWindow(other);
}

// A window stretched to another size than the back buffer shows the same pixels on every path:
// each window pixel the back buffer's pixel that SDL_BlitScaled picks for it, as the screen's
// format keeps it.
void PresentTest::ShowsTheWholeBackBufferStretched(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  EXPECT_EQ(rig.device().queued(), !c.forceSdl);
  SDL_SetWindowSize(rig.window(), c.width, c.height);
  const Window window = MappedWindow(c.width, c.height);
  ASSERT_NE(window, 0u) << "the window did not take the size " << c.width << " x " << c.height;

  // Every pixel of the back buffer a colour of its own, so a wrong pick shows.
  const auto colourAt = [](int x, int y) { return static_cast<D3DCOLOR>(x << 12 | y); };
  for (LONG y = 0; y < kArea; ++y)
    for (LONG x = 0; x < kArea; ++x) {
      const D3DRECT pixel{x, y, x + 1, y + 1};
      ASSERT_EQ(rig.device().Clear(1, &pixel, D3DCLEAR_TARGET, colourAt(x, y), 0.0f, 0), D3D_OK);
    }
  ASSERT_EQ(rig.Present(), D3D_OK);
  rig.ReleaseDevice();

  const auto picture = x_->CaptureRaw(window);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, c.width);
  ASSERT_EQ(picture->height, c.height);
  int wrong = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const std::uint32_t expected =
          PixelOf(*picture, colourAt(test_support::Picked(kArea, c.width, x),
                                     test_support::Picked(kArea, c.height, y)) &
                                0xFFFFFF);
      const std::uint32_t pixel =
          picture->pixels[std::size_t(y) * std::size_t(c.width) + std::size_t(x)];
      if (pixel != expected && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixel << ", expected "
                      << expected;
    }
  EXPECT_EQ(wrong, 0);
}

// The program's triangle turned to `angle`: corners on a circle of radius 100 around the middle
// of the back buffer, clockwise on the screen, opaque red.
std::array<TTriangleVertex, 3> TriangleAt(float angle) {
  std::array<TTriangleVertex, 3> corners;
  for (int i = 0; i < 3; ++i) {
    const float corner = angle + static_cast<float>(i) * 2.0943951f;
    corners[static_cast<std::size_t>(i)] = {150.0f + 100.0f * std::sin(corner),
                                            150.0f - 100.0f * std::cos(corner), 0.0f, 0.0f,
                                            0xFFFF0000};
  }
  return corners;
}

// Whether SDL's events, pumped now, tell of an expose of `window`; the others are left out.
bool ExposedIn(SDL_Window* window) {
  bool exposed = false;
  SDL_Event event;
  while (SDL_PollEvent(&event))
    exposed = exposed ||
              (event.type == SDL_WINDOWEVENT && event.window.windowID == SDL_GetWindowID(window) &&
               event.window.event == SDL_WINDOWEVENT_EXPOSED);
  return exposed;
}

// What happens to the device's window before a frame of EveryFrameShowsExactlyInItsWindow, and
// where the frame goes.
enum class Before { Nothing, Covered, Restored, Stretched, Unstretched };
struct Turn {
  Before before = Before::Nothing;
  bool elsewhere = false;  // into the other window, a window override
  bool leftOut = false;    // presented while no memory can be had
};
constexpr int kStretchedWidth = 451, kStretchedHeight = 217;
const Turn kTurns[] = {
    {},
    {},
    {},  // the first frame whole, then what changed
    {.elsewhere = true},
    {},
    {.elsewhere = true},
    {.elsewhere = true},
    {},
    {},
    {.before = Before::Covered},
    {},
    {.before = Before::Restored},
    {},
    // Stretched; the first frame finds no memory to be stretched with.
    {.before = Before::Stretched, .leftOut = true},
    {},
    {},
    {.elsewhere = true},
    {},
    {},
    {},
    {},
    {},
    {},
    {.elsewhere = true},
    {},
    {.before = Before::Covered},
    {},
    {.before = Before::Unstretched},
    {},
    {},
    {.elsewhere = true},
    {},
};

// The triangle turns by a step every frame; the frames go to the device's window or to another
// one, one is left out for want of memory, and between frames the device's window is partly
// covered and uncovered, hidden and shown again, and stretched to another size and back. Through
// shared memory, an uncovered or shown window shows its last frame again before the next. After
// every frame each window shows exactly the last frame presented into it: white, and red where
// the coverage oracle puts the triangle, stretched by SDL_BlitScaled's pick.
void PresentTest::EveryFrameShowsExactlyInItsWindow(const PresentCase& c) {
  Rig rig(display_->name(), c.forceSdl);
  ASSERT_EQ(rig.Open(), "");
  TwoWindows windows;
  ASSERT_NO_FATAL_FAILURE(MapTwoWindows(kStretchedWidth + 20, windows));

  // A window, its size, and the triangle's pixels in the last frame presented there, if any.
  struct Shows {
    Window window;
    int width, height;
    std::vector<bool> covered;
  };
  Shows ownShows{windows.own, kArea, kArea, {}}, otherShows{windows.elsewhere, 120, 80, {}};
  // How many of the window's pixels differ from that frame, within five seconds.
  const auto wrongPixels = [&](const Shows& shows) {
    std::size_t wrong = 0;
    PollUntil(
        [&] {
          const auto picture = x_->CaptureRaw(shows.window);
          if (!picture || picture->width != shows.width || picture->height != shows.height)
            return false;
          const std::uint32_t white = PixelOf(*picture, 0xFFFFFF),
                              red = PixelOf(*picture, 0xFF0000);
          wrong = 0;
          for (int y = 0; y < shows.height; ++y)
            for (int x = 0; x < shows.width; ++x) {
              const std::size_t from =
                  std::size_t(test_support::Picked(kArea, shows.height, y)) * kArea +
                  std::size_t(test_support::Picked(kArea, shows.width, x));
              wrong +=
                  picture->pixels[std::size_t(y) * std::size_t(shows.width) + std::size_t(x)] !=
                  (shows.covered[from] ? red : white);
            }
          return wrong == 0;
        },
        5s);
    return wrong;
  };
  // The device's window in view at its size, as the X server sees it.
  const auto inView = [&] {
    return PollUntil(
        [&] {
          SDL_PumpEvents();
          const auto geometry = x_->RootGeometry(windows.own);
          return geometry && geometry->width == ownShows.width &&
                 geometry->height == ownShows.height && x_->Viewable(windows.own);
        },
        10s);
  };
  const auto resize = [&](int width, int height) {
    SDL_SetWindowSize(rig.window(), width, height);
    ownShows.width = width;
    ownShows.height = height;
    return inView();
  };

  float angle = 0.0f;
  for (std::size_t i = 0; i < std::size(kTurns); ++i) {
    const Turn& turn = kTurns[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    switch (turn.before) {
      case Before::Nothing:
        break;
      case Before::Covered:
        // The uncovered part keeps the cover's pixels: the window has no background. The runtime
        // hears of the expose from SDL's events, which a program's message loop pumps before
        // each frame, as this does until SDL has seen it.
        x_->DestroyCover(x_->MapCover({0, 0, 200, 150}, 0x00FF00));
        ASSERT_TRUE(PollUntil([&] { return ExposedIn(rig.window()); }, 5s));
        break;
      case Before::Restored:
        SDL_HideWindow(rig.window());
        ASSERT_TRUE(PollUntil([&] { return !x_->Viewable(windows.own); }, 10s));
        SDL_ShowWindow(rig.window());
        ASSERT_TRUE(inView());
        break;
      case Before::Stretched:
        ASSERT_TRUE(resize(kStretchedWidth, kStretchedHeight));
        break;
      case Before::Unstretched:
        ASSERT_TRUE(resize(kArea, kArea));
        break;
    }
    // Through shared memory the last frame is put again as SDL's pump tells of the expose or the
    // map, before any new frame.
    if ((turn.before == Before::Covered || turn.before == Before::Restored) &&
        PathOf(c) != Path::Core && PathOf(c) != Path::Sdl) {
      EXPECT_EQ(wrongPixels(ownShows), 0u) << "the last frame was not put again";
    }
    angle += 0.1f;
    const std::array<TTriangleVertex, 3> corners = TriangleAt(angle);
    ASSERT_EQ(rig.DrawTriangle(corners), D3D_OK);
    HRESULT presented;
    int refused = 0;
    {
      std::optional<RefusedMemory> refusing;
      if (turn.leftOut) refusing.emplace();
      presented = turn.elsewhere ? rig.device().Present(nullptr, nullptr,
                                                        win32::HandleOf(windows.other), nullptr)
                                 : rig.Present();
      if (refusing) refused = refusing->refused();
    }
    ASSERT_EQ(presented, D3D_OK);
    if (turn.leftOut) {
      EXPECT_GT(refused, 0) << "the frame was shown without asking for memory";
      continue;
    }
    (turn.elsewhere ? otherShows : ownShows).covered =
        oracle::OracleCoverage(kArea, kArea,
                               {d3d8::RasterVertex{corners[0].X, corners[0].Y, corners[0].Color},
                                {corners[1].X, corners[1].Y, corners[1].Color},
                                {corners[2].X, corners[2].Y, corners[2].Color}});
    for (const Shows* shows : {&ownShows, &otherShows}) {
      if (!shows->covered.empty()) {
        EXPECT_EQ(wrongPixels(*shows), 0u)
            << (shows == &ownShows ? "the device's window" : "the other window");
      }
    }
  }
  SDL_DestroyWindow(windows.other);
}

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

// The program killed outright while it presents leaves no shared memory behind: the server lets
// go of its memfds once it sees the connection close, and each of its SysV segments is marked
// for removal as soon as the server has attached it. With D3D8_SHM=sysv or without.
class KilledProgram : public testing::TestWithParam<bool> {};

TEST_P(KilledProgram, LeavesNoSharedMemoryBehind) {
  const bool sysV = GetParam();
  TempDir logs;
  VirtualDisplay display(logs.path(), {{}, false});
  if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.error();
  const pid_t server = ServerOf(display.name());
  ASSERT_GT(server, 0) << "cannot tell the pid of the server on " << display.name();
  auto x = XClient::Connect(display.name());
  ASSERT_TRUE(x);
  Launch launch;
  launch.argv = {E2E_PROGRAM};
  launch.setEnv = {"DISPLAY=" + display.name(), "LC_ALL=C"};
  launch.unsetEnv = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "D3D8_PRESENT"};
  (sysV ? launch.setEnv : launch.unsetEnv).push_back(sysV ? "D3D8_SHM=sysv" : "D3D8_SHM");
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
  const pid_t pid = program->pid();
  // The ring's memory as the server holds it: SysV segments in the system, memfds it maps.
  const auto held = [&] { return sysV ? SegmentsCreatedBy(pid) : MemfdsMappedBy(server); };
  EXPECT_GE(held(), 3) << "the ring";
  program->Signal(SIGKILL);
  ASSERT_TRUE(program->WaitFor(10s));
  EXPECT_TRUE(PollUntil([&] { return held() == 0; }, 10s))
      << held() << " images of the killed program are left";
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, KilledProgram, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SysVSegments" : "Memfds"; });

// Where the kernel refuses the memfds' pages, as it does with memory short, the frames go as core
// puts, exact, and no memory is shared. In a child process, since the refusal cannot be lifted.
TEST(SharedMemory, RefusedPagesTakeCorePuts) {
  TempDir logs;
  VirtualDisplay display(logs.path(), {{}, false});
  if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.error();
  auto x = XClient::Connect(display.name());
  ASSERT_TRUE(x);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  constexpr int kNoFilter = 2, kCannotOpen = 3;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    close(toChild[1]);
    if (!support::RefuseReservations(std::uint64_t{kArea} * kArea * 4)) _exit(kNoFilter);
    Rig rig(display.name(), false);
    if (!rig.Open().empty()) _exit(kCannotOpen);
    const bool shown = rig.Clear(FrameColour(5)) == D3D_OK && rig.Present() == D3D_OK;
    const SharedImages held = SharedImagesOf(getpid());
    const int report[] = {rig.device().queued() ? 1 : 0, shown ? 1 : 0, held.memfds, held.segments};
    char done = 0;
    if (write(toParent[1], report, sizeof report) != sizeof report ||
        read(toChild[0], &done, 1) < 0)
      _exit(4);
    rig.ReleaseDevice();
    _exit(0);
  }
  close(toParent[1]);
  close(toChild[0]);
  int report[4] = {};
  const bool reported = read(toParent[0], report, sizeof report) == sizeof report;
  close(toParent[0]);
  if (!reported) {
    int status = 0;
    waitpid(child, &status, 0);
    close(toChild[1]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter)
      GTEST_SKIP() << "no seccomp filter can be installed here";
    FAIL() << "the child made no device: " << DescribeStatus(status);
  }
  EXPECT_EQ(report[0], 1) << "the queued path";
  EXPECT_EQ(report[1], 1) << "Present failed";
  EXPECT_EQ(report[2], 0) << "memfds";
  EXPECT_EQ(report[3], 0) << "SysV segments";
  std::optional<RawPicture> picture;
  EXPECT_TRUE(PollUntil(
      [&] {
        const auto window = x->WindowOfProcess(child);
        picture = window ? x->CaptureRaw(*window) : std::nullopt;
        return picture && FrameShown(*picture) == 5;
      },
      10s))
      << "the frame did not show whole and exact";
  close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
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
