// The native path on Wayland: a swap chain of wl_shm buffers attached to the wl_surface of SDL's
// window, on SDL's wl_display with an event queue of the runtime's own.
//
// Every Present puts a whole frame into a buffer the compositor does not hold: while the window's
// drawing area has the back buffer's size, the device draws it straight into a buffer of the ring
// (Acquire); otherwise Present copies the device's back buffer into a buffer of the drawing area's
// size, stretched. Each buffer remembers the shape of the frame it holds and the size of that
// frame's source, so a copy rewrites only what differs between that frame and the new one
// (pixels::Changed, stretched by pixels::StretchedRect); every buffer still holds its whole frame
// exactly.
//
// The compositor paces the frames (a mailbox). Present never waits: the frame becomes the pending
// one, replacing a pending frame not committed yet, and the pending frame is committed when the
// compositor's frame callback for the last commit arrives, or at once when it has arrived already
// or nothing has been committed yet. So the program draws frames back to back, and the compositor
// gets one commit, the newest frame, for each frame it asks for. A commit damages only what
// differs from the frame committed last to the surface, and the whole buffer where that is not
// known: the first commit, and after the window was hidden, a buffer was made anew, or the sizes
// changed. A frame dropped from the mailbox or left out never counts as committed.
//
// A buffer is written only while the compositor does not hold it (committed and not released yet):
// a frame goes into a buffer that is idle, or else into the pending one, whose frame it replaces.
//
// A compositor that has not sent the callback for the last commit kCommitAfter after it gets the
// pending frame all the same: a shown window never freezes, even under a compositor slow with its
// callbacks or one that sends none; it shows at least about ten frames a second there.
//
// Each commit asks for one frame callback, on SDL's default queue: SDL's event pump dispatches
// it, which the program runs between its frames and while it waits for events, so a pending
// frame is committed within one frame callback even when the program presents nothing after it.
// The registry, wl_shm and the buffers belong to the runtime's own event queue: SDL's event pump
// never sees their events, and this code dispatches that queue alone, never SDL's.
//
// What the compositor does with the window's frames is told to the program's half as facts
// (RuntimeFacts.h): the commits, the frame callbacks that came and since when one has been
// awaited, and the frame's leaving the window when the swap chain goes. The program's half
// decides what they mean: Debian 12's xdg-shell has no minimized state, but compositors stop
// sending frame callbacks to a surface they do not show.
//
// Nothing here draws with GL: SDL's window surface, which SDL backs with a GL renderer on
// Wayland, is never asked for. (SDL 2 itself makes every Wayland window an OpenGL one when it
// creates it: it loads its GL libraries and gives the surface an EGL window, which is never drawn
// into and so never attaches a buffer of its own.)
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <new>
#include <optional>
#include <utility>

#include "../../windowsystem/RuntimeFacts.h"
#include "../Shm.h"
#include "ShmSwapChain.h"

namespace wayland {
namespace {

using pixels::Pixels;
using Clock = std::chrono::steady_clock;

// Buffers in the ring: the compositor holds the one it shows and, until it has shown the next,
// the one committed after it; one is pending, and one is drawn into.
constexpr int kBuffers = 4;
constexpr auto kCommitAfter = std::chrono::milliseconds(100);
// The longest a frame waits for the compositor to release a buffer.
constexpr auto kAnswerWithin = std::chrono::milliseconds(250);
constexpr int kNone = -1;

// A frame as a buffer holds it.
using Frame = pixels::CopiedFrame;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;  // mapped here; null while the buffer has no memory
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  std::uint64_t id = 0;        // SwapImage::id
  bool busy = false;           // committed, and not released yet
  std::optional<Frame> holds;  // the frame it holds, where known
};

void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
constexpr wl_buffer_listener kBufferListener = {Released};

class ShmSwapChain final : public windowsystem::SwapChain {
 public:
  ShmSwapChain(SDL_Window* window, wl_display* display, int width, int height)
      : window_(window), display_(display), width_(width), height_(height) {}
  ~ShmSwapChain() override;
  ShmSwapChain(const ShmSwapChain&) = delete;
  ShmSwapChain& operator=(const ShmSwapChain&) = delete;

