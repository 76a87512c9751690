// The path frames take into an X window, on the runtime's own connection.
//
// Where the server can attach this process's shared memory (MIT-SHM: memfds passed over the
// connection, or SysV segments proved to be this process's; ShmSegment.h), frames go through a
// ring of MIT-SHM images in the window's own pixel format. While the window's drawing area has
// the back buffer's size, the device draws each frame straight into the current image (Acquire);
// otherwise Present copies the device's back buffer into an image of the drawing area's size,
// stretched and converted, over what may differ from the frame that image held (pixels::Changed
// of the two frames' shapes). Present puts the image into the window with a completion event,
// flushes, and moves on to the next image: the program draws the next frame while the server
// copies this one. An image is written again only once the server has said it finished reading
// it, so no frame is torn, skipped or shown out of order: the server handles one connection's
// requests in order, so a completion (or an error) also says that every request before it is
// done. Only some puts ask for a completion (RingImagesFor in QueuedSwapChain.h), which is enough
// to hear of each image before its turn comes round again, with fewer events to read; for the
// last puts, where none came after them, a round trip tells.
//
// Every Present puts, and puts only what may differ from the frame last put into the window: the
// whole frame where nothing is known of what the window holds (the first frame; after an expose,
// a resize or a map, which the swap chain hears of from SDL's window events as the program's
// message loop pumps them, and on its own connection whenever a wait reads it; a drawing area of
// another size than the last frame's), else the pixels the two frames' shapes may differ in
// (one pixel where they differ in none). A frame left out never counts as put. On an expose or a
// map the last frame is put again at once, whole, from the image that holds it, as SDL's pump
// tells of it: the window shows its picture again before the program's next frame, and also
// while the program draws none (paused).
//
// No wait on the server is without an end (Connection.h): where the server has not answered in
// time, frames are left out until it answers again, and the window's RuntimeFacts say so, for
// the program's half to decide what that means. The frame after such a pause goes whole.
//
// Where no shared memory can be had, frames go into the window with core PutImage requests from
// the device's back buffer (CorePuts.h), the band of rows that holds what may differ: for good
// when the server cannot attach this process's memory (a remote server, one in another IPC
// namespace without descriptors, one without MIT-SHM), and for the sizes that memory or the
// system's limits refuse, trying shared memory again for any smaller size. Drawing never stops
// for want of shared memory.
#include "QueuedSwapChain.h"

#include <xcb/shm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include <SDL.h>

#include "../../windowsystem/RuntimeFacts.h"
#include "CorePuts.h"
#include "ShmSegment.h"

namespace x11 {
namespace {

using pixels::Pixels;
using pixels::Rect;

using SentFrame = pixels::CopiedFrame;
using pixels::ChangedSince;

// What a put sends: at least one pixel, so that every frame is put.
Rect Sendable(const Rect& changed) { return changed.Empty() ? Rect{0, 0, 1, 1} : changed; }

struct Image {
  void* pixels = nullptr;  // attached here; null while the image has no segment
  std::uint64_t id = 0;    // SwapImage::id
  // The frame it holds whole; nothing while that is not known (made anew, drawn into by the
  // device since).
  std::optional<SentFrame> holds;
  xcb_shm_seg_t segment = 0;
  int width = 0;
  int height = 0;
  int pitch = 0;              // in pixels, rows padded as the server pads them
  bool inFlight = false;      // put, and not known to be read since
  std::uint32_t lastPut = 0;  // the request number of the latest put
};

// Whether request number a comes after b, the numbers wrapping round.
bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

class QueuedSwapChain final : public windowsystem::SwapChain, Listener {
 public:
  QueuedSwapChain(Connection& connection, SDL_Window* sdlWindow, xcb_window_t window,
                  const WindowFormat& format, int width, int height)
      : owner_(connection),
        connection_(connection.get()),
        sdlWindow_(sdlWindow),
        window_(window),
        format_(format),
        width_(width),
        height_(height),
        windowId_(SDL_GetWindowID(sdlWindow)) {
    owner_.Listen(this);
    SDL_AddEventWatch(&QueuedSwapChain::Watch, this);
  }

  ~QueuedSwapChain() override {
    SDL_DelEventWatch(&QueuedSwapChain::Watch, this);
    // The server may still be reading images: wait for it, then detach and free them.
    ReleaseImages();
    core_.reset();
    if (gc_ && !Lost()) xcb_free_gc(connection_, gc_);
    if (!Lost() && !owner_.Stalled()) owner_.Flush();
    owner_.Unlisten(this);
  }

