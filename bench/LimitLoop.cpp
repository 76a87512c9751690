// The limit the program's frame rate is measured against: a minimal honest client of the same X
// server that does each frame's work and no more. It shares no code with the runtime's device,
// rasterizer or swap chain: only the ring's length (RingImagesFor), the stretch rule
// (pixels::CopyPixelRect, pixels::StretchedRect) and the pixel formats are the program's.
//
// Each frame, on xcb:
//   - the triangle's spans are walked from its three corners (corners on a circle of radius 100
//     around (150, 150), turning by 0.1 radian whenever more than 100 ms have passed, as the
//     program turns its triangle); pixel centres at integers, the top-left rule;
//   - the frame is written into the ring's current image: white only where the triangle that
//     image held lies outside the new one, then the new triangle's spans in red, each pixel at
//     most once; an image that holds no known frame is written whole;
//   - the box of this frame's triangle with the box of the window's last put frame is put with
//     xcb_shm_put_image from that image, a source rectangle of it.
// The ring has the program's length for the image's size, a completion is asked every
// (images - 2) puts (the first put asks), and an image is written again only once the server has
// said it read it. As the program's, its images are memfds where the server's MIT-SHM takes
// descriptors and the connection can pass them, SysV segments elsewhere.
//
// While the window is grown past 300 x 300 the frame is written as above into 300 x 300 pixels
// of this process's own, and the ring's images have the window's size: the part of the frame
// that changed since the image's own last frame is stretched into it, and the part that changed
// since the window's last frame is put. After an expose or a resize the whole frame is put.
//
//   limit_loop           the above, with MIT-SHM
//   limit_loop --core    for a server that cannot attach this process's memory: one image in
//                        this process, the band of rows the box covers sent with core PutImage
//                        requests, a round trip every eight frames, waited for eight frames on
//   limit_loop --whole   every pixel of every frame written and put whole: the whole-frame
//                        variant, for scale (with --core as well, if given)
//
// The rate goes into the window's title every 100 ms in the program's own format
// ("FPS = %6.2f"), with _NET_WM_PID beside it, so the benchmark reads both alike.
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/pixels/Copy.h"
#include "platform/pixels/Fill.h"
#include "platform/pixels/PixelFormat.h"
#include "platform/pixels/Rect.h"
#include "platform/x11/runtime/QueuedSwapChain.h"

namespace {

using pixels::PixelFormat;
using pixels::Pixels;
using pixels::Rect;

constexpr int kArea = 300;                     // the program's drawing area
constexpr std::int64_t kSubpixels = 256;       // corners are snapped to 1/256 pixel
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;  // the program's clear colour
constexpr std::uint32_t kRed = 0xFFFF0000u;    // the triangle's colour
constexpr unsigned kFramesPerRoundTrip = 8;    // core puts: the program's bound on the queue

volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }

// --- the triangle ---------------------------------------------------------------------------

// Columns [x1, x2) of each row in [y1, y2): what a triangle covers in the 300 x 300 area.
struct Spans {
  int y1 = 0, y2 = 0;
  std::array<int, kArea> x1{}, x2{};
  Rect box;  // of every span

  bool Has(int y) const { return y >= y1 && y < y2 && x1[std::size_t(y)] < x2[std::size_t(y)]; }
};

struct Point {
  std::int64_t x, y;  // in 1/256 pixel
};

// The corners at `angle`: corner i at 2 pi i / 3 past it, snapped to 1/256 pixel.
std::array<Point, 3> CornersAt(double angle) {
  std::array<Point, 3> corners{};
  for (int i = 0; i < 3; ++i) {
    const double theta = 2.0 * std::numbers::pi * i / 3.0 + angle;
    corners[std::size_t(i)] = {std::llround((std::cos(theta) * 100.0 + 150.0) * kSubpixels),
                               std::llround((std::sin(theta) * 100.0 + 150.0) * kSubpixels)};
  }
  return corners;
}

