// Inside the runtime only: what an image the device draws into holds, as far as the device can
// tell, so that a whole Clear writes only the pixels that may not be its colour already.
//
// Between two frames of the program only its triangle differs from the clear colour: about 13,000
// of 90,000 pixels. An image last cleared whole to a colour holds that colour everywhere but where
// something was drawn over it since; a whole clear to the same colour rewrites just those pixels,
// here kept as the columns from the first to the last one drawn on each row.
#pragma once

#include <cstdint>
#include <vector>

#include "../pixels/PixelFormat.h"

namespace d3d8 {

struct RasterVertex;  // Rasterizer.h

class Contents {
 public:
  // For images of `height` rows. Throws std::bad_alloc.
  explicit Contents(int height);

  // Nothing is known of the image any more: the next whole clear writes every pixel.
  void Forget() { known_ = false; }

  // Fills the whole of `image` with the colour 0xAARRGGBB, put into the image's format, exactly
  // as a full fill does. Where the image is the one last cleared whole to that very pixel, and is
  // laid out as it was then, only the pixels drawn over since are written.
  void Clear(const pixels::Pixels& image, std::uint32_t argb);

  // Columns [x1, x2) of rows [y1, y2) may have been written; all of them lie within the image.
  void Drew(int x1, int y1, int x2, int y2);

  // The pixels DrawTriangle may write for a triangle with these corners into an image of
  // width x height, whichever way it is culled: every pixel whose centre lies within a pixel of
  // the triangle, so that snapping the corners cannot take a drawn pixel outside.
  void DrewTriangle(const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2,
                    int width, int height);

 private:
  // Columns [first, last) of one row; empty when first >= last.
  struct Extent {
    int first;
    int last;
  };
  void DrewRow(int y, int x1, int x2);

  bool known_ = false;
  pixels::Pixels image_;  // where the last whole clear went, as it was laid out
  std::uint32_t pixel_ = 0;
  std::vector<Extent> rows_;
  // The rows outside [top_, bottom_) have empty extents.
  int top_ = 0;
  int bottom_ = 0;
};

}  // namespace d3d8
