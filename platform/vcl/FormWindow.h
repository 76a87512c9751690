// Inside the framework only: what a form needs from its window beyond SDL's calls, on X11
// (a background colour the X server paints by itself, and the outer frame centred on the
// desktop), and the placement arithmetic behind the latter. Off X11 the calls fall back to SDL.
#pragma once

#include "Graphics.h"

struct SDL_Window;

namespace vcl {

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

// Gives the window a background of `rgb` (0x00BBGGRR, as ColorToRGB gives it): from now on the
// X server itself paints every part of the window that comes into view with it, until someone
// draws there. Does nothing off X11.
void SetWindowBackground(SDL_Window* window, TColor rgb);

// Shows the hidden window with its outer frame centred on the X screen, using the extents the
// window manager reports for it, and returns once the window is mapped. Without a window manager
// that reports frame extents the client area is centred. Off X11 it is SDL_ShowWindow alone.
void ShowCentredOnDesktop(SDL_Window* window);

}  // namespace vcl
