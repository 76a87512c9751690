// The native path on Wayland: a ring of wl_shm buffers attached to the wl_surface of SDL's
// window, on SDL's wl_display with an event queue of the runtime's own.
//
// Present copies the frame into an idle buffer (stretched into a buffer of the window's size
// while the drawing area differs from the frame), attaches it to the surface, damages it whole,
// commits, flushes and returns: the program draws the next frame while the compositor takes
// this one. Nothing waits for a frame callback, since a windowed Direct3D 8 Present does not
// wait for the vertical blank; the compositor shows the latest frame committed when it repaints.
// A buffer is written again only after the compositor's release of it. Where none is idle,
// Present waits for the next release, so the ring also bounds what is queued to the compositor.
//
// The registry, wl_shm and the buffers belong to the runtime's own event queue: SDL's event pump
// never sees their events, and this code dispatches that queue alone, never SDL's.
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
#include <climits>
#include <cstring>
#include <vector>

#include "../SurfaceShare.h"
#include "ShmPresenter.h"

namespace wayland {
namespace {

using pixels::Pixels;

// Buffers in the ring. The compositor holds the one it shows until the next one is committed,
// which leaves the program one to draw into with two; a third covers a release that is late.
constexpr std::size_t kBuffers = 3;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;  // mapped here; null while the buffer has no memory
  std::size_t bytes = 0;
  int width = 0;
  int height = 0;
  bool busy = false;  // committed, and not released yet
};

void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
constexpr wl_buffer_listener kBufferListener = {Released};

// Binds the first wl_shm announced; `data` is where it goes.
void Announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto& shm = *static_cast<wl_shm**>(data);
  if (!shm && std::strcmp(interface, wl_shm_interface.name) == 0)
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
void Withdrawn(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {Announced, Withdrawn};

class ShmPresenter final : public windowsystem::Presenter {
 public:
  ShmPresenter(SDL_Window* window, wl_display* display) : window_(window), display_(display) {}
  ~ShmPresenter() override;
  ShmPresenter(const ShmPresenter&) = delete;
  ShmPresenter& operator=(const ShmPresenter&) = delete;

  // False when the compositor offers no wl_shm or the buffers cannot be made.
  bool Start(int width, int height);

  bool Present(const Pixels& frame, SDL_Window* window) override;
  bool Queued() const override { return true; }

 private:
  bool Lost() const { return lost_ || wl_display_get_error(display_) != 0; }
  // Present's answer once the connection is found gone. The program's half hears of it first and
  // ends the program there with its own report of the lost display; where nothing ends it (the
  // runtime without the program's half), Present reports the loss. SDL's event pump is not asked
  // to notice instead: once libwayland has found the connection broken, SDL's pump may never
  // return (libdecor's dispatch spins on events left in the default queue).
  bool Gone() {
    lost_ = true;
    if (const SurfaceShare* share = Share(); share && share->lost) share->lost();
    return false;
  }
  // What the program's half shares about the presenter's window; null without it.
  SurfaceShare* Share() const {
    return static_cast<SurfaceShare*>(SDL_GetWindowData(window_, kSurfaceShareKey));
  }
  // An idle buffer of width x height, made anew where the idle one has another size; waits for
  // a release while none is idle. Null when the connection is lost or no memory can be had.
  Buffer* Idle(int width, int height);
  // Waits until the compositor sends something, and dispatches the runtime's queue; false once
  // the connection is lost.
  bool Dispatch();
  bool Allocate(Buffer& buffer, int width, int height);
  // Frees the buffer's memory, and its proxy while the display is there (`proxies`).
  static void Free(Buffer& buffer, bool proxies);

  SDL_Window* window_;  // the presenter's own
  wl_display* display_;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  std::array<Buffer, kBuffers> buffers_{};
  std::size_t next_ = 0;
  pixels::CopyScratch scratch_;
  bool lost_ = false;
};

ShmPresenter::~ShmPresenter() {
  // The proxies live in SDL's display, which goes when SDL's video subsystem quits.
  const bool displayThere = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  // The program's half shows the form's colour in the surface before the frame shown there goes.
  if (displayThere && !Lost())
    if (SurfaceShare* share = Share(); share && share->drawn && share->released)
      share->released(window_);
  // A buffer may go before its release as long as its memory is never written again: the
  // compositor keeps a mapping of its own.
  for (Buffer& buffer : buffers_) Free(buffer, displayThere);
  if (!displayThere) return;
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (!Lost()) wl_display_flush(display_);
  if (queue_) wl_event_queue_destroy(queue_);
}

bool ShmPresenter::Start(int width, int height) {
  queue_ = wl_display_create_queue(display_);
  if (!queue_) return false;
  // The registry is asked for through a wrapper of the display that belongs to the runtime's
  // queue: the registry's events, and those of everything bound or made from it, go there.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  if (!wrapper) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
  registry_ = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  if (!registry_ || wl_registry_add_listener(registry_, &kRegistryListener, &shm_) != 0)
    return false;
  if (wl_display_roundtrip_queue(display_, queue_) < 0 || !shm_) return false;
  // Every buffer up front: where shared memory cannot be had, SDL's path can still take over.
  for (Buffer& buffer : buffers_)
    if (!Allocate(buffer, width, height)) return false;
  return true;
}

bool ShmPresenter::Allocate(Buffer& buffer, int width, int height) {
  // wl_shm takes the pool's size and the stride as 32-bit signed integers.
  if (width <= 0 || height <= 0 || width > INT32_MAX / 4 / height) return false;
  const std::int32_t stride = width * 4;
  const std::size_t bytes = std::size_t(stride) * std::size_t(height);
  const int fd = memfd_create("d3d8-frame", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* address = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
    address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  wl_buffer* proxy = nullptr;
  if (address != MAP_FAILED) {
    // The request takes a copy of the descriptor, and the buffer keeps the pool's memory after
    // the pool has gone.
    if (wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(bytes))) {
      proxy = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
      wl_shm_pool_destroy(pool);
    }
  }
  close(fd);
  if (!proxy) {
    if (address != MAP_FAILED) munmap(address, bytes);
    return false;
  }
  buffer.buffer = proxy;
  buffer.pixels = static_cast<std::uint32_t*>(address);
  buffer.bytes = bytes;
  buffer.width = width;
  buffer.height = height;
  buffer.busy = false;
  wl_buffer_add_listener(proxy, &kBufferListener, &buffer);
  return true;
}

void ShmPresenter::Free(Buffer& buffer, bool proxies) {
  if (buffer.buffer && proxies) wl_buffer_destroy(buffer.buffer);
  if (buffer.pixels) munmap(buffer.pixels, buffer.bytes);
  buffer = Buffer{};
}

bool ShmPresenter::Dispatch() {
  if (Lost()) return false;
  while (wl_display_prepare_read_queue(display_, queue_) != 0)
    if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return false;
  // What is queued for the compositor goes out before waiting for its answer; with the socket
  // full, the wait is for room as well.
  pollfd connection{wl_display_get_fd(display_), POLLIN, 0};
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display_);
      return false;
    }
    connection.events |= POLLOUT;
  }
  int ready;
  do {
    ready = poll(&connection, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0 || (connection.revents & POLLNVAL)) {
    wl_display_cancel_read(display_);
    return false;
  }
  if (!(connection.revents & (POLLIN | POLLHUP | POLLERR))) {
    wl_display_cancel_read(display_);  // room to write: flushed again on the next call
    return true;
  }
  // A closed connection fails here.
  if (wl_display_read_events(display_) < 0) return false;
  return wl_display_dispatch_queue_pending(display_, queue_) >= 0;
}

