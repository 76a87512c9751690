/*
 * Starts weston on an X display through its x11 backend, and drives its pointer there through
 * XTest. The constructor checks that weston is on PATH and launches it in a session of its own,
 * with the private runtime folder and the inherited Wayland variables removed. It then polls for
 * up to 20 s until weston's socket exists and a viewable X window titled "Weston Compositor" is
 * found. `output_` holds that window, and Pointer aims at it later. Any failure sets `error_` and
 * leaves `output_` at zero; the destructor ends the whole session.
 */
#include "Weston.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fstream>

namespace e2e {

namespace fs = std::filesystem;

Weston::Weston(const std::string& xDisplay, const fs::path& logFolder, int width, int height)
    : Compositor("project1-wayland-", "wayland-project1"), xDisplay_(xDisplay) {
  if (FindInPath("weston").empty()) {
    error_ = "weston is not installed (scripts/packages.sh lists it)";
    return;
  }
  const fs::path log = logFolder / "weston.log";
  Launch launch;
  launch.argv = {"weston",
                 "--backend=x11-backend.so",
                 "--use-pixman",
                 "--no-config",
                 "--socket=" + socket_,
                 "--width=" + std::to_string(width),
                 "--height=" + std::to_string(height)};
  // XDG_RUNTIME_DIR is the runtime folder where the readiness check below looks for `socket_`, so
  // both must name the same folder.
  launch.setEnv = {"DISPLAY=" + xDisplay, "XDG_RUNTIME_DIR=" + runtime_.path().string()};
  launch.unsetEnv = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  if (!StartInSession(launch, log, weston_)) return;
  auto x = XClient::Connect(xDisplay);
  if (!x) {
    error_ = "cannot connect to " + xDisplay;
    return;
  }
  // Ready once its socket is there and its output window is shown.
  const auto findOutput = [&] {
    for (const Window window : x->AllWindows())
      if (x->Viewable(window) && x->Title(window).starts_with("Weston Compositor")) return window;
    return Window{0};
  };
  PollUntil(
      [&] {
        // If weston has ended, the wait stops at once; the check after the poll tells "ended" from
        // "no window" by Running().
        if (!weston_->Running()) return true;
        if (!fs::exists(runtime_.path() / socket_)) return false;
        output_ = findOutput();
        return output_ != 0;
      },
      20s);
  // An empty `output_` covers all three outcomes: weston ended, the socket never appeared, or no
  // matching window appeared within 20 s.
  if (!output_) {
    error_ = std::string(weston_->Running() ? "weston showed no output window: "
                                            : "weston ended at its start: ") +
             LastLines(log);
  }
}

Weston::~Weston() { EndSessionOf(weston_); }

bool Weston::Pointer(int x, int y, bool click) {
  ::Display* display = XOpenDisplay(xDisplay_.c_str());
  if (!display) return false;
  XWindowAttributes attributes;
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  // (x, y) is relative to the output window, and XTranslateCoordinates gives its root position: a
  // window at (100, 50) and (10, 20) gives (110, 70).
  if (!XGetWindowAttributes(display, output_, &attributes) ||
      !XTranslateCoordinates(display, output_, DefaultRootWindow(display), x, y, &rootX, &rootY,
                             &child)) {
    XCloseDisplay(display);
    return false;
  }
  // Out past the window's right edge (the test displays are wider than weston's output), and in.
  const int screen = DefaultScreen(display);
  // rootX - x is the window's left edge on the root, so adding the width plus 10 puts the pointer
  // 10 px past its right edge, at the target height.
  XTestFakeMotionEvent(display, screen, rootX - x + attributes.width + 10, rootY, CurrentTime);
  XTestFakeMotionEvent(display, screen, rootX, rootY, CurrentTime);
  if (click) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  }
  // Sync before closing, so that the faked events are handled while the pointer is still where
  // this call put it.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace e2e