// The least integer at or above n / d, for d > 0.
std::int64_t CeilDiv(std::int64_t n, std::int64_t d) {
  return n >= 0 ? (n + d - 1) / d : -(-n / d);
}

// The least integer at or below n / d, for d > 0.
std::int64_t FloorDiv(std::int64_t n, std::int64_t d) { return -CeilDiv(-n, d); }

// The first pixel column at or right of where the edge from p to q (p.y < q.y) crosses the
// centre line of each row, row by row from `row` down: ceil(v / d) for v = p.x dy + (y - p.y)
// (q.x - p.x) at y = row in 1/256 pixel, stepped exactly without a division, as v grows by a
// row's step each row.
class Edge {
 public:
  Edge(const Point& p, const Point& q, int row) : d_((q.y - p.y) * kSubpixels) {
    const std::int64_t v = p.x * (q.y - p.y) + (std::int64_t{row} * kSubpixels - p.y) * (q.x - p.x);
    column_ = CeilDiv(v, d_);
    excess_ = column_ * d_ - v;  // in [0, d)
    const std::int64_t step = kSubpixels * (q.x - p.x);
    whole_ = FloorDiv(step, d_);
    part_ = step - whole_ * d_;  // in [0, d)
  }
  int Column() const { return int(column_); }
  void Next() {
    column_ += whole_;
    if (part_ > excess_) {
      ++column_;
      excess_ += d_ - part_;
    } else {
      excess_ -= part_;
    }
  }

 private:
  std::int64_t d_, column_, excess_, whole_, part_;
};

// The triangle's spans by a scanline walk of its edges. Pixel centres are at integers. The
// top-left rule: a centre exactly on a left or a top edge is inside, one on a right or a bottom
// edge is not, so rows run from ceil(top) to below ceil(bottom) and columns from ceil(left) to
// below ceil(right). A triangle of no area covers nothing.
[[gnu::noinline]] Spans WalkEdges(std::array<Point, 3> c) {
  // Top to bottom.
  if (c[1].y < c[0].y) std::swap(c[0], c[1]);
  if (c[2].y < c[1].y) std::swap(c[1], c[2]);
  if (c[1].y < c[0].y) std::swap(c[0], c[1]);
  const Point &top = c[0], &middle = c[1], &bottom = c[2];
  Spans spans;
  const std::int64_t cross =
      (middle.x - top.x) * (bottom.y - top.y) - (middle.y - top.y) * (bottom.x - top.x);
  if (cross == 0) return spans;
  const bool middleOnLeft = cross < 0;  // the middle corner lies left of the long edge
  spans.y1 = int(std::clamp<std::int64_t>(CeilDiv(top.y, kSubpixels), 0, kArea));
  spans.y2 = int(std::clamp<std::int64_t>(CeilDiv(bottom.y, kSubpixels), 0, kArea));
  spans.y2 = std::max(spans.y1, spans.y2);
  if (spans.y1 == spans.y2) return spans;
  // Rows above the middle corner's cross the upper short edge, the others the lower one.
  const int lowerFrom =
      int(std::clamp<std::int64_t>(CeilDiv(middle.y, kSubpixels), spans.y1, spans.y2));
  Edge longEdge(top, bottom, spans.y1);
  int box1 = kArea, box2 = 0, boxY1 = -1, boxY2 = -1;
  const auto walk = [&](Edge& shortEdge, int from, int to) {
    for (int row = from; row < to; ++row, longEdge.Next(), shortEdge.Next()) {
      const int left = middleOnLeft ? shortEdge.Column() : longEdge.Column();
      const int right = middleOnLeft ? longEdge.Column() : shortEdge.Column();
      const int x1 = std::clamp(left, 0, kArea), x2 = std::clamp(right, x1, kArea);
      spans.x1[std::size_t(row)] = x1;
      spans.x2[std::size_t(row)] = x2;
      if (x1 < x2) {
        box1 = std::min(box1, x1), box2 = std::max(box2, x2);
        if (boxY1 < 0) boxY1 = row;
        boxY2 = row + 1;
      }
    }
  };
  if (spans.y1 < lowerFrom) {
    Edge upper(top, middle, spans.y1);
    walk(upper, spans.y1, lowerFrom);
  }
  if (lowerFrom < spans.y2) {
    Edge lower(middle, bottom, lowerFrom);
    walk(lower, lowerFrom, spans.y2);
  }
  if (boxY1 >= 0) spans.box = {box1, boxY1, box2, boxY2};
  return spans;
}