  // False when the compositor offers no wl_shm or the buffers cannot be made.
  bool Start();

  windowsystem::SwapImage Acquire() override;
  bool Holds(std::uint64_t id) const override;
  bool Present(const Pixels* own, const pixels::FrameShape& shape) override;
  bool Queued() const override { return true; }

 private:
  static void FrameDone(void* data, wl_callback* callback, std::uint32_t);
  static constexpr wl_callback_listener kFrameListener = {FrameDone};

  bool Lost() const { return lost_ || wl_display_get_error(display_) != 0; }
  // Present's answer once the connection is found gone. The program's half is told first, and
  // may end the program there with its own report of the lost display; where nothing ends it,
  // Present reports the loss. SDL's event pump is not asked to notice instead: once libwayland
  // has found the connection broken, SDL's pump may never return (libdecor's dispatch spins on
  // events left in the default queue).
  bool Gone() {
    lost_ = true;
    if (!std::exchange(lostTold_, true)) windowsystem::Tell(window_, windowsystem::kDisplayLost);
    return false;
  }
  // The window's facts, looked up until the program's half has given the window some; they stay
  // for the window's life.
  windowsystem::RuntimeFacts* Facts() {
    if (!facts_) facts_ = windowsystem::RuntimeFactsOf(window_);
    return facts_;
  }
  // The window's surface, or null: false when SDL has none on this display, and no surface while
  // the window is hidden (its surface has no role then; SDL gives it one again when the window
  // is shown, which a surface with a buffer attached cannot take).
  bool SurfaceOf(wl_surface*& surface);
  void DrawingAreaSize(int& width, int& height) const {
    width = height = 0;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
  }
  windowsystem::SwapImage ImageOf(int index) const {
    const Buffer& buffer = buffers_[index];
    return {{buffer.pixels, buffer.width, buffer.height, buffer.width}, buffer.id};
  }
  // Reads what the compositor has sent, waiting for it up to `timeout` milliseconds, and
  // dispatches the runtime's queue; false once the connection is lost. A signal ends the wait
  // (`interrupted`).
  bool Read(int timeout, bool* interrupted = nullptr);
  // A buffer of width × height the compositor does not hold: an idle one, else the pending one,
  // whose frame is dropped; waits for a release while the compositor holds them all, up to
  // kAnswerWithin or a signal, and tells the window's facts where the compositor released none
  // in that time. kNone when the connection is lost, no memory can be had or the wait ended.
  int Writable(int width, int height);
  bool Allocate(Buffer& buffer, int width, int height);
  // Frees the buffer's memory, and its proxy while the display is there (`proxies`).
  static void Free(Buffer& buffer, bool proxies);
  // Copies `own` into a buffer of width × height over what differs from the frame it holds:
  // the buffer, or kNone where the frame is left out.
  int CopyOf(const Pixels& own, const pixels::FrameShape& shape, int acquired, int width,
             int height);
  // Attaches the pending frame and commits it, with its frame callback, damaging what differs
  // from the surface's last frame.
  void Commit(wl_surface* surface);
  // Destroys the callback of the last commit (its answer, if one comes, is dropped).
  void ForgetCallback();
  // No commit waits for its callback any more.
  void AwaitNone();

  SDL_Window* window_;
  wl_display* display_;
  int width_;
  int height_;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  // The surface committed to last, and the frame committed there, where known; the program's
  // half's own commits counted then.
  wl_surface* surface_ = nullptr;
  std::optional<Frame> shown_;
  std::uint32_t ownCommitsSeen_ = 0;
  std::array<Buffer, kBuffers> buffers_{};
  int next_ = 0;  // where the search for an idle buffer starts
  std::uint64_t lastId_ = 0;
  pixels::CopyScratch scratch_;
  bool lost_ = false;
  bool lostTold_ = false;