  QueuedSwapChain(const QueuedSwapChain&) = delete;
  QueuedSwapChain& operator=(const QueuedSwapChain&) = delete;

  // False when the connection cannot serve the window.
  bool Start();

  windowsystem::SwapImage Acquire() override;
  bool Holds(std::uint64_t id) const override;
  bool Present(const Pixels* own, const pixels::FrameShape& shape) override;
  bool Queued() const override { return true; }

 private:
  bool Lost() const { return lost_ || owner_.Lost(); }
  void DrawingAreaSize(int& width, int& height) const {
    width = height = 0;
    SDL_GetWindowSizeInPixels(sdlWindow_, &width, &height);
  }
  // Waits until the server has finished reading `image`; false once the connection is lost, and
  // where the wait ended first (gaveUp_). Reads the connection only while no event already read
  // says so.
  bool WaitFor(Image& image);
  // True while the server does not answer: the frame is left out, and the window's facts tell of
  // it once for each pause. The first frame after the pause goes whole.
  bool Unanswered();
  void Handle(const xcb_generic_event_t* event) override;
  // SDL's events for the window as SDL's pump takes them: an expose, a map or a resize leaves
  // what the window holds unknown.
  static int Watch(void* self, SDL_Event* event);
  // Every request up to number `last` is done: the images it put are idle.
  void Handled(std::uint32_t last);
  // The current image, idle and with this size in shared memory, made anew if it has another;
  // null where no segment of this size can be had. A size that wants a ring of another length
  // makes the whole ring anew.
  Image* PrepareShared(int width, int height);
  std::size_t BytesOf(int width, int height) const {
    return Pixels{nullptr, width, height, format_.PitchOf(width), format_.pixels}.PitchBytes() *
           std::size_t(height);
  }
  bool Allocate(Image& image, int width, int height);
  void Free(Image& image);
  // Every image waited for and freed: none stays attached while frames go without them.
  void ReleaseImages();
  // Puts what of `frame`, which `image` holds whole, may differ from the window's last frame,
  // and moves on to the next image.
  bool Put(Image& image, const SentFrame& frame);
  // Puts `r` of `image`, with a completion where the ring needs one.
  bool PutRect(Image& image, const Rect& r);
  // Between frames, the last frame put into the window put again whole, where an image of the
  // drawing area's size still holds it: the window's pixels were lost or never there. False
  // where it was not, and the window's pixels are not known.
  bool PutAgain();
  // Present, once the events that have arrived are handled.
  bool Send(const Pixels* own, const pixels::FrameShape& shape);
  // `own` copied over what of `frame` may differ from what `image` holds.
  void CopyInto(Image& image, const Pixels& own, const SentFrame& frame);
  windowsystem::SwapImage SwapImageOf(const Image& image) const {
    return {{image.pixels, image.width, image.height, image.pitch, format_.pixels}, image.id};
  }

  Connection& owner_;
  xcb_connection_t* connection_;
  SDL_Window* sdlWindow_;
  xcb_window_t window_;
  WindowFormat format_;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t completionEvent_ = 0;
  bool shared_ = false;  // the server can attach this process's segments
  ShmKind shmKind_ = ShmKind::kNone;
  // Segments of this many bytes or more could not be made.
  std::size_t refusedBytes_ = std::numeric_limits<std::size_t>::max();
  int width_;
  int height_;
  std::uint32_t windowId_;                // SDL's
  SDL_threadID thread_ = SDL_ThreadID();  // the one that presents
  // Set by Watch: what the window holds is not known since.
  std::atomic<bool> windowChanged_{false};
  bool lost_ = false;
  bool gaveUp_ = false;   // a wait of this frame ended before the server answered
  bool leftOut_ = false;  // frames are being left out until the server answers

