// The box is another process's window (SDL draws it from a forked child), so it is found the
// way any client finds a window: a top-level window created while the box is up, with the
// box's title. A window manager may put a frame around it and shift it by the frame; each move
// is therefore checked against where the box's window landed and corrected by the difference.
#include "BoxPlacement.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

namespace x11 {

namespace {

std::string NameOf(Display* connection, ::Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(connection, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 8)
    name.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return name;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

bool GeometryOf(Display* connection, ::Window window, Geometry& geometry) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(connection, window, &attributes)) return false;
  ::Window child;
  if (!XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &geometry.x,
                             &geometry.y, &child))
    return false;
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  geometry.viewable = attributes.map_state == IsViewable;
  return true;
}

// Windows of other clients may go at any moment: a request on one that has gone is expected
// on this connection, and handed on for every other.
Display* following = nullptr;
XErrorHandler previousHandler = nullptr;
int IgnoreErrorsWhileFollowing(Display* connection, XErrorEvent* error) {
  if (connection == following) return 0;
  return previousHandler ? previousHandler(connection, error) : 0;
}

}  // namespace

// Everything but the event loop happens here, on the calling thread, before SDL forks the box's
// child: a fork while another thread is inside XOpenDisplay or XCloseDisplay would leave the
// child with Xlib's global lock held.
BoxPlacement::BoxPlacement(SDL_Window* owner, const char* caption) : caption_(caption) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  connection_ = XOpenDisplay(nullptr);
  if (!connection_) return;
  Display* connection = connection_;
  following = connection;
  previousHandler = XSetErrorHandler(IgnoreErrorsWhileFollowing);
  const ::Window root = DefaultRootWindow(connection);
  XSelectInput(connection, root, SubstructureNotifyMask);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const Uint32 flags = owner ? SDL_GetWindowFlags(owner) : 0;
  if ((flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) &&
      SDL_GetWindowWMInfo(owner, &info) && info.subsystem == SDL_SYSWM_X11)
    owner_ = info.info.x11.window;
  XSync(connection, False);
  if (pipe2(stop_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { Follow(); });
}

BoxPlacement::~BoxPlacement() {
  if (stop_[1] >= 0) close(stop_[1]);
  if (thread_.joinable()) thread_.join();
  if (stop_[0] >= 0) close(stop_[0]);
  if (!connection_) return;
  XCloseDisplay(connection_);
  // Somebody else's handler set meanwhile stays.
  if (const XErrorHandler current = XSetErrorHandler(previousHandler);
      current != IgnoreErrorsWhileFollowing)
    XSetErrorHandler(current);
  following = nullptr;
}

void BoxPlacement::Follow() {
  Display* connection = connection_;
  const ::Window root = DefaultRootWindow(connection);
  // The middle of the owner's drawing area, read when the box is there to be placed: the
  // window manager may still be putting the owner back on screen when the box is asked for.
  const auto centre = [&](int& x, int& y) {
    Geometry area;
    if (owner_ && GeometryOf(connection, owner_, area) && area.viewable) {
      x = area.x + area.width / 2;
      y = area.y + area.height / 2;
    } else {
      x = DisplayWidth(connection, DefaultScreen(connection)) / 2;
      y = DisplayHeight(connection, DefaultScreen(connection)) / 2;
    }
  };
  std::set<::Window> candidates;
  ::Window box = 0;
  // A window manager may still place the box after it first shows, so it is followed as long
  // as it is up; a few moves at most, so that no window manager is fought for good.
  int moves = 0;
  int requestX = 0, requestY = 0;  // where the box was last asked to go
  // A move is answered by a ConfigureNotify (a synthetic one from a window manager); until then,
  // or for a while when none comes, the box is not where it will be.
  bool answered = true;
  bool premoved = false;
  auto asked = std::chrono::steady_clock::now();
  const auto place = [&] {
    if (!answered && std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(300))
      return;
    Geometry now;
    if (moves >= 8 || !GeometryOf(connection, box, now)) return;
    int centreX = 0, centreY = 0;
    centre(centreX, centreY);
    if (!now.viewable) {
      // Not on screen yet: moved where it belongs right away, so that a window manager that
      // has not placed it yet shows it there; once shown, the frame's offset is corrected.
      if (!premoved)
        XMoveWindow(connection, box, centreX - now.width / 2, centreY - now.height / 2);
      premoved = true;
      return;
    }
    const int dx = centreX - (now.x + now.width / 2);
    const int dy = centreY - (now.y + now.height / 2);
    if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) return;
    if (moves == 0) {
      requestX = now.x;
      requestY = now.y;
    }
    requestX += dx;
    requestY += dy;
    ++moves;
    XMoveWindow(connection, box, requestX, requestY);
    XFlush(connection);
    answered = false;
    asked = std::chrono::steady_clock::now();
  };

  for (;;) {
    while (XPending(connection) > 0) {
      XEvent event;
      XNextEvent(connection, &event);
      ::Window window = 0;
      switch (event.type) {
        case CreateNotify:
          if (box || event.xcreatewindow.parent != root || event.xcreatewindow.override_redirect)
            break;
          window = event.xcreatewindow.window;
          XSelectInput(connection, window, PropertyChangeMask | StructureNotifyMask);
          candidates.insert(window);
          break;
        case PropertyNotify:
          window = event.xproperty.window;
          break;
        case MapNotify:
          window = event.xmap.window;
          break;
        case ConfigureNotify:
          if (event.xconfigure.window == box) answered = true;
          break;
        default:
          break;
      }
      if (!box && candidates.count(window) && NameOf(connection, window) == caption_) box = window;
    }
    if (box) place();
    pollfd waits[2] = {{ConnectionNumber(connection), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Looked at again after each event (a window manager answers a move with a synthetic
    // ConfigureNotify) and every 50 ms.
    if (poll(waits, 2, 50) < 0) continue;
    if (waits[1].revents) break;
  }
}

}  // namespace x11
