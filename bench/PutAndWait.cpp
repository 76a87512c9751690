// SDL's put-and-wait with nothing drawn: the program's window, its surface filled white in place
// and shown with SDL_UpdateWindowSurface at every frame (PutAndWait.h). The rate the program's
// is compared with where the server cannot share memory, and beside the limit loop elsewhere.
// The rate goes into the window title every 100 ms in the program's own format.
#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "PutAndWait.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: put_and_wait\n");
    return 2;
  }
  // SDL's own framebuffer, as the program's SDL path on X11 asks for: a surface backed by an
  // accelerated renderer is many times slower where that renderer draws in software.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "put_and_wait: %s\n", SDL_GetError());
    return 1;
  }
  // The program's window: created hidden and resizable, shown once set up.
  SDL_Window* window = SDL_CreateWindow("put_and_wait", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, bench::kAreaSize, bench::kAreaSize,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) {
    std::fprintf(stderr, "put_and_wait: cannot create the window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_ShowWindow(window);
  int status = 0;
  bool running = true;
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
    if (!bench::PutAndWait(window)) {
      std::fprintf(stderr, "put_and_wait: present failed: %s\n", SDL_GetError());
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
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
