// The present-only baseline: the program's window and presentation path with nothing drawn.
//
// Its frame rate is the ceiling for the program on the same display, so the benchmark reports
// the program as a fraction of it. The rate goes into the window title every 100 ms in the
// program's own format, so one reader serves both.
#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "BaselineFrame.h"

int main(int /*argc*/, char** /*argv*/) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "present_only: %s\n", SDL_GetError());
    return 1;
  }
  // Before the first SDL_GetWindowSurface, or SDL backs the surface with a (software) GL
  // renderer, which is several times slower here.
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
  int status = 0;
  {
    bench::BaselineFrame frame;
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
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
