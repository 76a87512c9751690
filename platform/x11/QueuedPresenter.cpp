// The queued path on X11: a ring of MIT-SHM images at the back buffer's size, on the runtime's
// own connection.
//
// Present copies the frame whole into the current image (stretched into an image of the
// window's size while the drawing area differs from the frame), puts that image into the window
// with a completion event, flushes, and moves on to the next image; the program draws the next
// frame while the server copies this one. An image is written again only once the server has
// said it finished reading it, so no frame is torn, skipped or shown out of order: the server
// handles one connection's requests in order.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "QueuedPresenter.h"

namespace x11 {
namespace {

using windowsystem::Pixels;

// Images in the ring. Two already let the program and the server work at once; a third leaves
// room for one late completion without stalling the next frame. Measured with 2, 3 and 4, the
// rates did not differ beyond the noise of a shared machine.
constexpr std::size_t kImages = 3;

struct Image {
  std::uint32_t* pixels = nullptr;  // attached here; null while the image has no segment
  xcb_shm_seg_t segment = 0;
  int width = 0;
  int height = 0;
  int inFlight = 0;      // puts whose completion has not arrived
  unsigned lastPut = 0;  // the request number of the latest put, to match an error to it
};

class QueuedPresenter final : public windowsystem::Presenter, Listener {
 public:
  QueuedPresenter(Connection& connection, SDL_Window* sdlWindow, xcb_window_t window, int width,
                  int height)
      : owner_(connection),
        connection_(connection.get()),
        sdlWindow_(sdlWindow),
        window_(window),
        width_(width),
        height_(height) {
    owner_.Listen(this);
  }

  ~QueuedPresenter() override {
    // The server may still be reading images: wait for it, then detach and free them.
    for (Image& image : images_) {
      WaitFor(image);
      Free(image);
    }
    if (gc_ && !Lost()) xcb_free_gc(connection_, gc_);
    if (!Lost()) xcb_flush(connection_);
    owner_.Unlisten(this);
  }

  QueuedPresenter(const QueuedPresenter&) = delete;
  QueuedPresenter& operator=(const QueuedPresenter&) = delete;

  // False when the window's visual or the server cannot take the ring.
  bool Start();

  bool Present(const Pixels& frame, SDL_Window* window) override;
  bool Queued() const override { return true; }

 private:
  bool Lost() const { return lost_ || xcb_connection_has_error(connection_); }
  // Waits until the server has finished reading `image`; false once the connection is lost.
  bool WaitFor(Image& image);
  void Handle(const xcb_generic_event_t* event) override;
  // Shows a frame in a window other than the presenter's, through SDL.
  static bool PresentElsewhere(const Pixels& frame, SDL_Window* window);
  // The image idle and with this size, made anew if it has another; false when it cannot be.
  bool Prepare(Image& image, int width, int height);
  bool Allocate(Image& image, int width, int height);
  void Free(Image& image);
  Pixels ImagePixels(const Image& image) const {
    return {image.pixels, image.width, image.height, image.width};
  }

  Connection& owner_;
  xcb_connection_t* connection_;
  SDL_Window* sdlWindow_;
  xcb_window_t window_;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t depth_ = 0;
  std::uint8_t completionEvent_ = 0;
  int width_;
  int height_;
  bool lost_ = false;

  std::array<Image, kImages> images_{};
  std::size_t current_ = 0;
  std::vector<int> columns_;
};

bool QueuedPresenter::Start() {
  if (xcb_connection_has_error(connection_)) return false;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
  if (!shm || !shm->present) return false;
  completionEvent_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);

  // The window's visual must hold X8R8G8B8 words as they are in memory: 32 bits a pixel in the
  // client's byte order, red, green and blue in 8 bits each (a 30-bit or 16-bit one cannot).
  // SDL may give its window a direct-colour visual; it loads that colormap with identity ramps,
  // and its own path puts the very same words into it.
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window_), nullptr);
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
  const xcb_visualid_t visual = attributes ? attributes->visual : 0;
  depth_ = geometry ? geometry->depth : 0;
  std::free(attributes);
  std::free(geometry);
  if (depth_ != 24 && depth_ != 32) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool formatFits = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth_) formatFits = f.data->bits_per_pixel == 32;
  bool visualFits = false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual && d.data->depth == depth_)
          visualFits = (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                        v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                       v.data->red_mask == 0xFF0000 && v.data->green_mask == 0x00FF00 &&
                       v.data->blue_mask == 0x0000FF;
  if (!formatFits || !visualFits) return false;

  gc_ = xcb_generate_id(connection_);
  const std::uint32_t noExposures = 0;
  if (xcb_generic_error_t* error = xcb_request_check(
          connection_, xcb_create_gc_checked(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES,
                                             &noExposures))) {
    std::free(error);
    gc_ = 0;
    return false;
  }
  // Every image up front: a server that refuses segments (a remote one) is found out here,
  // while SDL's path can still take over.
  for (Image& image : images_)
    if (!Allocate(image, width_, height_)) return false;
  return true;
}

