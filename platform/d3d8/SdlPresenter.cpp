// The path that serves every display: the back buffer copied into SDL's window framebuffer at
// each Present (ShowPixels), which puts it on the screen and waits for it there.
#include <cstdlib>
#include <cstring>
#include <new>

#include "Framebuffer.h"
#include "Presenter.h"

namespace d3d8 {
namespace {

class SdlPresenter final : public Presenter {
 public:
  explicit SdlPresenter(const Pixels& backBuffer) : backBuffer_(backBuffer) {
    wrapper_ =
        SDL_CreateRGBSurfaceWithFormatFrom(backBuffer.data, backBuffer.width, backBuffer.height, 32,
                                           backBuffer.pitch * 4, SDL_PIXELFORMAT_RGB888);
    if (!wrapper_) throw std::bad_alloc();
  }
  ~SdlPresenter() override { SDL_FreeSurface(wrapper_); }
  SdlPresenter(const SdlPresenter&) = delete;
  SdlPresenter& operator=(const SdlPresenter&) = delete;

  HRESULT Present(SDL_Window* window) override {
    return ShowPixels(window, backBuffer_.data, backBuffer_.width, backBuffer_.height, wrapper_)
               ? D3D_OK
               : D3DERR_DEVICELOST;
  }

  bool Queued() const override { return false; }

 private:
  Pixels backBuffer_;
  SDL_Surface* wrapper_ = nullptr;  // over the back buffer, for the stretching and converting blit
};

}  // namespace

std::unique_ptr<Presenter> CreateSdlPresenter(const Pixels& backBuffer) {
  return std::make_unique<SdlPresenter>(backBuffer);
}

bool SdlPresentationForced() {
  const char* value = std::getenv("D3D8_PRESENT");
  return value && std::strcmp(value, "sdl") == 0;
}

}  // namespace d3d8
