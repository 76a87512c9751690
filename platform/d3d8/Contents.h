// Inside the runtime only: what an image the device draws into holds, as far as the device can
// tell, so that a whole Clear writes only the pixels that are not its colour already, and a frame
// that repeats what the image holds writes nothing at all.
//
// Between two frames of the program only its triangle differs from the clear colour, about 13,000
// of 90,000 pixels, and the triangle moves ten times a second. An image last cleared whole to a
// colour holds that colour everywhere but where something was drawn over it since: kept here as
// the columns from the first to the last pixel drawn on each row, and as the drawing calls that
// drew there (the image's recipe). A whole clear to the same colour writes nothing at first: while
// the frame's drawing calls repeat the recipe's, the image holds their result already. Once the
// frame departs from it (another call, fewer calls, or its pixels wanted before it ends), the clear
// colour is written back over the rows drawn since and the calls repeated so far are drawn again;
// from there on the frame is drawn as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../pixels/PixelFormat.h"

namespace d3d8 {

class Contents {
 public:
  // A drawing call's effect on an image: a rectangle filled with one colour, or a triangle drawn
  // as the device draws every triangle (counter-clockwise ones culled).
  struct Op {
    bool triangle = false;
    std::uint32_t argb = 0;              // a rectangle's colour
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // a rectangle's columns and rows, within the image
    float x[3] = {}, y[3] = {};          // a triangle's corners and their colours
    std::uint32_t color[3] = {};
    friend bool operator==(const Op&, const Op&) = default;
  };

  // For images of `height` rows. Throws std::bad_alloc.
  explicit Contents(int height);

  // Nothing is known of the image any more: the next whole clear writes every pixel.
  void Forget() {
    known_ = false;
    waiting_ = false;
    Changed();
  }

  // Tells the image's pixels apart: the same number only while they stay the same, unique
  // across every image of the process. It changes with every write through this, and with
  // Forget.
  std::uint64_t version() const { return version_; }

  // A whole clear of `image` to the colour 0xAARRGGBB, put into the image's format. Leaves (or
  // lets the frame leave) exactly what a full fill does. Where the image is the one last cleared
  // whole to that very pixel, laid out as it was then, only the pixels drawn over since are
  // written, and not yet while the frame may repeat the image's recipe (Waiting).
  void Clear(const pixels::Pixels& image, std::uint32_t argb);

  // Whether the clear's writing waits, nothing of the frame written since.
  bool Waiting() const { return waiting_; }
  // While waiting: whether `op`, the frame's next call, is the recipe's next; then the image
  // holds its result already and it needs no drawing.
  bool Repeats(const Op& op);
  // Ends the wait at a call that does not repeat the recipe: writes the clear colour back over
  // every row drawn since the image's whole clear, and keeps the calls the frame repeated, which
  // the caller draws again (Repeated(i) for i below the count given, each then Marked).
  std::size_t Resume(const pixels::Pixels& image);
  const Op& Repeated(std::size_t i) const { return ops_[i]; }
  // At the frame's end, or where its pixels are wanted: false while the frame has repeated only
  // part of the recipe (Resume then); else the wait is over and the image holds the frame.
  bool Settle();

  // `op` was drawn into an image of width x height: the pixels it may have written.
  void Mark(const Op& op, int width, int height);
  // And it goes into the recipe; one past its room leaves the image with none, so that its next
  // frame is drawn as it comes.
  void Add(const Op& op);

 private:
  // Columns [first, last) of one row; empty when first >= last.
  struct Extent {
    int first;
    int last;
  };
  // Calls a recipe holds at most.
  static constexpr std::size_t kRecipe = 16;

  void DrewRect(int x1, int y1, int x2, int y2);
  void DrewTriangle(const Op& op, int width, int height);
  void DrewRow(int y, int x1, int x2);
  // The clear colour written back over every row drawn since the whole clear.
  void Restore(const pixels::Pixels& image);
  // No row drawn over since the whole clear.
  void ForgetRows();
  void Changed();

  bool known_ = false;
  pixels::Pixels image_;  // where the last whole clear went, as it was laid out
  std::uint32_t argb_ = 0;
  std::uint32_t pixel_ = 0;
  std::vector<Extent> rows_;
  // The rows outside [top_, bottom_) have empty extents.
  int top_ = 0;
  int bottom_ = 0;
  std::vector<Op> ops_;  // the recipe, when recipe_
  bool recipe_ = false;
  bool waiting_ = false;
  std::size_t repeated_ = 0;  // of the recipe's calls, while waiting
  std::uint64_t version_ = 0;
};

}  // namespace d3d8
