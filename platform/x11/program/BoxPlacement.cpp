// Where the X11 message box goes: the frame the window manager will give it, and its owner's
// client area once the window manager has done with the owner.
#include "BoxPlacement.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "Properties.h"

namespace x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the window manager gets to finish putting a restored owner back (openbox's restore
// takes about 170 ms on an idle machine), and how often the owner is read meanwhile.
constexpr auto kSettleWait = 1s;
constexpr auto kSettleStep = 15ms;

// The size of the top-level window that holds `window`: the window manager's frame, or the
// window itself without one.
std::optional<Area> TopLevelSize(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (;;) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  return Area{0, 0, attributes.width, attributes.height};
}

// Where the owner's client area is once the window manager has done with it: viewable, not
// iconic, its frame as large as the window and the frame's extents (while openbox animates a
// restore, the frame is smaller and moves), and at the same place on two reads in a row. Nothing
// when the owner is not shown, or when `pause` stops the wait. After kSettleWait the last place
// read.
std::optional<Area> SettledOwnerArea(Display* display, Window owner, const Pause& pause) {
  const Atom wmState = AtomOf(display, "WM_STATE");
  const auto deadline = Clock::now() + kSettleWait;
  std::optional<Area> previous;
  for (;;) {
    const auto area = ViewableArea(display, owner);
    if (!area) return std::nullopt;
    const auto state = ReadProperty(display, owner, "WM_STATE", wmState);
    if (state && !state->empty() && state->front() == IconicState) return std::nullopt;
    bool settled = !state || (!state->empty() && state->front() == NormalState);
    if (const auto frame = ReadFrameExtents(display, owner)) {
      const auto top = TopLevelSize(display, owner);
      settled = settled && top && top->width >= area->width + frame->left + frame->right &&
                top->height >= area->height + frame->top + frame->bottom;
    }
    if (settled && previous == area) return area;
    previous = settled ? area : std::nullopt;
    if (Clock::now() >= deadline) return area;
    if (!pause(kSettleStep)) return std::nullopt;
  }
}

}  // namespace

std::optional<Area> ViewableArea(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  Area area{0, 0, attributes.width, attributes.height};
  Window child;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y,
                             &child))
    return std::nullopt;
  return area;
}

std::optional<Point> PlaceBox(Display* display, Window box, Window owner, int screen, int width,
                              int height, const std::vector<long>& supported,
                              windowsystem::SignalCatcher& signals) {
  // Waits for a signal instead of sleeping: one ends the wait at once.
  const Pause pause = [&signals](std::chrono::milliseconds step) {
    pollfd pipe{signals.fd(), POLLIN, 0};
    poll(&pipe, 1, static_cast<int>(step.count()));
    return signals.Caught() == 0;
  };
  auto frame = EstimateFrameExtents(display, box, supported, pause);
  if (signals.Caught() != 0) return std::nullopt;
  // A window manager that does not estimate: its frame around the owner, if any.
  if (!frame && owner) frame = ReadFrameExtents(display, owner);
  const auto ownerArea = owner ? SettledOwnerArea(display, owner, pause) : std::nullopt;
  if (signals.Caught() != 0) return std::nullopt;
  const Area whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  return BoxCorner(ownerArea.value_or(whole), width, height, frame.value_or(FrameExtents{}), whole);
}

}  // namespace x11
