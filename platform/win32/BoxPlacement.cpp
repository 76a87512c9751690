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

#include <cstdlib>
#include <cstring>
#include <set>

namespace win32 {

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

  centreX_ = DisplayWidth(connection, DefaultScreen(connection)) / 2;
  centreY_ = DisplayHeight(connection, DefaultScreen(connection)) / 2;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  const Uint32 flags = owner ? SDL_GetWindowFlags(owner) : 0;
  Geometry area;
  if ((flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) &&
      SDL_GetWindowWMInfo(owner, &info) && info.subsystem == SDL_SYSWM_X11 &&
      GeometryOf(connection, info.info.x11.window, area) && area.viewable) {
    centreX_ = area.x + area.width / 2;
    centreY_ = area.y + area.height / 2;
  }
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
  const int centreX = centreX_, centreY = centreY_;
  std::set<::Window> candidates;
  ::Window box = 0;
  int moves = 0;
  int requestX = 0, requestY = 0;  // where the box was last asked to go
  bool settled = false;
  const auto place = [&] {
    Geometry now;
    if (!GeometryOf(connection, box, now) || !now.viewable) return;
    const int dx = centreX - (now.x + now.width / 2);
    const int dy = centreY - (now.y + now.height / 2);
    if ((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) || moves >= 4) {
      settled = true;
      return;
    }
    if (moves == 0) {
      requestX = now.x;
      requestY = now.y;
    }
    requestX += dx;
    requestY += dy;
    ++moves;
    XMoveWindow(connection, box, requestX, requestY);
    XFlush(connection);
  };

  while (!settled) {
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
          window = event.xconfigure.window;
          break;
        default:
          break;
      }
      if (!box && candidates.count(window) && NameOf(connection, window) == caption_) box = window;
    }
    if (box) place();
    if (settled) break;
    pollfd waits[2] = {{ConnectionNumber(connection), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A window manager answers a move with a synthetic ConfigureNotify; one that sends none is
    // looked at again after a while.
    if (poll(waits, 2, box ? 50 : 200) < 0) continue;
    if (waits[1].revents) break;
  }
}

}  // namespace win32
