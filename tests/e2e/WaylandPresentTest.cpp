// The runtime's presentation on Wayland, under weston (its x11 backend on a private Xvfb, whose
// output window the test captures): which path a device gets, what reaches the surface and in
// what order, whole frames while presenting flat out, stretching, the newest frame exact after
// every commit, and a compositor that goes away while frames are queued. The device runs in a
// child process with SDL on weston's socket alone, so that a Present that hangs is seen by its
// deadline. While it presents, the child never pumps SDL's events, as the runtime's own queue
// must not need them; only where it waits with a frame presented last does it run SDL's pump, as
// a program's message loop does, which commits a frame left waiting for the compositor's
// callback.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"
#include "Weston.h"
#include "XSession.h"
#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"
#include "platform/windowsystem/RuntimeFacts.h"
#include "platform/windowsystem/WindowSystem.h"
#include "support/CoverageOracle.h"
#include "support/Picked.h"
#include "support/RefusedReservations.h"

namespace e2e {
namespace {

constexpr int kArea = 300;
constexpr int kOutputWidth = 800, kOutputHeight = 600;

// Frame i's colour, unlike anything weston draws around the surface.
constexpr int kFrames = 16;
std::uint32_t FrameColour(int i) {
  return static_cast<std::uint32_t>(i * 16 + 8) << 16 | 0x80u << 8 |
         static_cast<std::uint32_t>(248 - i * 16);
}
int FrameOf(std::uint32_t pixel) {
  for (int i = 0; i < kFrames; ++i)
    if ((FrameColour(i) & 0xFFFFFF) == pixel) return i;
  return -1;
}

// A process of its own for the device, and a socket to it for numbers either way.
class Child {
 public:
  // Runs `body` in a new process, which ends with the status `body` returns.
  explicit Child(const std::function<int(Child&)>& body) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      socket_ = ends[1];
      _exit(body(*this));
    }
    close(ends[1]);
    socket_ = ends[0];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (socket_ >= 0) close(socket_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // False once the other side has gone (without the SIGPIPE a pipe would raise).
  bool Send(long value) {
    return send(socket_, &value, sizeof value, MSG_NOSIGNAL) == sizeof value;
  }
  // The next number from the other side, or nothing when none comes within `timeout`.
  std::optional<long> Receive(Clock::duration timeout) {
    pollfd ready{socket_, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    long value = 0;
    if (poll(&ready, 1, static_cast<int>(ms)) != 1 ||
        recv(socket_, &value, sizeof value, MSG_WAITALL) != sizeof value)
      return std::nullopt;
    return value;
  }
  // The child's wait status once it has ended within `timeout`.
  std::optional<int> WaitForExit(Clock::duration timeout) {
    int status = 0;
    if (PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout))
      status_ = status;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
  std::optional<int> status_;
};

// In the child: SDL on weston's socket, one window and one device, made the way the program
// makes them.
class Rig {
 public:
  Rig(const Weston& weston, bool forceSdl) {
    setenv("WAYLAND_DISPLAY", weston.socket().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", weston.runtimeFolder().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "wayland", 1);
    unsetenv("DISPLAY");
    if (forceSdl)
      setenv("D3D8_PRESENT", "sdl", 1);
    else
      unsetenv("D3D8_PRESENT");
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool Open(Uint32 flags = 0) { return OpenWindow(std::nullopt, flags) && MakeDevice(); }
  // The window, shown, made with SDL's window `flags` besides; with the program's half giving it
  // `background` (0x00BBGGRR) first, as a form does, where one is given.
  bool OpenWindow(std::optional<std::uint32_t> background = std::nullopt, Uint32 flags = 0) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    window_ = SDL_CreateWindow("present test", 0, 0, kArea, kArea,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | flags);
    if (!window_) return false;
    if (background) windowsystem::CurrentProgramHalf().SetBackground(window_, *background);
    SDL_ShowWindow(window_);
    return true;
  }
  bool MakeDevice() {
    d3d_ = d3d8::CreateDirect3D(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode{};
    if (!d3d_ || d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode) != D3D_OK) return false;
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = static_cast<BOOL>(LongTrue);
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferFormat = mode.Format;
    return d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(window_),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_) == D3D_OK;
  }

  // The parent's next number, SDL's events pumped meanwhile as a program's message loop does.
  std::optional<long> Await(Child& parent, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    do {
      SDL_PumpEvents();
      if (const auto value = parent.Receive(5ms)) return value;
    } while (Clock::now() < until);
    return std::nullopt;
  }

  d3d8::Device& device() { return *static_cast<d3d8::Device*>(device_); }
  SDL_Window* window() { return window_; }
  HRESULT Show(std::uint32_t colour) {
    const HRESULT hr = device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 0.0f, 0);
    return hr == D3D_OK ? device_->Present(nullptr, nullptr, nullptr, nullptr) : hr;
  }
  // Frees the ring; the child then ends without SDL_Quit, whose connection may be gone.
  void ReleaseDevice() {
    if (device_) device_->Release();
    device_ = nullptr;
  }

 private:
  SDL_Window* window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
};

// Child statuses.
constexpr int kOpened = 0, kCannotOpen = 3, kParentGone = 4, kFailed = 5;
// What the child sends instead of its path where the kernel cannot be made to refuse reservations.
constexpr long kNoFilter = -2;

class WaylandPresentTest : public testing::Test {
 protected:
  void SetUp() override {
    DisplayOptions bare;
    bare.windowManager = false;
    display_.emplace(logs_.path(), bare);
    if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->error();
    x_ = XClient::Connect(display_->name());
    ASSERT_TRUE(x_) << "cannot connect to " << display_->name();
    weston_.emplace(display_->name(), logs_.path(), kOutputWidth, kOutputHeight);
    if (!weston_->ok()) GTEST_SKIP() << "no Wayland compositor: " << weston_->error();
    // weston's pointer on its panel, out of the pictures.
    ASSERT_TRUE(weston_->MovePointer(kOutputWidth / 2, 8)) << "cannot reach the X display";
  }
  void TearDown() override {
    if (HasFailure())
      std::cout << "--- weston output ---\n"
                << ReadFile(logs_.path() / "weston.log") << "--- end ---\n";
  }