Buffer* ShmPresenter::Idle(int width, int height) {
  // Releases that SDL's pump has read already wait in the runtime's queue.
  if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return nullptr;
  for (;;) {
    for (std::size_t i = 0; i < kBuffers; ++i) {
      Buffer& buffer = buffers_[(next_ + i) % kBuffers];
      if (buffer.busy) continue;
      next_ = (next_ + i + 1) % kBuffers;
      if (buffer.pixels && buffer.width == width && buffer.height == height) return &buffer;
      Free(buffer, true);
      return Allocate(buffer, width, height) ? &buffer : nullptr;
    }
    if (!Dispatch()) return nullptr;
  }
}

bool ShmPresenter::Present(const Pixels& frame, SDL_Window* window) {
  if (Lost()) return Gone();
  // The surface is asked for at every frame: SDL makes a new one where it re-creates a window.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
      info.info.wl.display != display_ || !info.info.wl.surface)
    return false;
  // A hidden window's surface has no role. SDL gives it one again when the window is shown,
  // which a surface with a buffer attached cannot take.
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) return true;
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  if (width <= 0 || height <= 0) return true;  // no drawing area to show it in

  Buffer* buffer = Idle(width, height);
  if (!buffer) return wl_display_get_error(display_) != 0 ? Gone() : false;
  // Copied whole, or stretched where the window has another size.
  pixels::CopyPixels(frame, Pixels{buffer->pixels, width, height, width}, scratch_);

  wl_surface* surface = info.info.wl.surface;
  wl_surface_attach(surface, buffer->buffer, 0, 0);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
    wl_surface_damage_buffer(surface, 0, 0, width, height);
  else
    wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
  wl_surface_commit(surface);
  buffer->busy = true;
  if (window == window_)
    if (SurfaceShare* share = Share()) share->drawn = true;
  // With the socket full for now, the rest goes out with the next flush.
  if ((wl_display_flush(display_) < 0 && errno != EAGAIN) || Lost()) return Gone();
  return true;
}

}  // namespace

std::unique_ptr<windowsystem::Presenter> CreateShmPresenter(SDL_Window* window, int width,
                                                            int height) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
      !info.info.wl.display || wl_display_get_error(info.info.wl.display) != 0)
    return nullptr;
  auto presenter = std::make_unique<ShmPresenter>(window, info.info.wl.display);
  if (!presenter->Start(width, height)) return nullptr;
  return presenter;
}

}  // namespace wayland
