// The X display behind SDL's windows. Xlib is one library for the whole process, so its handler
// for a lost connection covers the connection SDL opened as well as any other.
#include "DisplayConnection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace display {

namespace {

void (*endHandler)() = nullptr;
pid_t program = 0;  // the process that installed the handler
std::atomic<bool> lost{false};

// Xlib calls this once it has found a connection broken, and calls exit() itself if this
// returns. exit() would run the atexit handlers and static destructors, which close windows and
// the display on the dead connection and so come back here. So this never returns: it does
// what must be done before the end, then _exit.
[[noreturn]] int OnLostConnection(Display* connection) {
  // SDL draws a message box in a forked child with a connection of its own; the program
  // notices the loss itself and reports it.
  if (getpid() != program) _exit(1);
  // Lost again while ending (a window or connection closed on the way): end now.
  if (lost.exchange(true)) _exit(1);
  const char* name = std::getenv("DISPLAY");
  if ((!name || !*name) && connection) name = DisplayString(connection);
  std::fprintf(stderr, "%s: lost the connection to display \"%s\"\n", program_invocation_short_name,
               name ? name : "");
  std::fflush(stderr);
  if (endHandler) endHandler();
  _exit(1);
}

// Whether the 32-bit property of `window` holds `wanted` (in its first item, with `firstOnly`).
template <class Item>
bool HasItem(Display* connection, ::Window window, Atom property, Atom type, Item wanted,
             bool firstOnly) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(connection, window, property, 0, 64, False, type, &actualType,
                         &actualFormat, &count, &after, &data) != Success)
    return false;
  bool found = false;
  if (data && actualFormat == 32) {
    // Xlib hands format-32 items over as longs.
    const auto* items = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      found = static_cast<Item>(items[i]) == wanted;
      if (firstOnly) break;
    }
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

void EndOnLostConnection(void (*beforeEnd)()) {
  endHandler = beforeEnd;
  program = getpid();
  XSetIOErrorHandler(OnLostConnection);
}

bool ConnectionLost() { return lost.load(); }

std::optional<bool> Minimized(SDL_Window* window) {
  if (!window || lost.load()) return std::nullopt;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  Display* connection = info.info.x11.display;
  const ::Window xwindow = info.info.x11.window;
  // Atoms that do not exist yet cannot be on the window.
  const Atom wmState = XInternAtom(connection, "WM_STATE", True);
  const Atom netState = XInternAtom(connection, "_NET_WM_STATE", True);
  const Atom hidden = XInternAtom(connection, "_NET_WM_STATE_HIDDEN", True);
  // ICCCM: WM_STATE's first item is the state, IconicState while iconified.
  if (wmState != None && HasItem(connection, xwindow, wmState, wmState, long{IconicState}, true))
    return true;
  if (netState != None && hidden != None &&
      HasItem(connection, xwindow, netState, XA_ATOM, hidden, false))
    return true;
  return false;
}

}  // namespace display
