// Frames through SDL's window framebuffer: each frame is copied into the window surface,
// stretched and converted where it must be, and shown with SDL_UpdateWindowSurface, which puts
// it on the screen and waits for it there. It offers no image to draw into: the device draws
// into its own back buffer.
#include <SDL.h>

#include <cstring>
#include <new>
#include <optional>

#include "../../pixels/Copy.h"
#include "../../pixels/SdlFormats.h"
#include "../WindowSystem.h"

namespace windowsystem {
namespace {

class SdlSwapChain final : public SwapChain {
 public:
  explicit SdlSwapChain(SDL_Window* window) : window_(window) {}
  ~SdlSwapChain() override { SDL_FreeSurface(wrapper_); }

  bool Present(const Pixels* own, const pixels::FrameShape& shape) override;
  bool Queued() const override { return false; }

 private:
  // A surface over the frame's pixels, for the stretching and converting blit.
  SDL_Surface* WrapperOf(const Pixels& frame);

  SDL_Window* window_;
  SDL_Surface* wrapper_ = nullptr;
  pixels::CopyScratch scratch_;
};

SDL_Surface* SdlSwapChain::WrapperOf(const Pixels& frame) {
  const Uint32 format = pixels::SdlFormatOf(frame.format);
  if (wrapper_ && wrapper_->pixels == frame.data && wrapper_->w == frame.width &&
      wrapper_->h == frame.height && wrapper_->pitch == static_cast<int>(frame.PitchBytes()) &&
      wrapper_->format->format == format)
    return wrapper_;
  SDL_FreeSurface(wrapper_);
  wrapper_ = SDL_CreateRGBSurfaceWithFormatFrom(frame.data, frame.width, frame.height,
                                                pixels::BytesPerPixel(frame.format) * 8,
                                                static_cast<int>(frame.PitchBytes()), format);
  return wrapper_;
}

bool SdlSwapChain::Present(const Pixels* own, const pixels::FrameShape&) {
  // SDL puts the whole surface every frame.
  if (!own) return true;  // nothing was acquired, so nothing was drawn for it
  const Pixels& frame = *own;
  // Taken again every frame: a resize invalidates the previous surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return false;
  const std::optional<PixelFormat> format = pixels::PixelFormatOfSdl(surface->format->format);
  if (format && !SDL_MUSTLOCK(surface) && surface->pitch % pixels::BytesPerPixel(*format) == 0) {
    // One of our formats: copied, stretched and converted by the rules every path follows.
    const Pixels shown{surface->pixels, surface->w, surface->h,
                       surface->pitch / pixels::BytesPerPixel(*format), *format};
    pixels::CopyPixels(frame, shown, scratch_);
  } else {
    SDL_Surface* wrapper = WrapperOf(frame);
    if (!wrapper || SDL_BlitScaled(wrapper, nullptr, surface, nullptr) != 0) return false;
  }
  return SDL_UpdateWindowSurface(window_) == 0;
}

}  // namespace

std::unique_ptr<SwapChain> CreateSdlSwapChain(SDL_Window* window, bool native) {
  // SDL reads the hint once, at the first window surface it makes. Its own framebuffer is the
  // fast one; a surface backed by an accelerated renderer is several times slower where that
  // renderer draws in software, so it is asked for only where SDL has no framebuffer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, native ? "0" : "1");
  return std::make_unique<SdlSwapChain>(window);
}

}  // namespace windowsystem
