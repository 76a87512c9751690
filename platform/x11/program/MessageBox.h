// Inside the platform layer only: the program's own message box on X11, drawn with the X core
// fonts on SDL's connection, and the arithmetic of its layout.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../../windowsystem/WindowSystem.h"
#include "Placement.h"

namespace x11 {

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the top-left corner of a box's client area of width × height goes: its centre on the
// centre of `over`, then moved as little as needed for the box and the window manager's frame
// around it (`frame`) to lie wholly on `screen`. A box too large for the screen keeps the top-left
// corner of its frame on it.
Point BoxCorner(const Area& over, int width, int height, const FrameExtents& frame,
                const Area& screen);

// `text` (UTF-8) in lines no wider than `maxWidth` as `widthOf` measures them: broken at its own
// line breaks, and between words where a line would be wider; a word wider than a line is broken
// between characters. Empty text gives no lines.
std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(std::string_view)>& widthOf);

// A modal box on `display` owned by `owner`, titled `caption`, with `text` and an OK button; see
// MessageBox.cpp. Returns once the user has dismissed it or SIGTERM or SIGINT has arrived; shown
// is false when no font for it is installed.
windowsystem::BoxResult ShowMessageBox(Display* display, Window owner, const char* caption,
                                       const char* text);

}  // namespace x11
