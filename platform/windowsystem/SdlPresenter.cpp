// Frames through SDL's window framebuffer: each frame is copied into the window surface (or
// stretched and converted into it with SDL_BlitScaled) and shown with SDL_UpdateWindowSurface,
// which puts it on the screen and waits for it there. It offers no image to draw into: the
// device draws into its own back buffer.
#include <SDL.h>

#include <cstring>
#include <new>

#include "WindowSystem.h"

namespace windowsystem {
namespace {

Uint32 SdlFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::R5G6B5:
      return SDL_PIXELFORMAT_RGB565;
    case PixelFormat::X1R5G5B5:
      return SDL_PIXELFORMAT_RGB555;
    case PixelFormat::X2R10G10B10:
      return SDL_PIXELFORMAT_ARGB2101010;
    case PixelFormat::X8R8G8B8:
      break;
  }
  return SDL_PIXELFORMAT_RGB888;
}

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
  const Uint32 format = SdlFormatOf(frame.format);
  if (wrapper_ && wrapper_->pixels == frame.data && wrapper_->w == frame.width &&
      wrapper_->h == frame.height && wrapper_->pitch == static_cast<int>(frame.PitchBytes()) &&
      wrapper_->format->format == format)
    return wrapper_;
  SDL_FreeSurface(wrapper_);
  wrapper_ = SDL_CreateRGBSurfaceWithFormatFrom(frame.data, frame.width, frame.height,
                                                BytesPerPixel(frame.format) * 8,
                                                static_cast<int>(frame.PitchBytes()), format);
  return wrapper_;
}

bool SdlPresenter::Present(const Pixels& frame, SDL_Window* window) {
  // Taken again every frame: a resize invalidates the previous surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return false;
  if (surface->w == frame.width && surface->h == frame.height &&
      surface->format->format == SdlFormatOf(frame.format) && !SDL_MUSTLOCK(surface)) {
    // The common case: one copy into the window's framebuffer, or one per row.
    const std::size_t rowBytes = frame.RowBytes();
    auto* target = static_cast<std::uint8_t*>(surface->pixels);
    if (static_cast<std::size_t>(surface->pitch) == rowBytes && frame.pitch == frame.width) {
      std::memcpy(target, frame.data, rowBytes * static_cast<std::size_t>(frame.height));
    } else {
      for (int y = 0; y < frame.height; ++y)
        std::memcpy(target + static_cast<std::size_t>(y) * surface->pitch, frame.Row(y), rowBytes);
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
