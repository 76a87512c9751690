// The path that serves every display: a private back buffer, copied into SDL's native window
// framebuffer at each Present (ShowPixels), which puts it on the screen and waits for it there.
#include <cstdlib>
#include <cstring>
#include <new>

#include "Framebuffer.h"
#include "Presenter.h"

namespace d3d8 {
namespace {

class SdlPresenter final : public Presenter {
 public:
  SdlPresenter(int width, int height)
      : width_(width), height_(height), pixels_(std::size_t(width) * std::size_t(height)) {
    wrapper_ = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), width, height, 32, width * 4,
                                                  SDL_PIXELFORMAT_RGB888);
    if (!wrapper_) throw std::bad_alloc();
  }
  ~SdlPresenter() override { SDL_FreeSurface(wrapper_); }
  SdlPresenter(const SdlPresenter&) = delete;
  SdlPresenter& operator=(const SdlPresenter&) = delete;

  Pixels Target() override { return {pixels_.data(), width_, height_, width_}; }

  HRESULT Present(SDL_Window* window) override {
    return ShowPixels(window, pixels_.data(), width_, height_, wrapper_) ? D3D_OK
                                                                         : D3DERR_DEVICELOST;
  }

  bool Queued() const override { return false; }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
  SDL_Surface* wrapper_ = nullptr;  // over pixels_, for the stretching and converting blit
};

}  // namespace

std::unique_ptr<Presenter> CreateSdlPresenter(int width, int height) {
  return std::make_unique<SdlPresenter>(width, height);
}

bool SdlPresentationForced() {
  const char* value = std::getenv("D3D8_PRESENT");
  return value && std::strcmp(value, "sdl") == 0;
}

}  // namespace d3d8
