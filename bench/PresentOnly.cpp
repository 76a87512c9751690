// Present-only loops: the program's window and a presentation path with nothing drawn.
//
//   present_only          SDL's put-and-wait: a white fill copied into SDL's window framebuffer
//                         and presented (SDL_UpdateWindowSurface puts it and waits for the X
//                         server at every frame)
//   present_only --ring   the limit of the queued path: a ring of three MIT-SHM images in the
//                         window's own format, each filled white in place, put into the window
//                         with a completion event and filled again only once that event came:
//                         no drawing into other memory, no copy, no Direct3D calls
//
// Their frame rates are what the program's rate is measured against on the same display. The
// rate goes into the window title every 100 ms in the program's own format, so one reader serves
// all. The ring follows the window's size, so that it measures the limit at any size.
#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "BaselineFrame.h"
#include "platform/pixels/Fill.h"

namespace {

// Three MIT-SHM images on a connection of its own, as the runtime's queued path has them.
class RingFrame {
 public:
  explicit RingFrame(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    window_ = static_cast<xcb_window_t>(info.info.x11.window);
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (!shm || !shm->present) return;
    completion_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    depth_ = geometry ? geometry->depth : 0;
    std::free(geometry);
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_)); f.rem;
         xcb_format_next(&f))
      if (f.data->depth == depth_) bytesPerPixel_ = f.data->bits_per_pixel / 8;
    if (bytesPerPixel_ != 2 && bytesPerPixel_ != 4) return;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    valid_ = Resize(bench::kAreaSize, bench::kAreaSize);
  }
  ~RingFrame() {
    for (Image& image : images_) Free(image);
    xcb_disconnect(connection_);
  }
  RingFrame(const RingFrame&) = delete;
  RingFrame& operator=(const RingFrame&) = delete;

  bool valid() const { return valid_; }

  bool Draw(SDL_Window* window) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window, &width, &height);
    if ((width != width_ || height != height_) && !Resize(width, height)) return false;
    Image& image = images_[current_];
    if (!WaitFor(image)) return false;
    // White at any depth: every bit set, the unused ones included.
    const std::size_t pixels = std::size_t(pitch_) * std::size_t(height_);
    if (bytesPerPixel_ == 2)
      pixels::FillPixels(static_cast<std::uint16_t*>(image.pixels), pixels, 0xFFFF);
    else
      pixels::FillPixels(static_cast<std::uint32_t*>(image.pixels), pixels, 0xFFFFFFFF);
    xcb_shm_put_image(connection_, window_, gc_, static_cast<std::uint16_t>(pitch_),
                      static_cast<std::uint16_t>(height_), 0, 0, static_cast<std::uint16_t>(width_),
                      static_cast<std::uint16_t>(height_), 0, 0, depth_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                      1, image.segment, 0);
    image.inFlight = true;
    current_ = (current_ + 1) % images_.size();
    return xcb_flush(connection_) > 0;
  }

 private:
  struct Image {
    void* pixels = nullptr;
    xcb_shm_seg_t segment = 0;
    bool inFlight = false;
  };

  // Until the server has said it finished reading the image.
  bool WaitFor(Image& image) {
    while (image.inFlight) {
      xcb_generic_event_t* event = xcb_wait_for_event(connection_);
      if (!event) return false;
      if ((event->response_type & 0x7F) == completion_) {
        const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
        for (Image& each : images_)
          if (each.segment == done->shmseg) each.inFlight = false;
      }
      std::free(event);
    }
    return true;
  }

  bool Resize(int width, int height) {
    for (Image& image : images_) {
      if (!WaitFor(image)) return false;
      Free(image);
    }
    width_ = width;
    height_ = height;
    pitch_ = (width * bytesPerPixel_ + 3) / 4 * 4 / bytesPerPixel_;
    const std::size_t bytes = std::size_t(pitch_) * std::size_t(height) * bytesPerPixel_;
    for (Image& image : images_) {
      const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (id < 0) return false;
      image.pixels = shmat(id, nullptr, 0);
      image.segment = xcb_generate_id(connection_);
      xcb_generic_error_t* error = xcb_request_check(
          connection_,
          xcb_shm_attach_checked(connection_, image.segment, static_cast<std::uint32_t>(id), 1));
      shmctl(id, IPC_RMID, nullptr);
      if (error || image.pixels == reinterpret_cast<void*>(-1)) {
        std::free(error);
        if (image.pixels != reinterpret_cast<void*>(-1)) shmdt(image.pixels);
        image = Image{};
        return false;
      }
    }
    return true;
  }

  void Free(Image& image) {
    if (!image.pixels) return;
    xcb_shm_detach(connection_, image.segment);
    shmdt(image.pixels);
    image = Image{};
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t completion_ = 0;
  std::uint8_t depth_ = 0;
  int bytesPerPixel_ = 0;
  int width_ = 0, height_ = 0, pitch_ = 0;
  std::array<Image, 3> images_{};
  std::size_t current_ = 0;
  bool valid_ = false;
};

template <class Frame>
int Run(SDL_Window* window);

}  // namespace

int main(int argc, char** argv) {
  const bool ring = argc == 2 && std::string_view(argv[1]) == "--ring";
  if (argc > 2 || (argc == 2 && !ring)) {
    std::fprintf(stderr, "usage: present_only [--ring]\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "present_only: %s\n", SDL_GetError());
    return 1;
  }
  // The program's window: created hidden and resizable, shown once set up.
  SDL_Window* window = SDL_CreateWindow("present_only", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, bench::kAreaSize, bench::kAreaSize,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) {
    std::fprintf(stderr, "present_only: cannot create the window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  const int status = ring ? Run<RingFrame>(window) : Run<bench::BaselineFrame>(window);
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
      std::fprintf(
          stderr, "present_only: no %s here\n",
          std::is_same_v<Frame, RingFrame> ? "ring of MIT-SHM images" : "window framebuffer");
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