// --- writing a frame ------------------------------------------------------------------------

// Columns [x1, x2) of row y of `target` set to `pixel` (already in the target's format), by the
// fastest fill there is, the one the runtime uses.
void Fill(const Pixels& target, int y, int x1, int x2, std::uint32_t pixel) {
  if (x1 >= x2) return;
  std::uint8_t* row = target.Row(y);
  const auto count = static_cast<std::size_t>(x2 - x1);
  if (pixels::BytesPerPixel(target.format) == 2)
    pixels::FillPixels(reinterpret_cast<std::uint16_t*>(row) + x1, count,
                       static_cast<std::uint16_t>(pixel));
  else
    pixels::FillPixels(reinterpret_cast<std::uint32_t*>(row) + x1, count, pixel);
}

// Writes the frame of `next` into `target`, a 300 x 300 frame that holds the frame of `held`, or
// an unknown one when that is null: white where the held triangle lies outside the new one, then
// the new triangle in red, each pixel at most once. An unknown frame is written whole.
[[gnu::noinline]] void DrawFrame(const Pixels& target, const Spans* held, const Spans& next) {
  const std::uint32_t white = pixels::Encode(target.format, kWhite);
  const std::uint32_t red = pixels::Encode(target.format, kRed);
  if (!held) {
    for (int y = 0; y < kArea; ++y) {
      if (!next.Has(y)) {
        Fill(target, y, 0, kArea, white);
        continue;
      }
      const int x1 = next.x1[std::size_t(y)], x2 = next.x2[std::size_t(y)];
      Fill(target, y, 0, x1, white);
      Fill(target, y, x1, x2, red);
      Fill(target, y, x2, kArea, white);
    }
    return;
  }
  const int first = std::min(held->y1, next.y1), last = std::max(held->y2, next.y2);
  for (int y = first; y < last; ++y) {
    const bool was = held->Has(y), is = next.Has(y);
    if (!was && !is) continue;
    if (!is) {
      Fill(target, y, held->x1[std::size_t(y)], held->x2[std::size_t(y)], white);
      continue;
    }
    const int x1 = next.x1[std::size_t(y)], x2 = next.x2[std::size_t(y)];
    if (was) {
      const int o1 = held->x1[std::size_t(y)], o2 = held->x2[std::size_t(y)];
      Fill(target, y, o1, std::min(o2, x1), white);
      Fill(target, y, std::max(o1, x2), o2, white);
    }
    Fill(target, y, x1, x2, red);
  }
}

// --- the window -----------------------------------------------------------------------------

