#include "ImageRecord.h"

#include <algorithm>
#include <utility>

namespace d3d8 {

DrawnRows::DrawnRows(int height) : rows_(static_cast<std::size_t>(std::max(height, 0))) {}

void DrawnRows::Add(const pixels::Rect& rect) {
  if (rect.Empty()) return;
  for (int y = rect.y1; y < rect.y2; ++y) Add(y, rect.x1, rect.x2);
}

void DrawnRows::Clear() {
  std::fill(rows_.begin() + top_, rows_.begin() + bottom_, Extent{});
  top_ = bottom_ = 0;
  box_ = {};
}

bool ImageRecord::ClearedTo(const pixels::Pixels& image, std::uint32_t argb) const {
  return known_ && pixels::Encode(image.format, argb) == pixel_ && image.data == image_.data &&
         image.width == image_.width && image.height == image_.height &&
         image.pitch == image_.pitch && image.format == image_.format;
}

void ImageRecord::Cleared(const pixels::Pixels& image, std::uint32_t argb) {
  drawn_.Clear();
  known_ = image.height <= drawn_.height();
  image_ = image;
  pixel_ = pixels::Encode(image.format, argb);
}

void ImageRecord::Forget() {
  known_ = false;
  drawn_.Clear();
}

}  // namespace d3d8
