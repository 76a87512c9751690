// Inside the runtime only: what the device knows of an image it draws into, so that a whole Clear
// need not write the pixels that hold its colour already.
//
// An image's record is the colour of its last whole clear and, row by row, the columns its frame
// drew after that clear. Where the image is cleared whole again to that colour, only those
// columns can hold anything else: the clear writes its colour there alone (Device.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "../pixels/PixelFormat.h"
#include "../pixels/Rect.h"
#include "Rasterizer.h"

namespace d3d8 {

// Columns [first, last) of each row of an image, one extent a row (empty: first >= last).
class DrawnRows {
 public:
  using Extent = RowSpan;

  // For images of `height` rows. Throws std::bad_alloc.
  explicit DrawnRows(int height);

  int height() const { return static_cast<int>(rows_.size()); }
  // The box of every extent added since the last Clear (taking rows leaves it as it is).
  pixels::Rect Box() const { return box_.x1 < box_.x2 ? box_ : pixels::Rect{}; }

  // Columns [first, last) of row y, with what the row has already: its extent grows to cover both.
  void Add(int y, int first, int last) {
    if (first >= last || y < 0 || y >= height()) return;
    Extent& extent = rows_[static_cast<std::size_t>(y)];
    extent = extent.Empty() ? Extent{first, last}
                            : Extent{std::min(extent.first, first), std::max(extent.last, last)};
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y + 1);
    box_ = {std::min(box_.x1, first), std::min(box_.y1, y), std::max(box_.x2, last),
            std::max(box_.y2, y + 1)};
  }
  void Add(const pixels::Rect& rect);
  // Row y + i with extents[i] added, for i in [0, count), as Add does.
  void Add(int y, int count, const Extent* extents);
  // Takes the rows from the top down to row y: hands write(row, extent) each row above y that
  // is not empty, and returns row y's extent, leaving all of them empty. Rows are taken in
  // order, so a row above one taken already is empty.
  template <class Write>
  Extent TakeThrough(int y, Write&& write) {
    for (const int end = std::min(y, bottom_); top_ < end; ++top_) {
      Extent& extent = rows_[static_cast<std::size_t>(top_)];
      if (!extent.Empty()) write(top_, std::exchange(extent, Extent{}));
    }
    if (y != top_ || y >= bottom_) return {};
    ++top_;
    return std::exchange(rows_[static_cast<std::size_t>(y)], Extent{});
  }
  void Clear();

 private:
  std::vector<Extent> rows_;
  // The rows outside [top_, bottom_) are empty.
  int top_ = 0;
  int bottom_ = 0;
  pixels::Rect box_;  // {max, max, min, min} while nothing was added
};

class ImageRecord {
 public:
  explicit ImageRecord(int height) : drawn_(height) {}

  // Whether the image, laid out as `image`, was last cleared whole to the pixel of `argb` in its
  // format and holds that pixel everywhere outside drawn().
  bool ClearedTo(const pixels::Pixels& image, std::uint32_t argb) const;
  // The image was just cleared whole to `argb`: nothing drawn over it yet.
  void Cleared(const pixels::Pixels& image, std::uint32_t argb);
  // Nothing is known of the image any more.
  void Forget();
  bool Known() const { return known_; }

  // Where the frame drew after the clear; only kept while Known().
  DrawnRows& drawn() { return drawn_; }

 private:
  bool known_ = false;
  pixels::Pixels image_;
  std::uint32_t pixel_ = 0;
  DrawnRows drawn_;
};

}  // namespace d3d8