bool QueuedPresenter::Allocate(Image& image, int width, int height) {
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
  // Private to this user, so no other local user can read or write the frames.
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  // Waiting for the reply makes sure the server has attached before the removal below.
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment, static_cast<std::uint32_t>(id),
                                          /*read_only=*/1));
  // Marked for removal at once: the segment goes when the last attachment does, even if this
  // process is killed.
  shmctl(id, IPC_RMID, nullptr);
  if (error || xcb_connection_has_error(connection_)) {
    std::free(error);
    shmdt(address);
    return false;
  }
  image.pixels = static_cast<std::uint32_t*>(address);
  image.segment = segment;
  image.width = width;
  image.height = height;
  image.inFlight = 0;
  return true;
}

void QueuedPresenter::Free(Image& image) {
  if (!image.pixels) return;
  if (!Lost()) xcb_shm_detach(connection_, image.segment);
  shmdt(image.pixels);
  image = Image{};
}

void QueuedPresenter::Handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == completionEvent_) {
    const auto* completion = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
    for (Image& image : images_)
      if (image.pixels && image.segment == completion->shmseg && image.inFlight > 0) {
        --image.inFlight;
        break;
      }
  } else if (type == 0) {
    // A put that failed (the window just went) sends no completion: it is over all the same.
    const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
    for (Image& image : images_)
      if (image.inFlight > 0 && image.lastPut == error->full_sequence) {
        image.inFlight = 0;
        break;
      }
  }
}

bool QueuedPresenter::WaitFor(Image& image) {
  while (image.inFlight > 0) {
    if (Lost() || !owner_.Dispatch()) break;
  }
  if (image.inFlight == 0) return true;
  // Nothing reads the images of a lost connection any more.
  lost_ = true;
  for (Image& each : images_) each.inFlight = 0;
  return false;
}

bool QueuedPresenter::Prepare(Image& image, int width, int height) {
  if (!WaitFor(image)) return false;
  if (image.pixels && image.width == width && image.height == height) return true;
  Free(image);
  return Allocate(image, width, height);
}

bool QueuedPresenter::PresentElsewhere(const Pixels& frame, SDL_Window* window) {
  SDL_Surface* wrapper = SDL_CreateRGBSurfaceWithFormatFrom(
      frame.data, frame.width, frame.height, 32, frame.pitch * 4, SDL_PIXELFORMAT_RGB888);
  if (!wrapper) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  const bool shown = surface && SDL_BlitScaled(wrapper, nullptr, surface, nullptr) == 0 &&
                     SDL_UpdateWindowSurface(window) == 0;
  SDL_FreeSurface(wrapper);
  return shown;
}

bool QueuedPresenter::Present(const Pixels& frame, SDL_Window* window) {
  if (window != sdlWindow_) return PresentElsewhere(frame, window);
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(sdlWindow_, &width, &height);
  if (Lost()) return false;
  if (width <= 0 || height <= 0) return true;  // no drawing area to show it in
  const bool sameSize = width == frame.width && height == frame.height;

  Image& image = images_[current_];
  if (!Prepare(image, width, height)) return false;
  if (sameSize && frame.pitch == frame.width)
    std::memcpy(image.pixels, frame.data, std::size_t(width) * std::size_t(height) * 4);
  else
    windowsystem::StretchPixels(frame, ImagePixels(image), columns_);

  const xcb_void_cookie_t put = xcb_shm_put_image(
      connection_, window_, gc_, static_cast<std::uint16_t>(image.width),
      static_cast<std::uint16_t>(image.height), 0, 0, static_cast<std::uint16_t>(image.width),
      static_cast<std::uint16_t>(image.height), 0, 0, depth_, XCB_IMAGE_FORMAT_Z_PIXMAP,
      /*send_event=*/1, image.segment, 0);
  image.lastPut = put.sequence;
  ++image.inFlight;
  if (xcb_flush(connection_) <= 0 || Lost()) {
    lost_ = true;
    return false;
  }
  current_ = (current_ + 1) % kImages;
  return true;
}

}  // namespace

std::unique_ptr<windowsystem::Presenter> CreateQueuedPresenter(Connection& connection,
                                                               SDL_Window* window,
                                                               unsigned long xwindow, int width,
                                                               int height) {
  // X11 requests carry 16-bit sizes.
  if (width > 32767 || height > 32767) return nullptr;
  auto presenter = std::make_unique<QueuedPresenter>(
      connection, window, static_cast<xcb_window_t>(xwindow), width, height);
  if (!presenter->Start()) return nullptr;
  return presenter;
}

}  // namespace x11
