/*
 * Records the colour of an image's last whole clear and the columns drawn since, so a repeat clear
 * to that colour need rewrite only those columns. DrawnRows keeps one extent per row, a bounding
 * box, and the range [top_, bottom_) outside which rows are empty; Add widens them and Clear
 * resets them.
 */
#include "ImageRecord.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace d3d8 {

// A negative height keeps no rows.
DrawnRows::DrawnRows(int height) : rows_(static_cast<std::size_t>(std::max(height, 0))) { Clear(); }

void DrawnRows::Add(const pixels::Rect& rect) {
  if (rect.Empty()) return;
  for (int y = rect.y1; y < rect.y2; ++y) Add(y, rect.x1, rect.x2);
}

void DrawnRows::Add(int y, int count, const Extent* extents) {
  // The rows within the image, and their box, kept in registers over the band.
  const int first = std::max(y, 0);
  const int end = std::min(y + count, height());
  pixels::Rect box = box_;
  for (int row = first; row < end; ++row) {
    const Extent added = extents[row - y];
    if (added.Empty()) continue;
    Extent& extent = rows_[static_cast<std::size_t>(row)];
    extent = extent.Empty()
                 ? added
                 : Extent{std::min(extent.first, added.first), std::max(extent.last, added.last)};
    box.x1 = std::min(box.x1, added.first);
    box.x2 = std::max(box.x2, added.last);
    box.y1 = std::min(box.y1, row);
    box.y2 = row + 1;
  }
  // Takes the larger of this band's last row plus one and the earlier y2; a band adding nothing
  // leaves y2 as it was.
  if (box.y2 <= box_.y2) box.y2 = box_.y2;
  box_ = box;
  top_ = std::min(top_, box.y1);
  bottom_ = std::max(bottom_, box.y2);
}

void DrawnRows::Clear() {
  // Only rows in [top_, bottom_) can be non-empty, so resetting those alone empties every row.
  for (int y = top_; y < bottom_; ++y) rows_[static_cast<std::size_t>(y)] = {};
  top_ = height();
  bottom_ = 0;
  constexpr int kMost = std::numeric_limits<int>::max();
  box_ = {kMost, kMost, std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
}

// Compares encoded pixels, so argb values the format encodes alike count as one colour.
bool ImageRecord::ClearedTo(const pixels::Pixels& image, std::uint32_t argb) const {
  return known_ && pixels::Encode(image.format, argb) == pixel_ && image.data == image_.data &&
         image.width == image_.width && image.height == image_.height &&
         image.pitch == image_.pitch && image.format == image_.format;
}

void ImageRecord::Cleared(const pixels::Pixels& image, std::uint32_t argb) {
  drawn_.Clear();
  // An image taller than the rows kept cannot be tracked, so it stays unknown.
  known_ = image.height <= drawn_.height();
  image_ = image;
  pixel_ = pixels::Encode(image.format, argb);
}

void ImageRecord::Forget() {
  known_ = false;
  drawn_.Clear();
}

}  // namespace d3d8
