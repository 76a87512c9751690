// Inside the platform layer only: windows placed with the window manager's frames in mind.
//
// Provides: what a running window manager supports, the extents of the frame it gives a window
// (read once it manages the window, or estimated before: the one wait for an estimate, which the
// form and the message box share), and the form shown with its outer frame centred on the X
// screen (ShowCentred).
//
// A window manager puts the top-left corner of its frame where the window asked to be, so a
// centred client area gives a frame whose centre sits low and right by half the frame's extra
// height and width. The frame's extents are known only from the window manager: asked for
// before the window is mapped (_NET_REQUEST_FRAME_EXTENTS, which it answers with an estimate in
// _NET_FRAME_EXTENTS), and set for good once it manages the window. The window is moved to the
// centred place before it is mapped, and moved again after mapping only when the frame did not
// end up there.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct SDL_Window;

namespace x11 {

// The widths of the frame a window manager draws around a window, in pixels.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Where the top-left corner of the frame goes so that the frame around a client area of
// clientWidth × clientHeight is centred on a screen of screenWidth × screenHeight. On a screen
// too small for the frame the corner stays on the screen, so that the title bar and its buttons
// can be reached. With no frame (all extents 0) it is the client area that is centred.
Point CentredFrameCorner(int screenWidth, int screenHeight, int clientWidth, int clientHeight,
                         const FrameExtents& frame);

// The extents the window manager has set on `window`, if any.
std::optional<FrameExtents> ReadFrameExtents(Display* display, Window window);

// The atoms a running EWMH window manager says it supports; empty when none runs.
std::vector<long> SupportedByWindowManager(Display* display);
bool Supports(Display* display, const std::vector<long>& supported, const char* name);

// Waits `step` between two reads of a wait below, and says whether to go on waiting: the form's
// placement sleeps, a message box stops once SIGTERM or SIGINT has come.
using Pause = std::function<bool(std::chrono::milliseconds step)>;

// The frame the window manager will give `window`, which it does not manage yet: asked for with
// _NET_REQUEST_FRAME_EXTENTS where `supported` (SupportedByWindowManager) offers it, and read from
// _NET_FRAME_EXTENTS, which the window manager sets to its estimate, for up to 200 ms. Nothing
// without an estimate by then, or once `pause` stops the wait. Only requests are made, so the
// events queued meanwhile on SDL's connection stay for SDL.
std::optional<FrameExtents> EstimateFrameExtents(Display* display, Window window,
                                                 const std::vector<long>& supported,
                                                 const Pause& pause);

// Shows the hidden SDL window with its outer frame centred on its X screen, using the extents
// the window manager reports for it, and returns once the window is mapped. Without a window
// manager that reports frame extents the client area is centred.
void ShowCentred(Display* display, Window window, SDL_Window* sdlWindow);

}  // namespace x11