  // The frame under way: begun by Acquire, with the drawing area's size it read, and the buffer
  // it gave.
  bool begun_ = false;
  int acquired_ = kNone;
  int frameWidth_ = 0;
  int frameHeight_ = 0;

  // Pacing: the frame waiting to be committed, and the callback of the last commit.
  int pending_ = kNone;
  wl_callback* callback_ = nullptr;  // on SDL's default queue
  bool waiting_ = false;             // for the last commit's callback
  bool unansweredTold_ = false;  // the window's facts tell of the wait for a buffer that ran out
  windowsystem::RuntimeFacts* facts_ = nullptr;  // Facts()
  Clock::time_point committed_{};                // the last commit
};

ShmSwapChain::~ShmSwapChain() {
  // The proxies live in SDL's display, which goes when SDL's video subsystem quits.
  const bool displayThere = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  // Told before the frame shown there goes, so that the program's half can show something else.
  if (displayThere && !Lost() && surface_) windowsystem::Tell(window_, windowsystem::kFramesGone);
  if (displayThere) {
    ForgetCallback();
    AwaitNone();
  }
  // A buffer may go before its release as long as its memory is never written again: the
  // compositor keeps a mapping of its own.
  for (Buffer& buffer : buffers_) Free(buffer, displayThere);
  if (!displayThere) return;
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (!Lost()) wl_display_flush(display_);
  if (queue_) wl_event_queue_destroy(queue_);
}

bool ShmSwapChain::Start() {
  queue_ = wl_display_create_queue(display_);
  if (!queue_ || !BindShm(display_, queue_, registry_, shm_)) return false;
  // Every buffer up front: where shared memory cannot be had, SDL's path can still take over.
  for (Buffer& buffer : buffers_)
    if (!Allocate(buffer, width_, height_)) return false;
  return true;
}

bool ShmSwapChain::Allocate(Buffer& buffer, int width, int height) {
  const ShmBuffer made = MakeShmBuffer(shm_, width, height, "d3d8-frame");
  if (!made.buffer) return false;
  buffer.buffer = made.buffer;
  buffer.pixels = made.pixels;
  buffer.bytes = made.bytes;
  buffer.width = width;
  buffer.height = height;
  buffer.id = ++lastId_;
  buffer.busy = false;
  buffer.holds.reset();
  shown_.reset();  // a buffer made anew is committed whole
  wl_buffer_add_listener(made.buffer, &kBufferListener, &buffer);
  return true;
}

void ShmSwapChain::Free(Buffer& buffer, bool proxies) {
  if (buffer.buffer && proxies) wl_buffer_destroy(buffer.buffer);
  if (buffer.pixels) munmap(buffer.pixels, buffer.bytes);
  buffer = Buffer{};
}

bool ShmSwapChain::Read(int timeout, bool* interrupted) {
  if (Lost()) return false;
  // Events SDL's pump has read already wait in the runtime's queue.
  while (wl_display_prepare_read_queue(display_, queue_) != 0)
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  pollfd connection{wl_display_get_fd(display_), POLLIN, 0};
  if (timeout != 0 && wl_display_flush(display_) < 0) {
    // What is queued for the compositor goes out before waiting for its answer; with the
    // socket full, the wait is for room as well.
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    connection.events |= POLLOUT;
  }
  const int ready = poll(&connection, 1, timeout);
  if (ready < 0 && errno == EINTR) {
    wl_display_cancel_read(display_);
    if (interrupted) *interrupted = true;
    return true;
  }
  if (ready < 0 || (connection.revents & POLLNVAL)) {
    wl_display_cancel_read(display_);
    return false;
  }
  if (!(connection.revents & (POLLIN | POLLHUP | POLLERR))) {
    wl_display_cancel_read(display_);  // nothing yet, or room to write: flushed on the next call
    return true;
  }
  // A closed connection fails here.
  if (wl_display_read_events(display_) < 0) return false;
  return wl_display_dispatch_queue_pending(display_, queue_) >= 0;
}

int ShmSwapChain::Writable(int width, int height) {
  const Clock::time_point deadline = Clock::now() + kAnswerWithin;
  for (;;) {
    int found = kNone;
    for (int i = 0; i < kBuffers && found == kNone; ++i) {
      const int index = (next_ + i) % kBuffers;
      if (!buffers_[index].busy && index != pending_) found = index;
    }
    if (found == kNone) found = std::exchange(pending_, kNone);
    if (found != kNone) {
      next_ = (found + 1) % kBuffers;
      unansweredTold_ = false;
      Buffer& buffer = buffers_[found];
      if (buffer.pixels && buffer.width == width && buffer.height == height) return found;
      Free(buffer, true);
      return Allocate(buffer, width, height) ? found : kNone;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    bool interrupted = false;
    if (left.count() <= 0) {
      // The compositor holds every buffer and answers nothing: the frame is left out.
      if (!std::exchange(unansweredTold_, true))
        if (windowsystem::RuntimeFacts* facts = Facts()) ++facts->unanswered;
      return kNone;
    }
    if (!Read(static_cast<int>(left.count()), &interrupted)) return kNone;
    if (interrupted) return kNone;
  }
}

bool ShmSwapChain::SurfaceOf(wl_surface*& surface) {
  surface = nullptr;
  // Asked for at every frame: SDL makes a new surface where it re-creates a window.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
      info.info.wl.display != display_ || !info.info.wl.surface)
    return false;
  if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN)) surface = info.info.wl.surface;
  return true;
}

