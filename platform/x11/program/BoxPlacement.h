// Inside the platform layer only: where the X11 message box goes, as the window manager has it.
//
// Provides: the corner of the box's client area, worked out before the box is mapped so that it
// never shows anywhere else (PlaceBox). Over a shown owner the box is centred on the owner's
// client area, read once the window manager has finished putting the owner back (openbox
// animates a restore: until its frame has grown back to the window's size, the window is on its
// way); otherwise on the screen. Either way it lies wholly on the screen with the frame the window
// manager will give it. Also whether a window is viewable, and where (ViewableArea).
// Leaves out: more than one screen; a box is placed on its owner's.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "../../windowsystem/program/Modal.h"
#include "BoxLayout.h"

namespace x11 {

// The client area of `window` on the root window, while it is viewable.
std::optional<Area> ViewableArea(Display* display, Window window);

// Where the top-left corner of `box`, whose client area is width × height and which is not mapped
// yet, goes on `screen` for its owner `owner` (0 for none); `supported` is what the window
// manager supports (SupportedByWindowManager). Waits for the window manager at most about 1.2 s,
// and returns nothing once SIGTERM or SIGINT has come through `signals`.
std::optional<Point> PlaceBox(Display* display, Window box, Window owner, int screen, int width,
                              int height, const std::vector<long>& supported,
                              windowsystem::SignalCatcher& signals);

}  // namespace x11
