#include "CorePuts.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include <SDL.h>

namespace x11 {
namespace {

// A round trip after every this many frames, waited for as many frames later: the program stops
// only when the server has fallen that far behind, and at most twice as many frames are ever on
// their way.
constexpr unsigned kFramesPerRoundTrip = 8;

// The bands a frame is converted or stretched into are at most this big.
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

// What a PutImage request takes beside its pixels, with the longer header of BIG-REQUESTS, and
// without it.
constexpr std::size_t kPutImageHeader = 28;
constexpr std::size_t kPutImageShortHeader = 24;

}  // namespace

CorePuts::CorePuts(Connection& connection, xcb_window_t window, xcb_gcontext_t gc,
                   const WindowFormat& format)
    : owner_(connection),
      connection_(connection.get()),
      window_(window),
      gc_(gc),
      format_(format),
      // In 4-byte units; xcb turns BIG-REQUESTS on where the server has it, at this first ask.
      maximumRequestBytes_(std::size_t{xcb_get_maximum_request_length(connection_)} * 4) {}

CorePuts::~CorePuts() {
  FreePixmap();
  if (owner_.Lost() || owner_.Stalled()) return;
  // Once the swap chain is gone, every frame it was given is in the window, as on the shared path.
  if (markerSent_ && owner_.AwaitReply(marker_) != Answer::kCame) return;
  owner_.RoundTrip();
  owner_.DispatchQueued();
}

void CorePuts::FreePixmap() {
  if (pixmap_ && !owner_.Lost()) xcb_free_pixmap(connection_, pixmap_);
  pixmap_ = 0;
  pixmapWidth_ = pixmapHeight_ = 0;
}

bool CorePuts::PixmapOf(int width, int height) {
  if (pixmap_ && pixmapWidth_ == width && pixmapHeight_ == height) return true;
  FreePixmap();
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_generic_error_t* error = nullptr;
  const Answer answer =
      owner_.Check(xcb_create_pixmap_checked(connection_, format_.depth, pixmap, window_,
                                             static_cast<std::uint16_t>(width),
                                             static_cast<std::uint16_t>(height)),
                   &error);
  if (error || answer != Answer::kCame) {
    if (!error) xcb_free_pixmap(connection_, pixmap);  // made once the server goes on
    std::free(error);
    return false;
  }
  pixmap_ = pixmap;
  pixmapWidth_ = width;
  pixmapHeight_ = height;
  return true;
}

Answer CorePuts::BoundTheQueue(bool& marked) {
  if (++frames_ % kFramesPerRoundTrip != 0) return Answer::kCame;
  if (std::exchange(markerSent_, false))
    if (const Answer answer = owner_.AwaitReply(marker_); answer != Answer::kCame) return answer;
  marker_ = xcb_get_input_focus(connection_).sequence;
  markerSent_ = marked = true;
  // Nothing asks for events here; the errors of puts into a window that just went would pile up.
  // Waiting for the reply has read those of the puts before the last marker.
  owner_.DispatchQueued();
  return Answer::kCame;
}

CorePuts::Outcome CorePuts::Put(const pixels::Pixels& frame, int width, int height,
                                const pixels::Rect& changed) {
  if (owner_.Lost()) return Outcome::Lost;
  if (owner_.Stalled()) return Outcome::LeftOut;
  const pixels::Rect rows = changed.Within(width, height);
  if (rows.Empty()) return Outcome::LeftOut;
  const int top = rows.y1, count = rows.y2 - rows.y1;
  const int pitch = format_.PitchOf(width);
  const pixels::Pixels layout{nullptr, width, height, pitch, format_.pixels};
  const std::size_t stride = layout.PitchBytes();
  const std::size_t rowsPerRequest = maximumRequestBytes_ > kPutImageHeader
                                         ? (maximumRequestBytes_ - kPutImageHeader) / stride
                                         : 0;
  if (rowsPerRequest == 0) return Outcome::LeftOut;  // not even one row fits a request
  const bool asItIs = frame.format == format_.pixels && frame.width == width &&
                      frame.height == height && frame.pitch == pitch;
  std::size_t bandRows = std::size_t(count);
  if (!asItIs) bandRows = std::clamp<std::size_t>(kBandBytes / stride, 1, bandRows);
  bandRows = std::min(bandRows, rowsPerRequest);
  // Each request fits the room the socket has when it is written, so that a server that stops
  // reading never leaves a write waiting.
  bandRows = std::min(bandRows, std::max<std::size_t>(1, owner_.PartBytes() / stride));
  // Where memory is short, smaller bands; without room for even one row the frame is left out.
  while (!asItIs) {
    try {
      band_.resize((bandRows * stride + 3) / 4);
      break;
    } catch (const std::bad_alloc&) {
      if (bandRows == 1) return Outcome::LeftOut;
      bandRows /= 2;
    }
  }

  // One request shows the rows at once; several go through the pixmap.
  const bool once = bandRows >= std::size_t(count);
  const xcb_drawable_t into = !once && PixmapOf(width, height) ? pixmap_ : window_;
  const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
  // Whether xcb has written everything asked of it so far: it writes what it holds before a
  // request too long to hold, so a put it wrote whole leaves it nothing to flush.
  bool allWritten = false;
  for (int first = top; first < rows.y2; first += static_cast<int>(bandRows)) {
    const int band = std::min(static_cast<int>(bandRows), rows.y2 - first);
    // Where the server does not read in time, the rest of the frame is left out; bands already
    // sent went into the pixmap, and the window shows none of them.
    const std::size_t bytes = stride * std::size_t(band) + kPutImageHeader;
    if (const Answer flushed = owner_.Flush(); flushed != Answer::kCame)
      return flushed == Answer::kLost ? Outcome::Lost : Outcome::LeftOut;
    if (const Answer room = owner_.AwaitRoom(bytes, deadline); room != Answer::kCame)
      return room == Answer::kLost ? Outcome::Lost : Outcome::LeftOut;
    const std::uint8_t* data;
    if (asItIs) {
      data = frame.Row(first);
    } else {
      const pixels::Pixels made{band_.data(), width, band, pitch, format_.pixels};
      try {
        pixels::CopyPixelRows(frame, made, first, height, scratch_);
      } catch (const std::bad_alloc&) {
        // The scratch rows are made at the first band's width, before anything is sent.
        return Outcome::LeftOut;
      }
      data = made.Row(0);
    }
    const std::uint64_t written = xcb_total_written(connection_);
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, into, gc_,
                  static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(band), 0,
                  static_cast<std::int16_t>(first), 0, format_.depth,
                  static_cast<std::uint32_t>(stride * std::size_t(band)), data);
    // At least the request's pixels and its shorter header: a request xcb holds writes nothing.
    allWritten = xcb_total_written(connection_) - written >=
                 stride * std::size_t(band) + kPutImageShortHeader;
  }
  if (into != window_) {
    xcb_copy_area(connection_, into, window_, gc_, 0, static_cast<std::int16_t>(top), 0,
                  static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(count));
    allWritten = false;
  }
  bool marked = false;
  if (BoundTheQueue(marked) == Answer::kLost) return Outcome::Lost;
  // Where the server is not reading, the frame waits in xcb for it.
  if ((marked || !allWritten) && owner_.Flush() == Answer::kLost) return Outcome::Lost;
  return owner_.Lost() ? Outcome::Lost : Outcome::Put;
}

}  // namespace x11
