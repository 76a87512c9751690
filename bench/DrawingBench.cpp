// What one frame of the drawing path costs, piece by piece, on SDL's dummy video driver.
//
// The device is set up as the program sets it up (a windowed HAL device on a 300 x 300 window,
// the triangle at angle 0 in a vertex buffer), and each case repeats one part of the program's
// frame. The dummy driver's Present is a memcpy into a malloc'd surface with no X server round
// trip, so these figures are the frame's cost inside this process only.
//
// Usage:
//   drawing_bench [Google Benchmark flags]   time every case
//   drawing_bench --frames=N CASE            run CASE N times, untimed (for callgrind, which
//                                            counts instructions: run two values of N and
//                                            divide the difference)
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "PutAndWait.h"
#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"
#include "scene/Triangle.h"

namespace {

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr D3DCOLOR kWhite = 0x00FFFFFF;  // the program's clear colour
struct Rig;
bool Frame(Rig& rig);

// The window, device and vertex buffer every case draws with.
struct Rig {
  SDL_Window* window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  IDirect3DVertexBuffer8* vertices = nullptr;

  // Null and a message on standard error if any step fails.
  static std::unique_ptr<Rig> Create();
  ~Rig();
};

// Reports a failed step; the null pointer lets Rig::Create return it directly.
std::nullptr_t Fail(const char* step, long code = 0) {
  std::fprintf(stderr, "drawing_bench: %s failed (%ld): %s\n", step, code, SDL_GetError());
  return nullptr;
}

std::unique_ptr<Rig> Rig::Create() {
  auto rig = std::make_unique<Rig>();
  rig->window = SDL_CreateWindow("drawing_bench", 0, 0, bench::kAreaSize, bench::kAreaSize,
                                 SDL_WINDOW_HIDDEN);
  if (!rig->window) return Fail("SDL_CreateWindow");
  rig->d3d = d3d8::CreateDirect3D(D3D_SDK_VERSION);
  if (!rig->d3d) return Fail("CreateDirect3D");
  D3DDISPLAYMODE mode{};
  if (const HRESULT hr = rig->d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode); FAILED(hr))
    return Fail("GetAdapterDisplayMode", hr);
  D3DPRESENT_PARAMETERS params;
  std::memset(&params, 0, sizeof params);
  params.Windowed = static_cast<BOOL>(LongTrue);
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.BackBufferFormat = mode.Format;
  if (const HRESULT hr =
          rig->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(rig->window),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &rig->device);
      FAILED(hr))
    return Fail("CreateDevice", hr);
  // The program's triangle at angle 0: 13,078 pixels of a 300 x 300 area.
  Angle = 0.0f;
  InitTriangleVertices();
  if (const HRESULT hr = rig->device->CreateVertexBuffer(
          sizeof Vertices, D3DUSAGE_WRITEONLY, TriangleFVF, D3DPOOL_DEFAULT, &rig->vertices);
      FAILED(hr))
    return Fail("CreateVertexBuffer", hr);
  BYTE* data = nullptr;
  if (const HRESULT hr = rig->vertices->Lock(0, sizeof Vertices, &data, 0); FAILED(hr))
    return Fail("Lock", hr);
  std::memcpy(data, Vertices, sizeof Vertices);
  rig->vertices->Unlock();
  if (FAILED(rig->device->SetStreamSource(0, rig->vertices, sizeof(TTriangleVertex))) ||
      FAILED(rig->device->SetVertexShader(TriangleFVF)))
    return Fail("SetStreamSource or SetVertexShader");
  return rig;
}

// The triangle's pixels in the back buffer after one frame: a check that the cases draw what the
// program draws, not a culled or clipped triangle that would cost nothing.
long TrianglePixels(Rig& rig) {
  if (!Frame(rig)) return -1;
  // Every device comes from this runtime.
  const auto pixels = static_cast<d3d8::Device*>(rig.device)->backBuffer();
  return std::count(pixels.begin(), pixels.end(), kRed);
}