  std::optional<Picture> Output() { return x_->Capture(weston_->output()); }

  // The surface's place in weston's output: the bounding box of the pixels of `colour`, once it
  // is `width` × `height` and holds nothing else.
  std::optional<Rect> FindSurface(std::uint32_t colour, int width, int height) {
    std::optional<Rect> found;
    PollUntil(
        [&] {
          const auto picture = Output();
          if (!picture) return false;
          found = FilledArea(*picture, colour & 0xFFFFFF);
          if (found && found->width == width && found->height == height) return true;
          found.reset();
          return false;
        },
        10s);
    return found;
  }

  // The frame filling `area` whole, or -1 for a torn or foreign picture.
  static int FrameIn(const Picture& picture, const Rect& area) {
    const std::uint32_t first = picture.At(area.x, area.y);
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x; x < area.x + area.width; ++x)
        if (picture.At(x, y) != first) return -1;
    return FrameOf(first);
  }

  TempDir logs_;
  std::optional<VirtualDisplay> display_;
  std::optional<XClient> x_;
  std::optional<Weston> weston_;
};

struct PathCase {
  const char* name;
  bool forceSdl;
  bool refuseReservations;  // the kernel refuses the buffers' pages
  bool queued;              // the path the device must take
};

class WaylandPathTest : public WaylandPresentTest, public testing::WithParamInterface<PathCase> {};

// Each frame shows whole, none after a later one, and the last one stays.
TEST_P(WaylandPathTest, FramesReachTheSurfaceWholeAndInOrder) {
  const Weston& weston = *weston_;
  const PathCase& path = GetParam();
  // libdecor's decoration plugin reserves its buffers' pages too, and crashes where it cannot
  // have them: that window gets no decorations (an empty folder of libdecor plugins).
  const std::filesystem::path noPlugins = logs_.path() / "no-decoration-plugins";
  if (path.refuseReservations) std::filesystem::create_directory(noPlugins);
  Child child([&](Child& parent) {
    if (path.refuseReservations) {
      setenv("LIBDECOR_PLUGIN_DIR", noPlugins.c_str(), 1);
      if (!support::RefuseReservations(std::uint64_t{kArea} * kArea * 4)) {
        parent.Send(kNoFilter);
        return kCannotOpen;
      }
    }
    Rig rig(weston, path.forceSdl);
    if (!rig.Open()) return kCannotOpen;
    parent.Send(rig.device().queued());
    for (int i = 0; i < kFrames; ++i) {
      parent.Send(rig.Show(FrameColour(i)) == D3D_OK ? i : -1);
      if (!rig.Await(parent, 30s)) return kParentGone;
    }
    return rig.Await(parent, 30s) ? kOpened : kParentGone;  // the window stays until then
  });
  ASSERT_TRUE(child.started());
  const auto queued = child.Receive(20s);
  ASSERT_TRUE(queued) << "the child made no device";
  if (*queued == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(*queued != 0, path.queued);

  std::optional<Rect> area;
  int latest = -1;
  for (int i = 0; i < kFrames; ++i) {
    const auto presented = child.Receive(10s);
    ASSERT_TRUE(presented) << "Present of frame " << i << " did not return within 10 s";
    ASSERT_EQ(*presented, i) << "Present of frame " << i << " failed";
    if (!area) {
      area = FindSurface(FrameColour(0), kArea, kArea);
      ASSERT_TRUE(area) << "the first frame did not show as a " << kArea << " × " << kArea
                        << " surface";
    }
    const auto picture = Output();
    ASSERT_TRUE(picture);
    const int shown = FrameIn(*picture, *area);
    ASSERT_NE(shown, -1) << "after frame " << i << ": a torn or unknown picture";
    EXPECT_LE(shown, i) << "a frame shown before it was presented";
    EXPECT_GE(shown, latest) << "frame " << shown << " shown after frame " << latest;
    latest = shown;
    child.Send(1);
  }
  EXPECT_TRUE(PollUntil(
      [&] {
        const auto picture = Output();
        return picture && FrameIn(*picture, *area) == kFrames - 1;
      },
      5s))
      << "the last frame did not stay";
  child.Send(1);
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

INSTANTIATE_TEST_SUITE_P(Weston, WaylandPathTest,
                         testing::Values(PathCase{"Ring", false, false, true},
                                         PathCase{"ForcedToSdl", true, false, false},
                                         PathCase{"ReservationRefused", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Presenting flat out, every picture weston shows is one whole frame: no buffer is written while
// the compositor may still read it.
TEST_F(WaylandPresentTest, FramesStayWholeWhilePresentingFlatOut) {
  const Weston& weston = *weston_;
  Child child([&](Child& parent) {
    Rig rig(weston, false);
    if (!rig.Open() || rig.Show(FrameColour(0)) != D3D_OK) return kCannotOpen;
    parent.Send(0);
    if (!parent.Receive(30s)) return kParentGone;  // the surface is found
    // Until the parent has taken its pictures.
    for (long frame = 1;; ++frame) {
      if (rig.Show(FrameColour(static_cast<int>(frame % kFrames))) != D3D_OK) return kFailed;
      if (frame % 64 == 0 && parent.Receive(0s)) return kOpened;
    }
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.Receive(20s)) << "the child made no device";
  const auto area = FindSurface(FrameColour(0), kArea, kArea);
  ASSERT_TRUE(area) << "the first frame did not show as a " << kArea << " × " << kArea
                    << " surface";
  child.Send(1);

  std::vector<int> seen(kFrames, 0);
  int pictures = 0, torn = 0;
  const auto until = Clock::now() + 2s;
  while (Clock::now() < until) {
    const auto picture = Output();
    ASSERT_TRUE(picture);
    const int shown = FrameIn(*picture, *area);
    ++pictures;
    if (shown < 0)
      ++torn;
    else
      ++seen[static_cast<std::size_t>(shown)];
  }
  child.Send(1);
  int distinct = 0;
  for (const int count : seen) distinct += count > 0;
  EXPECT_EQ(torn, 0) << torn << " of " << pictures << " pictures torn or foreign";
  EXPECT_GE(distinct, 3) << "the frames did not move on while the pictures were taken";
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

// A window of another size than the back buffer shows the back buffer stretched over it, with
// the pixels SDL_BlitScaled picks.
TEST_F(WaylandPresentTest, ShowsTheBackBufferStretchedOverAWindowOfAnotherSize) {
  constexpr int kWidth = 451, kHeight = 217;
  // Every pixel of the back buffer a colour of its own, none of them one weston draws.
  const auto colourAt = [](int x, int y) {
    return static_cast<std::uint32_t>(0x400000 | x << 12 | y);
  };
  const Weston& weston = *weston_;
  Child child([&](Child& parent) {
    Rig rig(weston, false);
    if (!rig.Open()) return kCannotOpen;
    SDL_SetWindowSize(rig.window(), kWidth, kHeight);
    for (LONG y = 0; y < kArea; ++y)
      for (LONG x = 0; x < kArea; ++x) {
        const D3DRECT pixel{x, y, x + 1, y + 1};
        if (rig.device().Clear(1, &pixel, D3DCLEAR_TARGET, colourAt(x, y), 0.0f, 0) != D3D_OK)
          return kFailed;
      }
    if (rig.device().Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) return kFailed;
    parent.Send(0);
    return parent.Receive(30s) ? kOpened : kParentGone;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.Receive(20s)) << "the child made no device or could not present";

  std::vector<std::uint32_t> expected(std::size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      expected[std::size_t(y) * kWidth + std::size_t(x)] =
          colourAt(test_support::Picked(kArea, kWidth, x), test_support::Picked(kArea, kHeight, y));
  // The surface's corner is where the back buffer's first pixel shows.
  int wrong = -1;
  std::string first;
  PollUntil(
      [&] {
        const auto picture = Output();
        if (!picture) return false;
        const auto corner = std::find(picture->pixels.begin(), picture->pixels.end(), expected[0]);
        if (corner == picture->pixels.end()) return false;
        const auto at = static_cast<int>(corner - picture->pixels.begin());
        const int left = at % picture->width, top = at / picture->width;
        if (left + kWidth > picture->width || top + kHeight > picture->height) return false;
        wrong = 0;
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t pixel = picture->At(left + x, top + y);
            const std::uint32_t want = expected[std::size_t(y) * kWidth + std::size_t(x)];
            if (pixel != want && wrong++ == 0)
              first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(pixel) +
                      ", expected " + std::to_string(want);
          }
        return wrong == 0;
      },
      10s);
  EXPECT_EQ(wrong, 0) << (wrong < 0 ? std::string("the stretched frame did not show")
                                    : std::to_string(wrong) + " pixels differ, first " + first);
  child.Send(1);
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

// Frames of a triangle turning every frame, into the device's window and, through a window
// override, into another window of another size; flat out, so that the mailbox drops frames;
// one left out while the window is hidden; and stretched. After each step both windows show the
// newest frame presented to them, in every pixel, against the oracle's triangle stretched by the
// pick rule: a commit that damages less than what changed since the surface's last frame, or a
// stretched copy that rewrites less than what changed since its buffer's frame, leaves pixels of
// an older frame behind.
TEST_F(WaylandPresentTest, EveryCommitShowsTheNewestFrameExactly) {
  constexpr std::uint32_t kWindowBackground = 0xE8F0D0, kOtherBackground = 0xD0E0F8;
  constexpr std::uint32_t kFormColour = 0x4080C0;  // 0x00BBGGRR, as a form gives it
  constexpr std::uint32_t kRed = 0xFF0000;
  constexpr int kOtherWidth = 347, kOtherHeight = 211;  // wider and lower than the back buffer
  // What happens to the window before the step's frames: nothing; hidden, a frame presented, and
  // shown; hidden and shown, the program's half showing the form's colour; a new size.
  enum class Before { Nothing, HiddenFrame, Hidden, Resize };
  struct Step {
    const char* name;
    Before before;
    // One frame each: W into the device's window, O into the other one; a pause at each dot,
    // longer than a commit waits for the last one's frame callback.
    const char* presents;
    int width = kArea, height = kArea;  // the window's drawing area
  };
  // Each step but one ends with a pause and a frame after it, which Present commits at once: SDL's
  // event pump, which dispatches the frame callbacks, is not run during a step, where SDL 2.26
  // damages the whole surface at each frame callback of its own.
  const std::string burst(40, 'W'), flatOut = burst + ".W", alternating = [] {
    std::string frames;
    for (int i = 0; i < 20; ++i) frames += "WO";
    return frames + ".W.O";
  }();
  const Step steps[] = {
      {"the window's first frame", Before::Nothing, "W"},
      {"the other window's first frame", Before::Nothing, "O"},
      {"turned", Before::Nothing, ".W.W.W.W.W.W"},
      {"alternating", Before::Nothing, ".W.O.W.O.W.O.W.O.W"},
      {"flat out", Before::Nothing, flatOut.c_str()},
      {"alternating flat out", Before::Nothing, alternating.c_str()},
      // No frame after the burst: its last frame waits for the callback, which the event pump
      // the child runs while it waits for the parent dispatches.
      {"flat out, the last frame left pending", Before::Nothing, burst.c_str()},
      {"one left out while hidden, then shown", Before::HiddenFrame, "W.W"},
      {"hidden and shown between two frames", Before::Hidden, "W.W"},
      {"stretched", Before::Resize, "W.W.W", 263, 287},
      {"stretched flat out", Before::Nothing, flatOut.c_str(), 263, 287},
      {"stretched, alternating", Before::Nothing, ".O.W.O.W.O", 263, 287},
      {"the back buffer's size again", Before::Resize, "W.W.W"},
  };
  // Frame f: a triangle turned f steps round the middle, off it, so that the boxes of two frames
  // far apart overlap little.
  const auto corners = [](int f) {
    const double turn = 2.3 * f;
    std::array<d3d8::RasterVertex, 3> v{};
    for (int i = 0; i < 3; ++i) {
      const double theta = 2 * i * std::numbers::pi / 3 + turn;
      v[static_cast<std::size_t>(i)] = {
          static_cast<float>(150 + 70 * std::cos(turn) + 70 * std::cos(theta)),
          static_cast<float>(150 + 70 * std::sin(turn) + 70 * std::sin(theta)), 0xFF000000u | kRed};
    }
    return v;
  };

  const Weston& weston = *weston_;
  Child child([&](Child& parent) {
    Rig rig(weston, false);
    // Both windows with the form's colour, as a program's are, and the other one shown first, so
    // that the device's window lies above it. No decorations, which would lie over the other.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return kCannotOpen;
    SDL_Window* other = SDL_CreateWindow("other window", 0, 0, kOtherWidth, kOtherHeight,
                                         SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!other) return kCannotOpen;
    windowsystem::CurrentProgramHalf().SetBackground(other, kFormColour);
    SDL_ShowWindow(other);
    if (!rig.OpenWindow(kFormColour, SDL_WINDOW_BORDERLESS) || !rig.MakeDevice())
      return kCannotOpen;
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DDevice8& device = rig.device();
    struct Vertex {
      float x, y, z, rhw;
      DWORD colour;
    };
    constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    if (device.CreateVertexBuffer(3 * sizeof(Vertex), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT,
                                  &vertices) != D3D_OK ||
        device.SetStreamSource(0, vertices, sizeof(Vertex)) != D3D_OK ||
        device.SetVertexShader(kFvf) != D3D_OK)
      return kCannotOpen;
    int frame = 0;
    const auto present = [&](char target) {
      BYTE* data = nullptr;
      if (vertices->Lock(0, 0, &data, 0) != D3D_OK) return false;
      auto* vertex = reinterpret_cast<Vertex*>(data);
      for (const auto& corner : corners(frame++))
        *vertex++ = {corner.x, corner.y, 0.0f, 1.0f, corner.color};
      const D3DCOLOR background =
          0xFF000000u | (target == 'O' ? kOtherBackground : kWindowBackground);
      return vertices->Unlock() == D3D_OK &&
             device.Clear(0, nullptr, D3DCLEAR_TARGET, background, 0.0f, 0) == D3D_OK &&
             device.BeginScene() == D3D_OK &&
             device.DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1) == D3D_OK &&
             device.EndScene() == D3D_OK &&
             device.Present(nullptr, nullptr, target == 'O' ? win32::HandleOf(other) : nullptr,
                            nullptr) == D3D_OK;
    };
    for (const Step& step : steps) {
      bool done = true;
      if (step.before == Before::HiddenFrame) {
        SDL_HideWindow(rig.window());
        done = present('W');
        SDL_ShowWindow(rig.window());
      } else if (step.before == Before::Hidden) {
        SDL_HideWindow(rig.window());
        SDL_ShowWindow(rig.window());  // the program's half shows the colour as SDL reports it
        SDL_Delay(100);                // and the compositor shows the colour alone
      } else if (step.before == Before::Resize) {
        SDL_SetWindowSize(rig.window(), step.width, step.height);
      }
      for (const char* target = step.presents; done && *target; ++target)
        if (*target == '.')
          SDL_Delay(120);
        else
          done = present(*target);
      if (!done) return kFailed;
      parent.Send(0);
      if (!rig.Await(parent, 30s)) return kParentGone;
    }
    return kOpened;
  });
  ASSERT_TRUE(child.started());

  // Frame f as it shows in a width × height drawing area over `background`.
  const auto picture = [&](int f, std::uint32_t background, int width, int height) {
    const std::vector<bool> covered = oracle::OracleCoverage(kArea, kArea, corners(f));
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int from =
            test_support::Picked(kArea, height, y) * kArea + test_support::Picked(kArea, width, x);
        pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
            covered[static_cast<std::size_t>(from)] ? kRed : background;
      }
    return pixels;
  };
  // The box of the pixels of `colour`: a window's drawing area, its corners showing its
  // background.
  const auto boxOf = [](const Picture& output, std::uint32_t colour) -> std::optional<Rect> {
    int left = output.width, top = output.height, right = -1, bottom = -1;
    for (int y = 0; y < output.height; ++y)
      for (int x = 0; x < output.width; ++x)
        if (output.At(x, y) == colour)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
          bottom = std::max(bottom, y);
    if (right < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
  };
  struct Shown {
    int frame = -1;
    std::uint32_t background;
    int width, height;
    std::optional<Rect> at;
  };
  Shown window{-1, kWindowBackground, kArea, kArea, {}};
  Shown other{-1, kOtherBackground, kOtherWidth, kOtherHeight, {}};
  // How the pixels of `shown` differ from what it must show, leaving out those under `above`;
  // empty when they do not.
  const auto differences = [&](const Picture& output, Shown& shown,
                               const std::optional<Rect>& above) -> std::string {
    if (shown.frame < 0) return {};
    shown.at = boxOf(output, shown.background);
    if (!shown.at || shown.at->width != shown.width || shown.at->height != shown.height)
      return "no " + std::to_string(shown.width) + " × " + std::to_string(shown.height) +
             " drawing area";
    const auto expected = picture(shown.frame, shown.background, shown.width, shown.height);
    const Rect& at = *shown.at;
    int wrong = 0;
    std::string first;
    for (int y = 0; y < shown.height; ++y)
      for (int x = 0; x < shown.width; ++x) {
        const int ox = at.x + x, oy = at.y + y;
        if (above && ox >= above->x && ox < above->x + above->width && oy >= above->y &&
            oy < above->y + above->height)
          continue;
        const std::uint32_t want = expected[std::size_t(y) * std::size_t(shown.width) + x];
        if (output.At(ox, oy) != want && wrong++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                  std::to_string(output.At(ox, oy)) + ", expected " + std::to_string(want);
      }
    if (wrong == 0) return {};
    return std::to_string(wrong) + " pixels differ from frame " + std::to_string(shown.frame) +
           ", the first " + first;
  };

  int frame = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before == Before::HiddenFrame) ++frame;  // left out
    window.width = step.width, window.height = step.height;
    for (const char* target = step.presents; *target; ++target)
      if (*target != '.') (*target == 'O' ? other : window).frame = frame++;
    ASSERT_TRUE(child.Receive(20s)) << "the child did not present";
    // The device's window, shown after the other one, lies above it.
    std::string wrong;
    PollUntil(
        [&] {
          const auto output = Output();
          if (!output) return false;
          wrong = differences(*output, window, std::nullopt);
          if (wrong.empty()) wrong = differences(*output, other, window.at);
          return wrong.empty();
        },
        5s);
    ASSERT_EQ(wrong, "") << "after the step";
    child.Send(1);
  }
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

// The program's half shows the form's colour wherever the runtime is not drawing: from the show
// to the first frame, at each new size of the drawing area while there is no device, and again
// once the device has gone. Each stage waits until the parent has seen it.
TEST_F(WaylandPresentTest, TheFormsColourShowsWhereverTheRuntimeDoesNotDraw) {
  constexpr std::uint32_t kColour = 0x3070B0;  // as weston shows it, 0xRRGGBB
  // Smaller, so that the window stays inside weston's output wherever weston placed it.
  constexpr int kWidth = 217, kHeight = 151;
  const Weston& weston = *weston_;
  Child child([&](Child& parent) {
    Rig rig(weston, false);
    if (!rig.OpenWindow(0xB07030)) return kCannotOpen;
    parent.Send(0);
    if (!parent.Receive(30s)) return kParentGone;
    SDL_SetWindowSize(rig.window(), kWidth, kHeight);
    parent.Send(1);
    if (!parent.Receive(30s)) return kParentGone;
    SDL_SetWindowSize(rig.window(), kArea, kArea);
    if (!rig.MakeDevice() || rig.Show(FrameColour(5)) != D3D_OK) return kFailed;
    parent.Send(2);
    if (!parent.Receive(30s)) return kParentGone;
    rig.ReleaseDevice();
    parent.Send(3);
    return parent.Receive(30s) ? kOpened : kParentGone;
  });
  ASSERT_TRUE(child.started());
  const struct {
    const char* stage;
    std::uint32_t colour;
    int width, height;
  } stages[] = {{"shown", kColour, kArea, kArea},
                {"resized without a device", kColour, kWidth, kHeight},
                {"the first frame", FrameColour(5), kArea, kArea},
                {"the device released", kColour, kArea, kArea}};
  for (int i = 0; i < 4; ++i) {
    const auto reached = child.Receive(20s);
    ASSERT_TRUE(reached && *reached == i)
        << "the child did not reach the stage: " << stages[i].stage;
    EXPECT_TRUE(FindSurface(stages[i].colour, stages[i].width, stages[i].height))
        << stages[i].stage << ": not a " << stages[i].width << " × " << stages[i].height
        << " surface of 0x" << std::hex << (stages[i].colour & 0xFFFFFF);
    child.Send(1);
  }
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

// weston killed while frames are queued: Present fails with D3DERR_DEVICELOST, without a hang or
// a crash, and the device still goes. Before it fails, it tells the program's half (an event of
// the type the window's facts give), which ends the program there with its own report: a
// stand-in for it, an event watch, ends the child.
class LostCompositorTest : public WaylandPresentTest, public testing::WithParamInterface<bool> {};

constexpr int kEndedByTheProgramsHalf = 7;

TEST_P(LostCompositorTest, EndsThroughTheProgramsHalfOrFailsWithoutHanging) {
  const Weston& weston = *weston_;
  const bool withHalf = GetParam();
  Child child([&](Child& parent) {
    Rig rig(weston, false);
    if (!rig.Open() || !rig.device().queued()) return kCannotOpen;
    windowsystem::RuntimeFacts facts;
    if (withHalf) {
      facts.eventType = SDL_RegisterEvents(1);
      SDL_SetWindowData(rig.window(), windowsystem::kRuntimeFactsKey, &facts);
      SDL_AddEventWatch(
          [](void* type, SDL_Event* event) {
            if (event->type == *static_cast<std::uint32_t*>(type) &&
                event->user.code == windowsystem::kDisplayLost)
              _exit(kEndedByTheProgramsHalf);
            return 0;
          },
          &facts.eventType);
    }
    HRESULT hr = D3D_OK;
    for (long frame = 0; hr == D3D_OK; ++frame) {
      hr = rig.Show(FrameColour(static_cast<int>(frame % kFrames)));
      if (frame == 200) parent.Send(0);
    }
    parent.Send(hr);
    rig.ReleaseDevice();
    return kOpened;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.Receive(20s)) << "the child could not present on the ring";
  ASSERT_EQ(kill(weston_->session(), SIGKILL), 0);
  if (withHalf) {
    const auto status = child.WaitForExit(20s);
    ASSERT_TRUE(status) << "Present hung once the compositor was gone";
    EXPECT_TRUE(ExitedWith(*status, kEndedByTheProgramsHalf))
        << "the program's half did not hear of the loss: " << DescribeStatus(*status);
    return;
  }
  const auto hr = child.Receive(20s);
  ASSERT_TRUE(hr) << "Present hung once the compositor was gone";
  EXPECT_EQ(*hr, static_cast<long>(D3DERR_DEVICELOST));
  const auto status = child.WaitForExit(10s);
  ASSERT_TRUE(status) << "releasing the device hung";
  EXPECT_TRUE(ExitedWith(*status, kOpened)) << DescribeStatus(*status);
}

INSTANTIATE_TEST_SUITE_P(Weston, LostCompositorTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTheProgramsHalf" : "Alone");
                         });

}  // namespace
}  // namespace e2e