void ShmSwapChain::ForgetCallback() {
  if (callback_) wl_callback_destroy(callback_);
  callback_ = nullptr;
}

void ShmSwapChain::AwaitNone() {
  waiting_ = false;
  if (windowsystem::RuntimeFacts* facts = Facts()) facts->awaitedSince = 0;
}

// Dispatched by SDL's event pump.
void ShmSwapChain::FrameDone(void* data, wl_callback*, std::uint32_t) {
  auto& chain = *static_cast<ShmSwapChain*>(data);
  chain.ForgetCallback();
  chain.AwaitNone();
  if (windowsystem::RuntimeFacts* facts = chain.Facts()) ++facts->callbacks;
  if (chain.pending_ == kNone || chain.Lost()) return;
  wl_surface* surface = nullptr;
  if (chain.SurfaceOf(surface) && surface) chain.Commit(surface);
}

void ShmSwapChain::Commit(wl_surface* surface) {
  Buffer& buffer = buffers_[std::exchange(pending_, kNone)];
  // A new surface shows nothing of the runtime's yet, and one the program's half has committed
  // into meanwhile (the form's colour, after the window was hidden and shown) shows something
  // else.
  windowsystem::RuntimeFacts* facts = Facts();
  const std::uint32_t ownCommits = facts ? facts->ownCommits : 0;
  if (surface != surface_ || ownCommits != ownCommitsSeen_) shown_.reset();
  surface_ = surface;
  ownCommitsSeen_ = ownCommits;
  ForgetCallback();
  wl_surface_attach(surface, buffer.buffer, 0, 0);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
    const pixels::Rect damage = buffer.holds ? pixels::ChangedSince(shown_, *buffer.holds)
                                             : pixels::Whole(buffer.width, buffer.height);
    wl_surface_damage_buffer(surface, damage.x1, damage.y1, damage.x2 - damage.x1,
                             damage.y2 - damage.y1);
  } else {
    wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
  }
  shown_ = buffer.holds;
  if ((callback_ = wl_surface_frame(surface)))
    wl_callback_add_listener(callback_, &kFrameListener, this);
  wl_surface_commit(surface);
  buffer.busy = true;
  if (facts) {
    ++facts->commits;
    if (!waiting_) facts->awaitedSince = SDL_GetTicks64();
  }
  waiting_ = true;
  committed_ = Clock::now();
  // With the socket full for now, the rest goes out with the next flush.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) lost_ = true;
}

