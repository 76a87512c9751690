// Frames through SDL's window framebuffer: each frame is copied into the window surface (or
// stretched and converted into it with SDL_BlitScaled) and shown with SDL_UpdateWindowSurface,
// which puts it on the screen and waits for it there.
#include <SDL.h>

#include <cstring>
#include <new>

#include "WindowSystem.h"

namespace windowsystem {
namespace {

class SdlPresenter final : public Presenter {
 public:
  ~SdlPresenter() override { SDL_FreeSurface(wrapper_); }

  bool Present(const Pixels& frame, SDL_Window* window) override;
  bool Queued() const override { return false; }

 private:
  // A surface over the frame's pixels, for the stretching and converting blit.
  SDL_Surface* WrapperOf(const Pixels& frame);

  SDL_Surface* wrapper_ = nullptr;
};

SDL_Surface* SdlPresenter::WrapperOf(const Pixels& frame) {
  if (wrapper_ && wrapper_->pixels == frame.data && wrapper_->w == frame.width &&
      wrapper_->h == frame.height && wrapper_->pitch == frame.pitch * 4)
    return wrapper_;
  SDL_FreeSurface(wrapper_);
  wrapper_ = SDL_CreateRGBSurfaceWithFormatFrom(frame.data, frame.width, frame.height, 32,
                                                frame.pitch * 4, SDL_PIXELFORMAT_RGB888);
  return wrapper_;
}

bool SdlPresenter::Present(const Pixels& frame, SDL_Window* window) {
  // Taken again every frame: a resize invalidates the previous surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  if (surface->w == frame.width && surface->h == frame.height &&
      surface->format->format == SDL_PIXELFORMAT_RGB888 && !SDL_MUSTLOCK(surface)) {
    // The common case: one copy into the window's framebuffer, or one per row.
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
    auto* target = static_cast<std::uint8_t*>(surface->pixels);
    if (static_cast<std::size_t>(surface->pitch) == rowBytes && frame.pitch == frame.width) {
      std::memcpy(target, frame.data, rowBytes * static_cast<std::size_t>(frame.height));
    } else {
      for (int y = 0; y < frame.height; ++y)
        std::memcpy(target + static_cast<std::size_t>(y) * surface->pitch,
                    frame.data + static_cast<std::size_t>(y) * frame.pitch, rowBytes);
    }
  } else {
    SDL_Surface* wrapper = WrapperOf(frame);
    if (!wrapper || SDL_BlitScaled(wrapper, nullptr, surface, nullptr) != 0) return false;
  }
  return SDL_UpdateWindowSurface(window) == 0;
}

}  // namespace

std::unique_ptr<Presenter> CreateSdlPresenter(bool native) {
  // SDL reads the hint once, at the first window surface it makes. Its own framebuffer is the
  // fast one; a surface backed by an accelerated renderer is several times slower where that
  // renderer draws in software, so it is asked for only where SDL has no framebuffer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, native ? "0" : "1");
  return std::make_unique<SdlPresenter>();
}

}  // namespace windowsystem