// Pixels in this process's own memory, from malloc, so that 16- and 32-bit pixels alike may live
// in it.
class Memory {
 public:
  Memory() = default;
  ~Memory() { std::free(data_); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  void* data() const { return data_; }
  // `bytes` of zeros in place of what it held; false when there is no memory for them.
  bool Make(std::size_t bytes) {
    std::free(data_);
    data_ = std::calloc(bytes, 1);
    return data_ != nullptr;
  }

 private:
  void* data_ = nullptr;
};

struct Image {
  void* data = nullptr;
  std::size_t bytes = 0;  // of a memfd's mapping; 0 for a SysV segment or this process's memory
  xcb_shm_seg_t segment = 0;
  bool inFlight = false;      // put, and not known to be read since
  std::uint32_t lastPut = 0;  // the request number of its latest put
  std::optional<Spans> held;  // the triangle of the frame it holds, if known
};

// Whether request number a comes after b, the numbers wrapping round.
bool After(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

class Loop {
 public:
  Loop(xcb_connection_t* connection, int screen, bool core, bool whole)
      : connection_(connection), screenNumber_(screen), core_(core), whole_(whole) {}
  ~Loop() { Free(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The window, shown; false, having said why, when the screen or the server does not allow it.
  bool Open();
  // One frame of the triangle with these corners, written and put; false once the connection is
  // lost.
  bool Frame(const std::array<Point, 3>& corners);
  // Shows RATE in the title, and takes the events that came meanwhile.
  bool Report(double rate);

 private:
  bool Fail(const char* why) {
    std::fprintf(stderr, "limit_loop: %s\n", why);
    return false;
  }
  bool Lost() const { return xcb_connection_has_error(connection_) != 0; }
  xcb_atom_t Atom(const char* name);
  void SetTitle(const char* title);
  Pixels PixelsOf(void* data) const { return {data, width_, height_, pitch_, format_}; }
  std::size_t ImageBytes() const { return PixelsOf(nullptr).PitchBytes() * std::size_t(height_); }

  void Handle(const xcb_generic_event_t* event);
  void Handled(std::uint32_t last);
  // Takes every event already read, without reading the connection; false when there was none.
  bool HandleQueued();
  bool WaitFor(Image& image);
  // Images of the window's size, and the whole frame put next.
  bool Remake();
  bool Attach(Image& image, std::size_t bytes);
  void Free();
  bool PutShared(Image& image, const Rect& rect);
  bool PutCore(const Rect& rect);

  xcb_connection_t* connection_;
  int screenNumber_;
  bool core_;
  bool whole_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint8_t depth_ = 0;
  PixelFormat format_ = PixelFormat::X8R8G8B8;
  int scanlinePad_ = 32;
  std::uint8_t completion_ = 0;
  bool descriptors_ = false;  // images are memfds, else SysV segments
  xcb_atom_t netName_ = 0, utf8_ = 0;
  std::size_t maximumRequestBytes_ = 0;

  int windowWidth_ = kArea, windowHeight_ = kArea;  // as the last ConfigureNotify told
  int width_ = 0, height_ = 0, pitch_ = 0;          // the images'
  bool putWhole_ = true;  // an expose or new images: the next put sends the whole frame
  Rect lastPutBox_;       // the triangle's box in the window's last put frame, in area pixels

  std::array<Image, x11::kMostRingImages> ring_{};
  std::size_t ringImages_ = 3;
  std::size_t current_ = 0;
  std::uint32_t lastAsked_ = 0;  // the latest put that asked for a completion
  bool anyAsked_ = false;
  std::size_t putsSinceAsked_ = x11::kMostRingImages;  // so that the first put asks

  Memory coreImage_;  // --core: the one image, in this process
  Image coreState_;
  unsigned coreFrames_ = 0;
  bool markerSent_ = false;
  xcb_get_input_focus_cookie_t marker_{};

  Memory own_;  // the 300 x 300 frame while the window is another size
  std::optional<Spans> ownHeld_;
  pixels::CopyScratch scratch_;
};

xcb_atom_t Loop::Atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

void Loop::SetTitle(const char* title) {
  const auto length = static_cast<std::uint32_t>(std::strlen(title));
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                      XCB_ATOM_STRING, 8, length, title);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, netName_, utf8_, 8, length,
                      title);
}

bool Loop::Open() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber_ && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return Fail("no such screen");
  const xcb_screen_t& screen = *screens.data;
  depth_ = screen.root_depth;

  // The screen's default visual, which must be true colour in one of the runtime's formats.
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen.root_visual) visual = v.data;
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
    return Fail("the screen's default visual is not TrueColor");
  int bitsPerPixel = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth_) {
      bitsPerPixel = f.data->bits_per_pixel;
      scanlinePad_ = f.data->scanline_pad;
    }
  const auto order = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                : XCB_IMAGE_ORDER_MSB_FIRST;
  bool known = false;
  for (const PixelFormat format : {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5,
                                   PixelFormat::X1R5G5B5, PixelFormat::X2R10G10B10}) {
    const pixels::ChannelLayout layout = pixels::LayoutOf(format);
    if (bitsPerPixel == pixels::BytesPerPixel(format) * 8 &&
        visual->red_mask == pixels::MaskOf(layout.red) &&
        visual->green_mask == pixels::MaskOf(layout.green) &&
        visual->blue_mask == pixels::MaskOf(layout.blue)) {
      format_ = format;
      known = true;
    }
  }
  if (!known || setup->image_byte_order != order || scanlinePad_ < 8 || scanlinePad_ % 8 != 0)
    return Fail("the screen's pixels are in none of the program's formats");

  if (!core_) {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    if (!shm || !shm->present) return Fail("the server has no MIT-SHM");
    completion_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
    // As the program: memfds where the server's MIT-SHM takes descriptors (1.2) and the
    // connection can pass them (a local socket), SysV segments elsewhere.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const bool local = getsockname(xcb_get_file_descriptor(connection_),
                                   reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                       address.ss_family == AF_UNIX;
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr);
    descriptors_ = local && version &&
                   (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
  }
  // In 4-byte units; xcb turns BIG-REQUESTS on where the server has it.
  maximumRequestBytes_ = std::size_t{xcb_get_maximum_request_length(connection_)} * 4;

  // No background: the server never clears the window between two puts.
  window_ = xcb_generate_id(connection_);
  const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(connection_, depth_, window_, screen.root, 0, 0, kArea, kArea, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  netName_ = Atom("_NET_WM_NAME");
  utf8_ = Atom("UTF8_STRING");
  const auto pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  SetTitle("limit_loop");
  gc_ = xcb_generate_id(connection_);
  const std::uint32_t noExposures = 0;
  xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  xcb_map_window(connection_, window_);
  if (!own_.Make(Pixels{nullptr, kArea, kArea, kArea, format_}.PitchBytes() * kArea))
    return Fail("out of memory");
  return Remake();
}

