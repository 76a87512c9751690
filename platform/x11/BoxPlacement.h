// Inside the platform layer only: where a message box goes on an X display. SDL puts its box a
// third of the way down, and over a window not shown yet it computes a place off to the
// bottom right. The box belongs in the middle: of its owner when the owner is on screen,
// otherwise of the screen.
#pragma once

#include <SDL.h>

#include <string>
#include <thread>

struct _XDisplay;

namespace x11 {

// From construction to destruction, follows the X display on a connection of its own, and
// moves the box titled `caption` that appears meanwhile so that its centre lies on the centre
// of `owner`'s drawing area when the owner is shown, on the centre of the screen otherwise.
// Does nothing unless SDL runs on X11.
class BoxPlacement {
 public:
  BoxPlacement(SDL_Window* owner, const char* caption);
  ~BoxPlacement();
  BoxPlacement(const BoxPlacement&) = delete;
  BoxPlacement& operator=(const BoxPlacement&) = delete;

 private:
  void Follow();

  std::string caption_;
  _XDisplay* connection_ = nullptr;
  unsigned long owner_ = 0;  // the owner's X window while it is shown, else 0
  int stop_[2] = {-1, -1};   // a pipe: closing its write end stops Follow
  std::thread thread_;
};

}  // namespace x11
