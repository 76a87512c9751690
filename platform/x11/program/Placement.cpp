// Frame extents as the window manager gives them, and the form centred with them.
#include "Placement.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "Properties.h"

namespace x11 {

Point CentredFrameCorner(int screenWidth, int screenHeight, int clientWidth, int clientHeight,
                         const FrameExtents& frame) {
  const int width = clientWidth + frame.left + frame.right;
  const int height = clientHeight + frame.top + frame.bottom;
  return {std::max(0, (screenWidth - width) / 2), std::max(0, (screenHeight - height) / 2)};
}

std::optional<FrameExtents> ReadFrameExtents(Display* display, Window window) {
  const auto items = ReadProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (!items || items->size() < 4) return std::nullopt;
  const auto& v = *items;
  return FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                      static_cast<int>(v[3])};
}

std::vector<long> SupportedByWindowManager(Display* display) {
  const Window root = DefaultRootWindow(display);
  const auto check = ReadProperty(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!check || check->empty()) return {};
  // The check window names itself while the window manager that made it runs. One that has
  // ended may leave the property behind, naming a window that no longer exists (the error comes
  // with the reply).
  const std::optional<std::vector<long>> self = ReadProperty(
      display, static_cast<Window>(check->front()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!self || self->empty() || self->front() != check->front()) return {};
  return ReadProperty(display, root, "_NET_SUPPORTED", XA_ATOM).value_or(std::vector<long>{});
}

bool Supports(Display* display, const std::vector<long>& supported, const char* name) {
  if (supported.empty()) return false;
  bool answered = false;
  const std::optional<Atom> atom = FindAtom(display, name, answered);
  return atom &&
         std::find(supported.begin(), supported.end(), static_cast<long>(*atom)) != supported.end();
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window manager gets to answer, before a window is mapped and after. Window
// managers answer in a few milliseconds; a busy one costs at most this at start.
constexpr auto kEstimateWait = 200ms;
constexpr auto kManagedWait = 500ms;
constexpr auto kPollStep = 2ms;

// Reads `read` until it gives a value, `wait` has passed or `pause` stops the wait.
template <class Read>
auto PollFor(Read read, Clock::duration wait, const Pause& pause) -> decltype(read()) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (auto value = read()) return value;
    if (Clock::now() >= deadline || !pause(kPollStep)) return std::nullopt;
  }
}

bool Sleep(std::chrono::milliseconds step) {
  std::this_thread::sleep_for(step);
  return true;
}

}  // namespace

std::optional<FrameExtents> EstimateFrameExtents(Display* display, Window window,
                                                 const std::vector<long>& supported,
                                                 const Pause& pause) {
  bool answered = false;
  const std::optional<Atom> request = FindAtom(display, "_NET_REQUEST_FRAME_EXTENTS", answered);
  if (!request ||
      std::find(supported.begin(), supported.end(), static_cast<long>(*request)) == supported.end())
    return std::nullopt;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = *request;
  event.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return PollFor([&] { return ReadFrameExtents(display, window); }, kEstimateWait, pause);
}

namespace {

// Shows the window as SDL does where the server answers. SDL's show waits for the map without an
// end: a server that does not answer is asked to map it, and SDL hears of the map as of any.
void Show(Display* display, Window window, SDL_Window* sdlWindow) {
  if (Answers(display)) {
    SDL_ShowWindow(sdlWindow);
    return;
  }
  XMapRaised(display, window);
  XFlush(display);
}

}  // namespace

void ShowCentred(Display* display, Window window, SDL_Window* sdlWindow) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  bool answered = false;
  auto* geometry = static_cast<xcb_get_geometry_reply_t*>(
      AwaitReply(display, xcb_get_geometry(connection, window).sequence, answered));
  const Screen* screen = nullptr;
  for (int i = 0; geometry && i < ScreenCount(display); ++i)
    if (RootWindow(display, i) == geometry->root) screen = ScreenOfDisplay(display, i);
  if (!screen) {
    std::free(geometry);
    Show(display, window, sdlWindow);
    return;
  }
  const int screenWidth = WidthOfScreen(screen);
  const int screenHeight = HeightOfScreen(screen);
  const int width = geometry->width, height = geometry->height;
  std::free(geometry);
  const auto cornerFor = [&](const FrameExtents& frame) {
    return CentredFrameCorner(screenWidth, screenHeight, width, height, frame);
  };
  // Under a window manager a window's position is that of its frame's corner, so one move
  // serves with and without a frame.
  const auto moveTo = [&](Point corner) {
    XMoveWindow(display, window, corner.x, corner.y);
    XFlush(display);
  };

  const std::vector<long> supported = SupportedByWindowManager(display);
  const bool reportsExtents = Supports(display, supported, "_NET_FRAME_EXTENTS");
  std::optional<FrameExtents> estimate;
  if (reportsExtents) estimate = EstimateFrameExtents(display, window, supported, Sleep);
  moveTo(cornerFor(estimate.value_or(FrameExtents{})));

  Show(display, window, sdlWindow);  // once the window is mapped, where the server answers
  if (!reportsExtents) return;

  // Managed: the window manager has set WM_STATE and the frame's final extents.
  const auto managed = PollFor(
      [&]() -> std::optional<FrameExtents> {
        if (!ReadProperty(display, window, "WM_STATE", AnyPropertyType)) return std::nullopt;
        return ReadFrameExtents(display, window);
      },
      kManagedWait, Sleep);
  if (!managed) return;
  const Point wanted = cornerFor(*managed);
  auto* translated = static_cast<xcb_translate_coordinates_reply_t*>(AwaitReply(
      display,
      xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window),
                                static_cast<xcb_window_t>(DefaultRootWindow(display)), 0, 0)
          .sequence,
      answered));
  if (!translated) return;
  const Point frameCorner{translated->dst_x - managed->left, translated->dst_y - managed->top};
  std::free(translated);
  if (frameCorner != wanted) moveTo(wanted);
}

}  // namespace x11