void Loop::Handled(std::uint32_t last) {
  for (Image& image : ring_)
    if (image.inFlight && !After(image.lastPut, last)) image.inFlight = false;
}

void Loop::Handle(const xcb_generic_event_t* event) {
  const std::uint8_t type = event->response_type & 0x7F;
  if (type == 0 || (!core_ && type == completion_)) {
    // A completion, or an error: the server is past that request.
    Handled(event->full_sequence);
  } else if (type == XCB_CONFIGURE_NOTIFY) {
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    windowWidth_ = configure->width;
    windowHeight_ = configure->height;
  } else if (type == XCB_EXPOSE) {
    putWhole_ = true;
  }
}

bool Loop::HandleQueued() {
  bool any = false;
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) {
    Handle(event);
    std::free(event);
    any = true;
  }
  return any;
}

bool Loop::WaitFor(Image& image) {
  while (image.inFlight && !Lost()) {
    if (HandleQueued()) continue;
    if (anyAsked_ && !After(image.lastPut, lastAsked_)) {
      // A completion is on its way.
      xcb_generic_event_t* event = xcb_wait_for_event(connection_);
      if (!event) break;
      Handle(event);
      std::free(event);
      continue;
    }
    const xcb_get_input_focus_cookie_t marker = xcb_get_input_focus(connection_);
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection_, marker, nullptr);
    if (!reply) break;
    std::free(reply);
    Handled(marker.sequence);
  }
  return !image.inFlight;
}

