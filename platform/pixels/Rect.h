// Rectangles of pixels, and what a frame holds as far as its drawing tells.
//
// Provides: Rect, columns [x1, x2) of rows [y1, y2); FrameShape, a frame's background and the
// box outside which it is that background; Changed, where two frames may differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pixels {

struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;

  bool Empty() const { return x1 >= x2 || y1 >= y2; }
  // The box of both; an empty one adds nothing.
  Rect Union(const Rect& other) const {
    if (other.Empty()) return *this;
    if (Empty()) return other;
    return {std::min(x1, other.x1), std::min(y1, other.y1), std::max(x2, other.x2),
            std::max(y2, other.y2)};
  }
  Rect Within(int width, int height) const {
    const Rect clipped{std::clamp(x1, 0, width), std::clamp(y1, 0, height),
                       std::clamp(x2, 0, width), std::clamp(y2, 0, height)};
    return clipped.Empty() ? Rect{} : clipped;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect Whole(int width, int height) { return Rect{0, 0, width, height}.Within(width, height); }

// What a frame holds: `background` (a colour 0xAARRGGBB) everywhere outside `box`. Without a
// background nothing is known of it.
struct FrameShape {
  std::optional<std::uint32_t> background;
  Rect box;
  friend bool operator==(const FrameShape&, const FrameShape&) = default;
};

// The pixels of a width x height frame shaped `to` that may differ from one shaped `from`: the box
// of both where they have the same background, else the whole frame.
inline Rect Changed(const std::optional<FrameShape>& from, const FrameShape& to, int width,
                    int height) {
  if (!from || !from->background || !to.background || *from->background != *to.background)
    return Whole(width, height);
  return from->box.Union(to.box).Within(width, height);
}

}  // namespace pixels
