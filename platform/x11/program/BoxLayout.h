// Inside the platform layer only: the X11 message box's layout, apart from any display.
//
// Provides: the text broken into lines (WrapText), the box's size and where its text and its OK
// button go (LayOutBox), and where the box goes on the screen (BoxCorner); all of it arithmetic
// on a font's measures, so that tests need no display.
// Leaves out: text of more than one byte a character. Every text the box is given is ASCII (the
// step names and the descriptions of Direct3D codes), drawn with a Latin-1 font.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Placement.h"

namespace x11 {

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// What the layout needs of a font, in pixels.
struct TextMetrics {
  int ascent = 0, descent = 0;
  std::function<int(std::string_view)> widthOf;
};

// Where everything of a box goes, in its client area.
struct BoxLayout {
  int width = 0, height = 0;       // the client area
  std::vector<std::string> lines;  // the text, top to bottom
  Point firstLine;                 // the start of the first line's baseline
  int lineHeight = 0;              // from one line's baseline to the next one's
  Area button;                     // the OK button
  Point label;                     // the start of the button label's baseline
};

// A box titled `caption` with `text` in `font` on a screen `screenWidth` wide: the text wrapped at
// 400 pixels (narrower on a small screen, 120 at the least) with a margin of 12 around it, and
// below it the OK button, centred. The box is wide enough for the caption too, as far as the
// lines may go.
BoxLayout LayOutBox(std::string_view caption, std::string_view text, int screenWidth,
                    const TextMetrics& font);

// `text` in lines no wider than `maxWidth` as `widthOf` measures them: broken at its own line
// breaks, and between words where a line would be wider; a word wider than a line is broken
// between characters. Empty text gives no lines.
std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(std::string_view)>& widthOf);

// Where the top-left corner of a box's client area of width × height goes: its centre on the
// centre of `over`, then moved as little as needed for the box and the window manager's frame
// around it (`frame`) to lie wholly on `screen`. A box too large for the screen keeps the top-left
// corner of its frame on it.
Point BoxCorner(const Area& over, int width, int height, const FrameExtents& frame,
                const Area& screen);

}  // namespace x11
