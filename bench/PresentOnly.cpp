// Present-only loops: the program's window and a presentation path with nothing drawn.
//
//   present_only            the white fill copied into SDL's window framebuffer and presented
//                           (SDL's put-and-wait), the path every frame took before the queued one
//   present_only --device   the runtime's own device, Clear and Present only: the queued path
//                           where the display has it (D3D8_PRESENT=sdl: SDL's path)
//
// Their frame rates are the ceilings the program's rate is measured against on the same display.
// The rate goes into the window title every 100 ms in the program's own format, so one reader
// serves all.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "BaselineFrame.h"
#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"

namespace {

// The runtime's device on the window, cleared white and presented each frame.
class DeviceFrame {
 public:
  explicit DeviceFrame(SDL_Window* window) {
    d3d_ = d3d8::CreateDirect3D(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode{};
    if (!d3d_ || FAILED(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return;
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = static_cast<BOOL>(LongTrue);
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferFormat = mode.Format;
    if (FAILED(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(window),
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device_)))
      device_ = nullptr;
  }
  ~DeviceFrame() {
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
  }
  DeviceFrame(const DeviceFrame&) = delete;
  DeviceFrame& operator=(const DeviceFrame&) = delete;

  bool valid() const { return device_ != nullptr; }
  bool Draw(SDL_Window* /*window*/) {
    return SUCCEEDED(device_->Clear(0, nullptr, D3DCLEAR_TARGET, bench::kWhite, 0.0f, 0)) &&
           SUCCEEDED(device_->Present(nullptr, nullptr, nullptr, nullptr));
  }

 private:
  IDirect3D8* d3d_ = nullptr;
  IDirect3DDevice8* device_ = nullptr;
};

template <class Frame>
int Run(SDL_Window* window);

}  // namespace

int main(int argc, char** argv) {
  const bool device = argc == 2 && std::string_view(argv[1]) == "--device";
  if (argc > 2 || (argc == 2 && !device)) {
    std::fprintf(stderr, "usage: present_only [--device]\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "present_only: %s\n", SDL_GetError());
    return 1;
  }
  // Before the first SDL_GetWindowSurface, or SDL backs the surface with an accelerated
  // renderer, which is several times slower here, where it is drawn in software.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The program's window: created hidden and resizable, shown once set up.
  SDL_Window* window = SDL_CreateWindow("present_only", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, bench::kAreaSize, bench::kAreaSize,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) {
    std::fprintf(stderr, "present_only: cannot create the window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  const int status = device ? Run<DeviceFrame>(window) : Run<bench::BaselineFrame>(window);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}

namespace {

template <class Frame>
int Run(SDL_Window* window) {
  int status = 0;
  {
    Frame frame(window);
    if (!frame.valid()) {
      std::fprintf(stderr, "present_only: %s\n", SDL_GetError());
      status = 1;
    }
    SDL_ShowWindow(window);

    bool running = status == 0;
    std::uint32_t frames = 0;
    std::uint32_t lastTick = SDL_GetTicks();
    while (running) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        // SDL_QUIT also comes from SIGTERM and SIGINT.
        if (event.type == SDL_QUIT ||
            (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
          running = false;
      }
      if (!running) break;

      ++frames;
      if (!frame.Draw(window)) {
        std::fprintf(stderr, "present_only: present failed: %s\n", SDL_GetError());
        status = 1;
        break;
      }
      // The program's rate: frames times 1000 over the milliseconds of a period longer than 100.
      const std::uint32_t elapsed = SDL_GetTicks() - lastTick;  // modulo 2^32, as GetTickCount
      if (elapsed > 100) {
        char title[64];
        std::snprintf(title, sizeof title, "FPS = %6.2f",
                      static_cast<double>(frames) * 1000.0 / static_cast<double>(elapsed));
        SDL_SetWindowTitle(window, title);
        frames = 0;
        lastTick = SDL_GetTicks();
      }
    }
  }
  return status;
}

}  // namespace