  std::array<Image, kMostRingImages> images_{};
  std::size_t ringImages_ = 3;  // in use: the first this many
  std::size_t current_ = 0;
  // The latest put that asked for a completion, if any did, and the puts since.
  std::uint32_t lastAsked_ = 0;
  bool anyAsked_ = false;
  std::size_t putsSinceAsked_ = kMostRingImages;  // so that the first put asks
  std::uint64_t lastId_ = 0;
  // The frame last put into the window; nothing while what the window holds is not known.
  std::optional<SentFrame> windowHolds_;
  // The image that frame was put from, while one was.
  std::optional<std::size_t> shownImage_;
  bool read_ = false;  // the connection read since the last Present
  // The frame under way: begun by Acquire, with the drawing area's size it read, and whether it
  // gave the current image.
  bool begun_ = false;
  bool acquired_ = false;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  std::unique_ptr<CorePuts> core_;
  pixels::CopyScratch scratch_;
};

bool QueuedSwapChain::Start() {
  if (owner_.Lost()) return false;
  gc_ = xcb_generate_id(connection_);
  const std::uint32_t noExposures = 0;
  xcb_generic_error_t* error = nullptr;
  // A server that does not answer in time is taken to have made it, as it does unless the window
  // has gone.
  owner_.Check(
      xcb_create_gc_checked(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures),
      &error);
  if (error) {
    std::free(error);
    gc_ = 0;
    return false;
  }
  // Events a client asks for are its own: these come to this connection alone. The mask stays
  // when the swap chain goes, as another one for the window on this connection needs it too.
  const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, window_, XCB_CW_EVENT_MASK, &events);
  core_ = std::make_unique<CorePuts>(owner_, window_, gc_, format_);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
  shmKind_ = ShmKindOf(owner_);
  shared_ = shmKind_ != ShmKind::kNone;
  if (shared_) completionEvent_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
  // Every image up front, so that a server that cannot attach segments is found out at once.
  ringImages_ = RingImagesFor(BytesOf(width_, height_));
  for (std::size_t i = 0; i < ringImages_; ++i)
    if (!Allocate(images_[i], width_, height_)) {
      ReleaseImages();
      break;
    }
  return !owner_.Lost();
}

bool QueuedSwapChain::Allocate(Image& image, int width, int height) {
  if (!shared_) return false;
  const std::size_t bytes = BytesOf(width, height);
  if (bytes >= refusedBytes_) return false;
  ShmSegment made;
  switch (MakeShmSegment(owner_, shmKind_, bytes, {window_, gc_, format_}, made)) {
    case ShmMade::kMade:
      break;
    case ShmMade::kRefused:
      refusedBytes_ = bytes;
      return false;
    case ShmMade::kUnusable:
      shared_ = false;
      return false;
    case ShmMade::kLate:
      gaveUp_ = true;
      return false;
  }
  image.pixels = made.pixels;
  image.id = ++lastId_;
  image.segment = made.segment;
  image.width = width;
  image.height = height;
  image.pitch = format_.PitchOf(width);
  image.inFlight = false;
  return true;
}

void QueuedSwapChain::Free(Image& image) {
  if (!image.pixels) return;
  FreeShmSegment(owner_, shmKind_, BytesOf(image.width, image.height),
                 {image.pixels, image.segment});
  image = Image{};
}

void QueuedSwapChain::ReleaseImages() {
  // A server that does not answer reads the images it attached from its own mapping.
  for (Image& image : images_) {
    if (!image.pixels) continue;
    if (!owner_.Stalled()) WaitFor(image);
    Free(image);
  }
}

bool QueuedSwapChain::Unanswered() {
  if (!owner_.Stalled()) {
    if (std::exchange(leftOut_, false)) windowHolds_.reset();
    return false;
  }
  if (!std::exchange(leftOut_, true))
    if (windowsystem::RuntimeFacts* facts = windowsystem::RuntimeFactsOf(sdlWindow_))
      ++facts->unanswered;
  return true;
}

void QueuedSwapChain::Handled(std::uint32_t last) {
  for (Image& image : images_)
    if (image.inFlight && !After(image.lastPut, last)) image.inFlight = false;
}

void QueuedSwapChain::Handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7F;
  // A completion of any of this connection's puts, or an error (a put into a window that just
  // went sends none): the server is past that request.
  if ((shared_ && type == completionEvent_) || type == 0) Handled(event->full_sequence);
  // The window's pixels lost, resized or mapped again: what it holds is not known.
  xcb_window_t about = 0;
  if (type == XCB_EXPOSE)
    about = reinterpret_cast<const xcb_expose_event_t*>(event)->window;
  else if (type == XCB_CONFIGURE_NOTIFY)
    about = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
  else if (type == XCB_MAP_NOTIFY)
    about = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
  if (about == window_) windowHolds_.reset();
}