windowsystem::SwapImage ShmSwapChain::Acquire() {
  int width = 0, height = 0;
  DrawingAreaSize(width, height);
  // Called again before Present, as when the device showed its last frame in another window: the
  // same answer while the drawing area keeps the size read then, else a frame begun anew.
  if (begun_ && width == frameWidth_ && height == frameHeight_)
    return acquired_ != kNone ? ImageOf(acquired_) : windowsystem::SwapImage{};
  begun_ = true;
  acquired_ = kNone;
  frameWidth_ = width;
  frameHeight_ = height;
  if (Lost() || width != width_ || height != height_) return {};
  // Releases SDL's pump has read meanwhile; Writable reads the connection itself only when the
  // compositor holds every buffer.
  if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return {};
  acquired_ = Writable(width_, height_);
  if (acquired_ == kNone) return {};
  buffers_[acquired_].holds.reset();  // the device draws into it: known again at Present
  return ImageOf(acquired_);
}

bool ShmSwapChain::Holds(std::uint64_t id) const {
  for (const Buffer& buffer : buffers_)
    if (buffer.pixels && buffer.id == id) return true;
  return false;
}

int ShmSwapChain::CopyOf(const Pixels& own, const pixels::FrameShape& shape, int acquired,
                         int width, int height) {
  int index = acquired;
  if (index == kNone || buffers_[index].width != width || buffers_[index].height != height)
    index = Writable(width, height);
  if (index == kNone) return kNone;  // no memory
  Buffer& buffer = buffers_[index];
  const Frame frame{shape, own.width, own.height, width, height};
  const pixels::Rect changed = pixels::ChangedSince(buffer.holds, frame);
  buffer.holds.reset();
  buffer.id = ++lastId_;  // it no longer holds what the device drew into it
  try {
    pixels::CopyPixelRect(own, ImageOf(index).pixels, changed, scratch_);
  } catch (const std::bad_alloc&) {
    return kNone;  // no memory to copy the frame with
  }
  buffer.holds = frame;
  return index;
}

bool ShmSwapChain::Present(const Pixels* own, const pixels::FrameShape& shape) {
  const bool begun = std::exchange(begun_, false);
  const int acquired = std::exchange(acquired_, kNone);
  const auto now = Clock::now();
  if (Lost()) return Gone();
  wl_surface* surface = nullptr;
  if (!SurfaceOf(surface)) return false;
  if (!surface) {
    // Hidden: nothing is shown, and a shown window starts anew.
    ForgetCallback();
    pending_ = kNone;
    shown_.reset();
    AwaitNone();
    return true;
  }
  if (own) {
    int width = frameWidth_, height = frameHeight_;
    if (!begun) DrawingAreaSize(width, height);
    if (width <= 0 || height <= 0) return true;  // no drawing area to show it in
    const int index = CopyOf(*own, shape, acquired, width, height);
    if (index == kNone) return Lost() ? Gone() : true;  // left out, the next one tried again
    pending_ = index;
  } else if (acquired != kNone) {
    Buffer& buffer = buffers_[acquired];
    buffer.holds = Frame{shape, buffer.width, buffer.height, buffer.width, buffer.height};
    pending_ = acquired;
  } else {
    return true;  // nothing was acquired, so nothing was drawn
  }

  // Releases SDL's pump has read meanwhile. The callback of the last commit comes on SDL's queue:
  // where it has come, this frame is committed now, else when it comes.
  if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return Gone();
  if (windowsystem::RuntimeFacts* facts = Facts()) facts->presented = SDL_GetTicks64();
  if (!waiting_ || now - committed_ >= kCommitAfter) Commit(surface);
  return Lost() ? Gone() : true;
}

}  // namespace

std::unique_ptr<windowsystem::SwapChain> CreateShmSwapChain(SDL_Window* window, int width,
                                                            int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
      !info.info.wl.display || wl_display_get_error(info.info.wl.display) != 0)
    return nullptr;
  auto chain = std::make_unique<ShmSwapChain>(window, info.info.wl.display, width, height);
  if (!chain->Start()) return nullptr;
  return chain;
}

}  // namespace wayland
