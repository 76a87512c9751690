// A form's window on X11, through the display connection and window that SDL hands out.
//
// Background: SDL creates its windows with no background, so the X server leaves whatever was
// on the screen in a part of the window that comes into view (a closed message box, a window
// that passed over it) until the program draws there again. A form that is not drawn on keeps
// such ghosts for good. With a background pixel the server paints those parts itself, when
// they come into view and at no other time: frames presented into the window are never
// cleared between, so the colour shows only where nobody has drawn since.
//
// Placement: a window manager puts the top-left corner of its frame where the window asked to
// be, so a centred client area gives a frame whose centre sits low and right by half the
// frame's extra height and width. The frame's extents are known only from the window manager:
// asked for before the window is mapped (_NET_REQUEST_FRAME_EXTENTS, which it answers with an
// estimate in _NET_FRAME_EXTENTS), and set for good once it manages the window. The window is
// moved to the centred place before it is mapped, and moved again after mapping only when the
// frame did not end up there.
#include "FormWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace vcl {

Point CentredFrameCorner(int screenWidth, int screenHeight, int clientWidth, int clientHeight,
                         const FrameExtents& frame) {
  const int width = clientWidth + frame.left + frame.right;
  const int height = clientHeight + frame.top + frame.bottom;
  return {std::max(0, (screenWidth - width) / 2), std::max(0, (screenHeight - height) / 2)};
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window manager gets to answer, before the window is mapped and after. Window
// managers answer in a few milliseconds; a busy one costs at most this at start.
constexpr auto kEstimateWait = 200ms;
constexpr auto kManagedWait = 500ms;

struct XWindowRef {
  Display* display;
  ::Window window;
};

std::optional<XWindowRef> X11WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return std::nullopt;
  return XWindowRef{info.info.x11.display, info.info.x11.window};
}

// The format-32 items of a property, or nothing when it is not set.
std::optional<std::vector<long>> LongsOf(Display* display, ::Window window, const char* name,
                                         Atom type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                         &actualFormat, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::vector<long>> items;
  if (data && actualType != None && actualFormat == 32) {
    // Xlib hands format-32 items over as longs.
    const auto* longs = reinterpret_cast<const long*>(data);
    items.emplace(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

// The atoms a running EWMH window manager says it supports; empty when none runs.
std::vector<long> SupportedByWindowManager(Display* display) {
  const ::Window root = DefaultRootWindow(display);
  const auto check = LongsOf(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!check || check->empty()) return {};
  // The check window names itself while the window manager that made it runs.
  const auto self = LongsOf(display, static_cast<::Window>(check->front()),
                            "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!self || self->empty() || self->front() != check->front()) return {};
  return LongsOf(display, root, "_NET_SUPPORTED", XA_ATOM).value_or(std::vector<long>{});
}

bool Supports(Display* display, const std::vector<long>& supported, const char* name) {
  const auto atom = static_cast<long>(XInternAtom(display, name, False));
  return std::find(supported.begin(), supported.end(), atom) != supported.end();
}

std::optional<FrameExtents> ReadExtents(const XWindowRef& x) {
  const auto items = LongsOf(x.display, x.window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!items || items->size() < 4) return std::nullopt;
  const auto& v = *items;
  return FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                      static_cast<int>(v[3])};
}

// Polls `read` until it gives a value or `wait` has passed. The display connection is SDL's:
// only requests are made here, so the events it queues meanwhile stay for SDL's loop.
template <class Read>
auto PollFor(Read read, Clock::duration wait) -> decltype(read()) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (auto value = read()) return value;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

// An 8-bit channel value scaled to the width of `mask` and put in its place.
unsigned long ChannelBits(std::uint8_t value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long scaled =
      bits >= 8 ? (static_cast<unsigned long>(value) * ((1ul << bits) - 1) + 127) / 255
                : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << shift) & mask;
}

void RequestExtents(const XWindowRef& x) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x.window;
  event.xclient.message_type = XInternAtom(x.display, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  XSendEvent(x.display, DefaultRootWindow(x.display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x.display);
}

}  // namespace

void SetWindowBackground(SDL_Window* window, TColor rgb) {
  const auto x = X11WindowOf(window);
  if (!x) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x->display, x->window, &attributes)) return;
  unsigned long pixel = 0;
  const Visual* visual = attributes.visual;
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    // SDL may take a direct-colour visual (it does on Xvfb), with a colour map of its own whose
    // every cell it owns and fills with straight ramps, so no cell can be allocated there: the
    // pixel is the colour's channels put into the visual's masks, as on a true-colour visual.
    pixel = ChannelBits(GetRValue(rgb), visual->red_mask) |
            ChannelBits(GetGValue(rgb), visual->green_mask) |
            ChannelBits(GetBValue(rgb), visual->blue_mask);
  } else {
    XColor color{};
    color.red = static_cast<unsigned short>(GetRValue(rgb) * 257);
    color.green = static_cast<unsigned short>(GetGValue(rgb) * 257);
    color.blue = static_cast<unsigned short>(GetBValue(rgb) * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(x->display, attributes.colormap, &color)) return;  // the nearest it has
    pixel = color.pixel;
  }
  XSetWindowBackground(x->display, x->window, pixel);
  XClearWindow(x->display, x->window);
  XFlush(x->display);
}

void ShowCentredOnDesktop(SDL_Window* window) {
  const auto x = X11WindowOf(window);
  XWindowAttributes attributes;
  if (!x || !XGetWindowAttributes(x->display, x->window, &attributes)) {
    SDL_ShowWindow(window);
    return;
  }
  const int screenWidth = WidthOfScreen(attributes.screen);
  const int screenHeight = HeightOfScreen(attributes.screen);
  const auto cornerFor = [&](const FrameExtents& frame) {
    return CentredFrameCorner(screenWidth, screenHeight, attributes.width, attributes.height,
                              frame);
  };
  // Under a window manager a window's position is that of its frame's corner, so one move
  // serves with and without a frame.
  const auto moveTo = [&](Point corner) {
    XMoveWindow(x->display, x->window, corner.x, corner.y);
    XFlush(x->display);
  };

  const std::vector<long> supported = SupportedByWindowManager(x->display);
  const bool reportsExtents = Supports(x->display, supported, "_NET_FRAME_EXTENTS");
  std::optional<FrameExtents> estimate;
  if (reportsExtents && Supports(x->display, supported, "_NET_REQUEST_FRAME_EXTENTS")) {
    RequestExtents(*x);
    estimate = PollFor([&] { return ReadExtents(*x); }, kEstimateWait);
  }
  const Point target = cornerFor(estimate.value_or(FrameExtents{}));
  moveTo(target);

  SDL_ShowWindow(window);  // returns once the window is mapped
  if (!reportsExtents) return;

  // Managed: the window manager has set WM_STATE and the frame's final extents.
  const Atom wmState = XInternAtom(x->display, "WM_STATE", False);
  const auto managed = PollFor(
      [&]() -> std::optional<FrameExtents> {
        if (!LongsOf(x->display, x->window, "WM_STATE", wmState)) return std::nullopt;
        return ReadExtents(*x);
      },
      kManagedWait);
  if (!managed) return;
  const Point wanted = cornerFor(*managed);
  int clientX = 0, clientY = 0;
  ::Window child;
  if (!XTranslateCoordinates(x->display, x->window, DefaultRootWindow(x->display), 0, 0, &clientX,
                             &clientY, &child))
    return;
  const Point frameCorner{clientX - managed->left, clientY - managed->top};
  if (frameCorner != wanted) moveTo(wanted);
}

}  // namespace vcl
