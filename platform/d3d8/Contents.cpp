#include "Contents.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "../pixels/Fill.h"
#include "Rasterizer.h"

namespace d3d8 {

Contents::Contents(int height)
    : rows_(static_cast<std::size_t>(std::max(height, 0)), Extent{0, 0}) {
  ops_.reserve(kRecipe);
  Changed();
}

void Contents::Changed() {
  static std::atomic<std::uint64_t> versions{0};
  version_ = versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Contents::Restore(const pixels::Pixels& image) {
  if (top_ < bottom_) Changed();
  for (int y = top_; y < bottom_; ++y) {
    const Extent extent = rows_[static_cast<std::size_t>(y)];
    pixels::FillRect(image, extent.first, y, extent.last, y + 1, argb_);
  }
  ForgetRows();
}

void Contents::ForgetRows() {
  std::fill(rows_.begin() + top_, rows_.begin() + bottom_, Extent{0, 0});
  top_ = bottom_ = 0;
}

void Contents::Clear(const pixels::Pixels& image, std::uint32_t argb) {
  const std::uint32_t pixel = pixels::Encode(image.format, argb);
  const bool same = known_ && pixel == pixel_ && image.data == image_.data &&
                    image.width == image_.width && image.height == image_.height &&
                    image.pitch == image_.pitch && image.format == image_.format;
  if (same && (waiting_ || recipe_)) {
    // The image holds this clear and its recipe's calls, nothing of them undone yet: the frame
    // starts again from the clear.
    waiting_ = true;
    repeated_ = 0;
    argb_ = argb;
    return;
  }
  waiting_ = false;
  if (same) {
    argb_ = argb;
    Restore(image);
  } else {
    pixels::FillRect(image, 0, 0, image.width, image.height, argb);
    Changed();
    ForgetRows();
  }
  known_ = image.height >= 0 && static_cast<std::size_t>(image.height) <= rows_.size();
  image_ = image;
  argb_ = argb;
  pixel_ = pixel;
  ops_.clear();
  recipe_ = true;
}

bool Contents::Repeats(const Op& op) {
  if (!waiting_ || repeated_ == ops_.size() || !(ops_[repeated_] == op)) return false;
  ++repeated_;
  return true;
}

std::size_t Contents::Resume(const pixels::Pixels& image) {
  waiting_ = false;
  Restore(image);
  ops_.resize(repeated_);
  return repeated_;
}

bool Contents::Settle() {
  if (waiting_ && repeated_ < ops_.size()) return false;
  waiting_ = false;
  return true;
}

void Contents::Mark(const Op& op, int width, int height) {
  Changed();
  if (!known_) return;  // the next whole clear writes everything anyway
  if (op.triangle)
    DrewTriangle(op, width, height);
  else
    DrewRect(op.x1, op.y1, op.x2, op.y2);
}

void Contents::Add(const Op& op) {
  if (ops_.size() == kRecipe) recipe_ = false;
  if (recipe_) ops_.push_back(op);
}

void Contents::DrewRow(int y, int x1, int x2) {
  if (x1 >= x2) return;
  Extent& extent = rows_[static_cast<std::size_t>(y)];
  if (extent.first >= extent.last) {
    extent = {x1, x2};
  } else {
    extent.first = std::min(extent.first, x1);
    extent.last = std::max(extent.last, x2);
  }
  if (top_ == bottom_) {
    top_ = y;
    bottom_ = y + 1;
  } else {
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y + 1);
  }
}

void Contents::DrewRect(int x1, int y1, int x2, int y2) {
  for (int y = y1; y < y2; ++y) DrewRow(y, x1, x2);
}

namespace {

// The largest integer not above x, for |x| well within the range of an int.
int Floor(double x) {
  const int truncated = static_cast<int>(x);
  return truncated - (x < truncated);
}

}  // namespace

void Contents::DrewTriangle(const Op& op, int width, int height) {
  // Such a triangle draws nothing (DrawTriangle); this also keeps every figure below finite and
  // within the range of an int.
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs(op.x[i]) <= kGuardBand && std::fabs(op.y[i]) <= kGuardBand)) return;
  // Snapping moves a corner by at most half a grid step; every point of the snapped triangle
  // then lies within that of the triangle as given, on either axis. So a drawn centre (px, py)
  // has a point of the triangle within kReach of it: on a row, the centres drawn lie within a
  // pixel of the triangle's section by the band py +- kReach.
  constexpr double kReach = 1.0 / 64;
  struct Edge {
    double x, y;   // one end
    double slope;  // x per y; 0 for a level edge
    double low, high;
    double otherX;
  };
  Edge edges[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double dy = static_cast<double>(op.y[j]) - op.y[i];
    edges[i] = {op.x[i],
                op.y[i],
                dy == 0 ? 0.0 : (static_cast<double>(op.x[j]) - op.x[i]) / dy,
                std::min<double>(op.y[i], op.y[j]),
                std::max<double>(op.y[i], op.y[j]),
                op.x[j]};
  }
  const double top = std::min({op.y[0], op.y[1], op.y[2]});
  const double bottom = std::max({op.y[0], op.y[1], op.y[2]});
  const int firstRow = std::max(0, Floor(top) - 1);
  const int lastRow = std::min(height - 1, Floor(bottom) + 2);
  for (int y = firstRow; y <= lastRow; ++y) {
    const double above = y - kReach, below = y + kReach;
    double left = std::numeric_limits<double>::infinity();
    double right = -left;
    // The section's extremes are corners inside the band or points where edges cross its
    // borders: each is an end of some edge's part within the band, which a level edge has at
    // both its corners.
    for (const Edge& edge : edges) {
      if (edge.high < above || edge.low > below) continue;
      const double from = edge.x + (std::max(above, edge.low) - edge.y) * edge.slope;
      const double to = edge.low == edge.high
                            ? edge.otherX
                            : edge.x + (std::min(below, edge.high) - edge.y) * edge.slope;
      left = std::min({left, from, to});
      right = std::max({right, from, to});
    }
    if (left > right) continue;
    DrewRow(y, std::clamp(Floor(left) - 1, 0, width), std::clamp(Floor(right) + 2, 0, width));
  }
}

}  // namespace d3d8
