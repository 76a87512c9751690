// Inside the runtime only: how an X window stores its pixels.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "../../pixels/PixelFormat.h"
#include "Connection.h"

namespace x11 {

// A window whose pixels are one of the runtime's pixel formats, in the client's byte order.
struct WindowFormat {
  pixels::PixelFormat pixels;
  std::uint8_t depth;    // the window's depth, which its images must have
  int scanlinePad = 32;  // rows of an image are padded to this many bits

  // The pitch in pixels of an image row `width` pixels wide.
  int PitchOf(int width) const;
};

// The format of `window`'s pixels; nothing when they are none of ours (a palette, another
// channel order, the other byte order) or the window cannot be asked.
std::optional<WindowFormat> FormatOfWindow(Connection& connection, xcb_window_t window);

}  // namespace x11
