// Inside the runtime: how Present shows a device's back buffer (private memory the device draws
// into). The path is chosen once, when the device is created:
// - on X11 with MIT-SHM and a 24- or 32-bit true-colour window, a ring of shared-memory images
//   on a connection of the runtime's own, each filled in turn with a copy of the back buffer and
//   shown while the next frame is drawn (QueuedPresenter.cpp);
// - everywhere else, the back buffer copied into SDL's window framebuffer each frame
//   (SdlPresenter.cpp).
// Setting the environment variable D3D8_PRESENT to "sdl" chooses the second path everywhere,
// for tests and measurements.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../../render/Direct3D8.h"

namespace d3d8 {

// A frame's pixels, X8R8G8B8 words; `pitch` is in pixels.
struct Pixels {
  std::uint32_t* data = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

class Presenter {
 public:
  virtual ~Presenter() = default;

  // Shows the back buffer the presenter was made for over the whole drawing area of `window`,
  // stretched where the sizes differ.
  // D3D_OK, or D3DERR_DEVICELOST when the display or the window's framebuffer is gone.
  virtual HRESULT Present(SDL_Window* window) = 0;
  // True for the ring of shared-memory images.
  virtual bool Queued() const = 0;
};

// The back buffer in private memory, shown through SDL's window framebuffer. Throws
// std::bad_alloc.
std::unique_ptr<Presenter> CreateSdlPresenter(const Pixels& backBuffer);

// The ring of shared-memory images for `window`, or null where it cannot serve (not X11, no
// MIT-SHM, a visual of another layout, segments refused).
std::unique_ptr<Presenter> CreateQueuedPresenter(SDL_Window* window, const Pixels& backBuffer);

// True when D3D8_PRESENT asks for SDL's path.
bool SdlPresentationForced();

// Nearest-neighbour stretch of a whole source over a whole destination, picking the same source
// pixel for each destination pixel as SDL_BlitScaled does. Each source row is scaled once and
// copied for its repeats; `columns` is scratch space kept between calls.
void StretchPixels(const Pixels& source, const Pixels& destination, std::vector<int>& columns);

}  // namespace d3d8