Rig::~Rig() {
  if (vertices) vertices->Release();
  if (device) device->Release();
  if (d3d) d3d->Release();
  if (window) SDL_DestroyWindow(window);
}

// Each case is one repetition of part of the program's frame; false when a call fails.
bool Clear(Rig& rig) {
  return SUCCEEDED(rig.device->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0.0f, 0));
}

bool Triangle(Rig& rig) {
  return SUCCEEDED(rig.device->BeginScene()) &&
         SUCCEEDED(rig.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)) &&
         SUCCEEDED(rig.device->EndScene());
}

bool Present(Rig& rig) {
  return SUCCEEDED(rig.device->Present(nullptr, nullptr, nullptr, nullptr));
}

bool Frame(Rig& rig) { return Clear(rig) && Triangle(rig) && Present(rig); }

bool PutAndWait(Rig& rig) { return bench::PutAndWait(rig.window); }

struct Case {
  const char* name;
  bool (*run)(Rig&);
  int windowSize;  // the drawing area's side while the case runs; Present stretches to it
};

constexpr std::array<Case, 7> kCases = {{
    {"Frame", Frame, bench::kAreaSize},  // Clear + BeginScene + DrawPrimitive + EndScene + Present
    {"Clear", Clear, bench::kAreaSize},
    {"Triangle", Triangle, bench::kAreaSize},  // BeginScene + DrawPrimitive + EndScene
    {"Present", Present, bench::kAreaSize},
    {"PutAndWait", PutAndWait, bench::kAreaSize},  // put_and_wait's frame
    {"PresentStretched600", Present, 600},
    {"PresentStretched1200", Present, 1200},
}};

// Gives the window the case's size for as long as it lives; the next Present takes the new
// surface.
class WindowSize {
 public:
  WindowSize(SDL_Window* window, int size) : window_(window) {
    SDL_SetWindowSize(window_, size, size);
  }
  ~WindowSize() { SDL_SetWindowSize(window_, bench::kAreaSize, bench::kAreaSize); }
  WindowSize(const WindowSize&) = delete;
  WindowSize& operator=(const WindowSize&) = delete;

 private:
  SDL_Window* window_;
};

std::unique_ptr<Rig> theRig;

void RunCase(benchmark::State& state, const Case& c) {
  const WindowSize size(theRig->window, c.windowSize);
  for (auto _ : state) {
    if (!c.run(*theRig)) {
      state.SkipWithError("a Direct3D or SDL call failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // items are frames
}

// The untimed mode: N repetitions of one case.
int RunFrames(std::string_view frames, std::string_view name) {
  const long count = std::strtol(std::string(frames).c_str(), nullptr, 10);
  for (const Case& c : kCases) {
    if (name != c.name) continue;
    if (count < 0) break;
    const WindowSize size(theRig->window, c.windowSize);
    for (long i = 0; i < count; ++i)
      if (!c.run(*theRig)) {
        Fail(c.name);
        return 1;
      }
    return 0;
  }
  std::fprintf(stderr, "drawing_bench: --frames=N needs N >= 0 and a case:");
  for (const Case& c : kCases) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // No X server: the figures are the process's own work, not the display's.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    Fail("SDL_Init");
    return 1;
  }
  theRig = Rig::Create();
  int status = 0;
  if (!theRig) {
    status = 1;
  } else if (argc == 3 && std::string_view(argv[1]).starts_with("--frames=")) {
    status = RunFrames(std::string_view(argv[1]).substr(9), argv[2]);
  } else {
    for (const Case& c : kCases) benchmark::RegisterBenchmark(c.name, RunCase, c);
    benchmark::AddCustomContext("video driver", "SDL dummy");
    benchmark::AddCustomContext("triangle pixels (13078 expected)",
                                std::to_string(TrianglePixels(*theRig)));
    benchmark::AddCustomContext(
        "note", "the dummy driver's Present is a memcpy only, with no X server round trip");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 2;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  theRig.reset();
  SDL_Quit();
  return status;
}