int QueuedSwapChain::Watch(void* self, SDL_Event* event) {
  auto& chain = *static_cast<QueuedSwapChain*>(self);
  if (event->type != SDL_WINDOWEVENT || event->window.windowID != chain.windowId_) return 0;
  switch (event->window.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
      // SDL's pump runs on the presenting thread, between frames.
      if (SDL_ThreadID() != chain.thread_ || !chain.PutAgain())
        chain.windowChanged_.store(true, std::memory_order_relaxed);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      chain.windowChanged_.store(true, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  return 0;
}

bool QueuedSwapChain::WaitFor(Image& image) {
  while (image.inFlight && !Lost()) {
    if (owner_.DispatchQueued()) continue;
    read_ = true;  // with nothing queued, both ways below read the connection
    Answer answer;
    std::uint32_t marker = 0;
    if (anyAsked_ && !After(image.lastPut, lastAsked_))
      answer = owner_.Dispatch();  // a completion is on its way
    else if ((answer = owner_.RoundTrip(&marker)) == Answer::kCame)
      Handled(marker);
    if (answer == Answer::kLost) break;
    if (answer != Answer::kCame) {
      gaveUp_ = true;
      if (answer == Answer::kLate) Unanswered();  // told at once, also when the chain goes
      return false;
    }
  }
  if (!image.inFlight) return true;
  // Nothing reads the images of a lost connection any more.
  lost_ = true;
  for (Image& each : images_) each.inFlight = false;
  return false;
}

Image* QueuedSwapChain::PrepareShared(int width, int height) {
  // An image of this size is in a ring of the length for it: the ring was made anew, if it had
  // to be, when the first image of this size was made.
  if (Image& image = images_[current_];
      image.pixels && image.width == width && image.height == height)
    return WaitFor(image) ? &image : nullptr;
  if (const std::size_t length = RingImagesFor(BytesOf(width, height)); length != ringImages_) {
    ReleaseImages();
    ringImages_ = length;
    current_ = 0;
  }
  Image& image = images_[current_];
  if (!WaitFor(image)) return nullptr;
  Free(image);
  return Allocate(image, width, height) ? &image : nullptr;
}

windowsystem::SwapImage QueuedSwapChain::Acquire() {
  if (begun_) return acquired_ ? SwapImageOf(images_[current_]) : windowsystem::SwapImage{};
  begun_ = true;
  if (Lost() || Unanswered()) return {};
  DrawingAreaSize(frameWidth_, frameHeight_);
  if (frameWidth_ != width_ || frameHeight_ != height_) return {};
  Image* image = PrepareShared(width_, height_);
  if (!image) {
    if (!gaveUp_) ReleaseImages();
    return {};
  }
  acquired_ = true;
  image->holds.reset();  // the device draws into it
  return SwapImageOf(*image);
}

bool QueuedSwapChain::Holds(std::uint64_t id) const {
  return std::any_of(images_.begin(), images_.end(),
                     [id](const Image& image) { return image.pixels && image.id == id; });
}

bool QueuedSwapChain::Put(Image& image, const SentFrame& frame) {
  if (!PutRect(image, Sendable(ChangedSince(windowHolds_, frame)))) return false;
  windowHolds_ = frame;
  shownImage_ = current_;
  current_ = (current_ + 1) % ringImages_;
  return true;
}

bool QueuedSwapChain::PutRect(Image& image, const Rect& r) {
  const bool ask = putsSinceAsked_ + 1 >= ringImages_ - 2;
  // The same rectangle of the image and of the window.
  const xcb_void_cookie_t put =
      xcb_shm_put_image(connection_, window_, gc_, static_cast<std::uint16_t>(image.pitch),
                        static_cast<std::uint16_t>(image.height), static_cast<std::uint16_t>(r.x1),
                        static_cast<std::uint16_t>(r.y1), static_cast<std::uint16_t>(r.x2 - r.x1),
                        static_cast<std::uint16_t>(r.y2 - r.y1), static_cast<std::int16_t>(r.x1),
                        static_cast<std::int16_t>(r.y1), format_.depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        /*send_event=*/ask ? 1 : 0, image.segment, 0);
  image.lastPut = put.sequence;
  image.inFlight = true;
  if (ask) {
    lastAsked_ = put.sequence;
    anyAsked_ = true;
    putsSinceAsked_ = 0;
  } else {
    ++putsSinceAsked_;
  }
  // A put is a short request, and a frame waits for the server once the ring is in flight.
  if (owner_.FlushShort() == Answer::kLost || Lost()) {
    lost_ = true;
    return false;
  }
  return true;
}

bool QueuedSwapChain::PutAgain() {
  windowHolds_.reset();
  if (begun_ || !shownImage_ || Lost() || owner_.Stalled() || leftOut_) return false;
  Image& image = images_[*shownImage_];
  int width = 0, height = 0;
  DrawingAreaSize(width, height);
  if (!image.pixels || !image.holds || image.width != width || image.height != height) return false;
  if (!PutRect(image, pixels::Whole(width, height))) return false;
  windowHolds_ = image.holds;
  return true;
}

void QueuedSwapChain::CopyInto(Image& image, const Pixels& own, const SentFrame& frame) {
  const Rect changed = ChangedSince(image.holds, frame);
  // No longer what the device drew into it; and, should the copy fail, not known.
  image.id = ++lastId_;
  image.holds.reset();
  pixels::CopyPixelRect(own, {image.pixels, image.width, image.height, image.pitch, format_.pixels},
                        changed, scratch_);
  image.holds = frame;
}

bool QueuedSwapChain::Present(const Pixels* own, const pixels::FrameShape& shape) {
  if (Lost()) return false;
  // Whatever happened to the window before the frame began is heard of: through SDL's window
  // events, which the program's message loop pumps before each frame, and on this connection
  // whenever a wait reads it. Where SDL does not post window events, the connection is read once
  // a frame, unless a wait of this frame has read it already.
  if (read_ || SDL_GetEventState(SDL_WINDOWEVENT) == SDL_ENABLE)
    owner_.DispatchQueued();
  else
    owner_.DispatchArrived();
  if (windowChanged_.exchange(false, std::memory_order_relaxed)) windowHolds_.reset();
  const bool shown = Send(own, shape);
  read_ = false;  // what this Present read came before the next frame
  return shown;
}

bool QueuedSwapChain::Send(const Pixels* own, const pixels::FrameShape& shape) {
  const bool begun = std::exchange(begun_, false);
  const bool acquired = std::exchange(acquired_, false);
  if (Lost()) return false;
  if (std::exchange(gaveUp_, false) || Unanswered()) return !Lost();  // left out
  // Drawn into the current image: shown as drawn, whatever the drawing area did meanwhile.
  if (!own) {
    if (!acquired) return true;
    Image& image = images_[current_];
    image.holds = SentFrame{shape, image.width, image.height, image.width, image.height};
    return Put(image, *image.holds);
  }
  int width = frameWidth_, height = frameHeight_;
  if (!begun) DrawingAreaSize(width, height);
  if (width <= 0 || height <= 0) return true;  // no drawing area to show it in
  const SentFrame frame{shape, own->width, own->height, width, height};

  try {
    if (Image* image = PrepareShared(width, height)) {
      CopyInto(*image, *own, frame);
      return Put(*image, frame);
    }
  } catch (const std::bad_alloc&) {
    // No memory to copy the frame with: it is left out, and the next one tried again.
    return !Lost();
  }
  if (Lost()) return false;
  if (std::exchange(gaveUp_, false)) return true;  // left out
  ReleaseImages();
  switch (core_->Put(*own, width, height, Sendable(ChangedSince(windowHolds_, frame)))) {
    case CorePuts::Outcome::Put:
      windowHolds_ = frame;
      shownImage_.reset();
      return true;
    case CorePuts::Outcome::LeftOut:
      return true;
    case CorePuts::Outcome::Lost:
      break;
  }
  lost_ = true;
  return false;
}

}  // namespace

std::unique_ptr<windowsystem::SwapChain> CreateQueuedSwapChain(Connection& connection,
                                                               SDL_Window* window,
                                                               unsigned long xwindow,
                                                               const WindowFormat& format,
                                                               int width, int height) {
  // X11 requests carry 16-bit sizes.
  if (width > 32767 || height > 32767) return nullptr;
  auto ring = std::make_unique<QueuedSwapChain>(
      connection, window, static_cast<xcb_window_t>(xwindow), format, width, height);
  if (!ring->Start()) return nullptr;
  return ring;
}

}  // namespace x11