bool Loop::Attach(Image& image, std::size_t bytes) {
  image = Image{};
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  if (descriptors_) {
    // The server maps this very memory; xcb closes the descriptor once it has sent it.
    const int fd = memfd_create("limit_loop", MFD_CLOEXEC);
    if (fd < 0) return Fail("memfd_create failed");
    void* address = ftruncate(fd, off_t(bytes)) == 0
                        ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
    if (address == MAP_FAILED) {
      close(fd);
      return Fail("no memory for an image");
    }
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment, fd, 1));
    if (error || Lost()) {
      std::free(error);
      munmap(address, bytes);
      return Fail("the server cannot map this process's memory");
    }
    image.data = address;
    image.bytes = bytes;
    image.segment = segment;
    return true;
  }
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return Fail("shmget failed");
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return Fail("shmat failed");
  }
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment, static_cast<std::uint32_t>(id), 1));
  shmctl(id, IPC_RMID, nullptr);  // gone with the last attachment, even if this process is killed
  if (error || Lost()) {
    std::free(error);
    shmdt(address);
    return Fail(
        "the server cannot attach this process's memory (limit_loop --core puts without it)");
  }
  image.data = address;
  image.segment = segment;
  return true;
}

void Loop::Free() {
  for (Image& image : ring_) {
    if (!image.data) continue;
    WaitFor(image);
    if (!Lost()) xcb_shm_detach(connection_, image.segment);
    if (image.bytes)
      munmap(image.data, image.bytes);
    else
      shmdt(image.data);
    image = Image{};
  }
}

bool Loop::Remake() {
  Free();
  width_ = windowWidth_;
  height_ = windowHeight_;
  const int padPixels = scanlinePad_ / 8 / pixels::BytesPerPixel(format_);
  pitch_ = padPixels > 1 ? (width_ + padPixels - 1) / padPixels * padPixels : width_;
  putWhole_ = true;
  ownHeld_.reset();
  if (core_) {
    coreState_ = Image{};
    if (!coreImage_.Make(ImageBytes())) return Fail("out of memory");
    coreState_.data = coreImage_.data();
    return true;
  }
  ringImages_ = x11::RingImagesFor(ImageBytes());
  current_ = 0;
  for (std::size_t i = 0; i < ringImages_; ++i)
    if (!Attach(ring_[i], ImageBytes())) return false;
  return true;
}

bool Loop::PutShared(Image& image, const Rect& rect) {
  const bool ask = putsSinceAsked_ + 1 >= ringImages_ - 2;
  const xcb_void_cookie_t put = xcb_shm_put_image(
      connection_, window_, gc_, std::uint16_t(pitch_), std::uint16_t(height_),
      std::uint16_t(rect.x1), std::uint16_t(rect.y1), std::uint16_t(rect.x2 - rect.x1),
      std::uint16_t(rect.y2 - rect.y1), std::int16_t(rect.x1), std::int16_t(rect.y1), depth_,
      XCB_IMAGE_FORMAT_Z_PIXMAP, ask ? 1 : 0, image.segment, 0);
  image.lastPut = put.sequence;
  image.inFlight = true;
  if (ask) {
    lastAsked_ = put.sequence;
    anyAsked_ = true;
    putsSinceAsked_ = 0;
  } else {
    ++putsSinceAsked_;
  }
  current_ = (current_ + 1) % ringImages_;
  // Sent now, so that the server never waits for a request still in this process's buffer.
  return xcb_flush(connection_) > 0;
}

bool Loop::PutCore(const Rect& rect) {
  // Whole rows: the band the box covers, in requests the server takes.
  const Pixels image = PixelsOf(coreImage_.data());
  const std::size_t stride = image.PitchBytes();
  constexpr std::size_t kPutImageHeader = 28;  // with the longer header of BIG-REQUESTS
  const std::size_t most = maximumRequestBytes_ > kPutImageHeader
                               ? (maximumRequestBytes_ - kPutImageHeader) / stride
                               : 0;
  if (most == 0) return Fail("not one row fits a request");
  for (int first = rect.y1; first < rect.y2; first += int(most)) {
    const int rows = std::min(int(most), rect.y2 - first);
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, std::uint16_t(width_),
                  std::uint16_t(rows), 0, std::int16_t(first), 0, depth_,
                  static_cast<std::uint32_t>(stride * std::size_t(rows)), image.Row(first));
  }
  // A round trip every eight frames, waited for eight frames later: at most sixteen frames are
  // ever on their way.
  if (++coreFrames_ % kFramesPerRoundTrip == 0) {
    if (markerSent_) std::free(xcb_get_input_focus_reply(connection_, marker_, nullptr));
    marker_ = xcb_get_input_focus(connection_);
    markerSent_ = true;
    HandleQueued();
  }
  return xcb_flush(connection_) > 0;
}

// Out of line, as WalkEdges and DrawFrame are, so that callgrind counts each call.
[[gnu::noinline]] bool Loop::Frame(const std::array<Point, 3>& corners) {
  if ((windowWidth_ != width_ || windowHeight_ != height_) && !Remake()) return false;
  const Spans next = WalkEdges(corners);
  Image& image = core_ ? coreState_ : ring_[current_];
  if (!core_ && !WaitFor(image)) return false;
  const Pixels into = PixelsOf(image.data);
  const Rect window = pixels::Whole(width_, height_);
  const bool direct = width_ == kArea && height_ == kArea;
  // The part of the 300 x 300 frame the window's last frame and this one may differ in.
  Rect changed = next.box.Union(lastPutBox_);
  if (direct) {
    DrawFrame(into, whole_ || !image.held ? nullptr : &*image.held, next);
  } else {
    const Pixels own = {own_.data(), kArea, kArea, kArea, format_};
    DrawFrame(own, whole_ || !ownHeld_ ? nullptr : &*ownHeld_, next);
    ownHeld_ = next;
    // Stretched over what changed since this image's own last frame.
    const Rect stale =
        whole_ || !image.held ? pixels::Whole(kArea, kArea) : next.box.Union(image.held->box);
    pixels::CopyPixelRect(own, into, pixels::StretchedRect(stale, kArea, kArea, width_, height_),
                          scratch_);
    changed = pixels::StretchedRect(changed, kArea, kArea, width_, height_);
  }
  image.held = next;
  const Rect put = whole_ || putWhole_ ? window : changed.Within(width_, height_);
  putWhole_ = false;
  lastPutBox_ = next.box;
  if (put.Empty()) return true;  // nothing of the window changed: this triangle always has area
  return (core_ ? PutCore(put) : PutShared(image, put)) && !Lost();
}

bool Loop::Report(double rate) {
  char title[64];
  std::snprintf(title, sizeof title, "FPS = %6.2f", rate);
  SetTitle(title);
  // The events that came meanwhile, read from the connection: a resize or an expose is seen
  // within 100 ms even where no completion is waited for.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    Handle(event);
    std::free(event);
  }
  return xcb_flush(connection_) > 0 && !Lost();
}

}  // namespace

int main(int argc, char** argv) {
  bool core = false, whole = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--core" && !core) {
      core = true;
    } else if (option == "--whole" && !whole) {
      whole = true;
    } else {
      std::fprintf(stderr, "usage: limit_loop [--core] [--whole]\n");
      return 2;
    }
  }
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "limit_loop: cannot open the display\n");
    xcb_disconnect(connection);
    return 1;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  bool ok = false;
  {
    Loop loop(connection, screen, core, whole);
    using Clock = std::chrono::steady_clock;
    ok = loop.Open();
    double angle = 0.0;
    std::array<Point, 3> corners = CornersAt(angle);
    long frames = 0;
    Clock::time_point last = Clock::now();
    while (ok && !stopped) {
      ++frames;
      ok = loop.Frame(corners);
      // The program's rate: frames times 1000 over the milliseconds of a period longer than 100;
      // then the triangle turns.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
      if (ok && elapsed > 100) {
        ok = loop.Report(double(frames) * 1000.0 / double(elapsed));
        frames = 0;
        angle += 0.1;
        if (angle > 2.0 * std::numbers::pi) angle -= 2.0 * std::numbers::pi;
        corners = CornersAt(angle);
        last = Clock::now();
      }
    }
  }
  xcb_disconnect(connection);
  // SIGTERM and SIGINT end the loop at the next frame: a normal end.
  return ok || stopped ? 0 : 1;
}
