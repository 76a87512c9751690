// A whole Clear writes only what the image's last frame drew over its colour, yet leaves exactly
// what a full fill leaves; every triangle writes every pixel it covers; and the shape each frame
// is presented with is true of its pixels. Frames are drawn through a device into a ring of
// images of a swap chain of the test's own, which re-makes images, writes into them behind the
// device's back (with a new id), offers none for a while (a window of another size) and has other
// formats than the device's back buffer.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/d3d8/Runtime.h"
#include "scene/Triangle.h"
#include "support/CoverageOracle.h"

namespace {

using pixels::PixelFormat;
using pixels::Pixels;

constexpr int kWidth = 61, kHeight = 47;  // odd: 16-bit rows end half-way into a word

// The clear colours, and each one's pixel in every format, written out.
struct Colour {
  D3DCOLOR argb;
  std::uint32_t x8r8g8b8, r5g6b5, x2r10g10b10;
};
constexpr Colour kColours[] = {
    {0x00FFFFFF, 0x00FFFFFF, 0xFFFF, 0x3FFFFFFF},
    // White again with alpha: another pixel at 32 bits, the same one at 16.
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0x3FFFFFFF},
    {0x00FF0000, 0x00FF0000, 0xF800, 0x3FF00000},
    {0xFF00FF00, 0xFF00FF00, 0x07E0, 0x000FFC00},
    {0x00000000, 0x00000000, 0x0000, 0x00000000},
};

// Colours to draw with, their green half, unlike every clear colour's.
constexpr Colour kInks[] = {
    {0xFF208040, 0xFF208040, 0x2408, 0x08080901},
    {0xFFE08000, 0xFFE08000, 0xE400, 0x38380800},
};

std::uint32_t PixelOf(const Colour& colour, PixelFormat format) {
  switch (format) {
    case PixelFormat::R5G6B5:
      return colour.r5g6b5;
    case PixelFormat::X2R10G10B10:
      return colour.x2r10g10b10;
    default:
      return colour.x8r8g8b8;
  }
}

std::uint32_t Read(const Pixels& image, int x, int y) {
  std::uint32_t pixel = 0;
  const int bytes = pixels::BytesPerPixel(image.format);
  std::memcpy(&pixel, image.Row(y) + std::size_t(x) * std::size_t(bytes), std::size_t(bytes));
  return pixel;
}

constexpr std::size_t kRingImages = 5;

// Images of the device's size in `format`, rows padded, each with an id of its own.
struct Ring {
  PixelFormat format;
  std::array<std::vector<std::uint32_t>, kRingImages> memory;
  std::array<std::uint64_t, kRingImages> ids{};
  std::uint64_t lastId = 0;
  std::size_t current = 0;
  std::size_t shown = 0;  // the image shown last, where it holds the frame in its own format
  bool shownHoldsFrame = false;
  pixels::FrameShape shape;  // the last frame's, as presented
  bool offered = true;       // false: no image, as while the window has another size
  bool acquired = false;
  std::mt19937 noise{7};

  static constexpr int kPitch = kWidth + 3;
  Pixels ImageOf(std::size_t i) { return {memory[i].data(), kWidth, kHeight, kPitch, format}; }
  // Image i made anew, holding anything.
  void Remake(std::size_t i) {
    memory[i].resize(std::size_t{kPitch} * kHeight);
    for (std::uint32_t& word : memory[i]) word = noise();
    ids[i] = ++lastId;
  }
  // A stretch of image i written by something other than the device.
  void WriteInto(std::size_t i) {
    std::memset(ImageOf(i).Row(kHeight / 2), 0x5A, 40);
    ids[i] = ++lastId;
  }
};

// Shows the device's own pixels by copying them into the current image, which then has a new id.
class TestChain final : public windowsystem::SwapChain {
 public:
  explicit TestChain(Ring& ring) : ring_(ring) {}
  windowsystem::SwapImage Acquire() override {
    if (!ring_.offered && !ring_.acquired) return {};
    ring_.acquired = true;
    return {ring_.ImageOf(ring_.current), ring_.ids[ring_.current]};
  }
  bool Holds(std::uint64_t id) const override {
    return std::find(ring_.ids.begin(), ring_.ids.end(), id) != ring_.ids.end();
  }
  bool Present(const Pixels* own, const pixels::FrameShape& shape) override {
    const std::size_t i = ring_.current;
    ring_.shownHoldsFrame = !own || own->format == ring_.format;
    ring_.shape = shape;
    if (own) {
      if (own->format == ring_.format) {
        const Pixels image = ring_.ImageOf(i);
        for (int y = 0; y < kHeight; ++y) std::memcpy(image.Row(y), own->Row(y), image.RowBytes());
        ring_.ids[i] = ++ring_.lastId;
      } else {
        ring_.WriteInto(i);
      }
    }
    ring_.shown = i;
    ring_.acquired = false;
    ring_.current = (i + 1) % ring_.memory.size();
    return true;
  }
  bool Queued() const override { return true; }

  Ring& ring_;
};

struct FormatCase {
  const char* name;
  D3DFORMAT device;
  PixelFormat ring;
};

class ClearTest : public testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("test", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    d3d_ = d3d8::CreateDirect3D(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    ring_.format = GetParam().ring;
    for (std::size_t i = 0; i < ring_.memory.size(); ++i) ring_.Remake(i);
    device_ = new d3d8::Device(static_cast<d3d8::Direct3D*>(d3d_), window_, kWidth, kHeight,
                               GetParam().device, std::make_unique<TestChain>(ring_));
    ASSERT_EQ(device_->CreateVertexBuffer(2 * sizeof(TTriangleVertex) * 3, D3DUSAGE_WRITEONLY,
                                          TriangleFVF, D3DPOOL_DEFAULT, &vertices_),
              D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vertices_, sizeof(TTriangleVertex)), D3D_OK);
    ASSERT_EQ(device_->SetVertexShader(TriangleFVF), D3D_OK);
  }
  void TearDown() override {
    if (vertices_) vertices_->Release();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // Triangles from the corners, three each, drawn in one call.
  void Draw(const std::vector<TTriangleVertex>& corners) {
    const auto bytes = static_cast<UINT>(corners.size() * sizeof corners[0]);
    BYTE* data = nullptr;
    ASSERT_EQ(vertices_->Lock(0, bytes, &data, 0), D3D_OK);
    std::memcpy(data, corners.data(), bytes);
    ASSERT_EQ(vertices_->Unlock(), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(corners.size() / 3)),
              D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
  }

  // Two triangles anywhere around the image, either way round, flat or shaded: colours whose
  // green is half, unlike every clear colour's. Some corners lie on pixel centres, where the fill
  // rule decides, or a hair beside them, where snapping moves an edge over a centre.
  void DrawTriangles(std::mt19937& random) {
    std::uniform_real_distribution<float> x(-20.0f, kWidth + 20.0f), y(-20.0f, kHeight + 20.0f);
    std::uniform_int_distribution<int> column(-2, kWidth + 2), row(-2, kHeight + 2);
    constexpr float kHairs[] = {0.0f, 1.0f / 1024, -1.0f / 1024, 1.0f / 512, -1.0f / 512};
    std::vector<TTriangleVertex> corners(6);
    for (TTriangleVertex& corner : corners) {
      const bool near = random() % 3 == 0;
      const float hair = kHairs[random() % std::size(kHairs)];
      corner = {near ? static_cast<float>(column(random)) + hair : x(random),
                near ? static_cast<float>(row(random)) + hair : y(random), 0.0f, 1.0f,
                0xFF008000u | (random() % 2 ? 0x00200040u
                                            : static_cast<std::uint32_t>(random()) & 0x00FF00FFu)};
    }
    Draw(corners);
  }

  // The pixels of `shown` outside the box of the shape it was presented with that are not the
  // shape's background, in the bits `bits`.
  int OutsideItsShape(const Pixels& shown, std::uint32_t bits) const {
    const pixels::FrameShape& shape = ring_.shape;
    if (!shape.background) return 0;
    const std::uint32_t background = pixels::Encode(shown.format, *shape.background);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool in =
            x >= shape.box.x1 && x < shape.box.x2 && y >= shape.box.y1 && y < shape.box.y2;
        if (!in) wrong += ((Read(shown, x, y) ^ background) & bits) != 0;
      }
    return wrong;
  }

  Ring ring_;
  SDL_Window* window_ = nullptr;
  IDirect3D8* d3d_ = nullptr;
  d3d8::Device* device_ = nullptr;
  IDirect3DVertexBuffer8* vertices_ = nullptr;
};

TEST_P(ClearTest, EveryClearLeavesWhatAFullFillLeaves) {
  std::mt19937 random(2024);
  int wholeClears = 0;
  for (int frame = 0; frame < 400; ++frame) {
    // Now and then the ring changes under the device.
    switch (random() % 16) {
      case 0:
        ring_.Remake(random() % ring_.memory.size());
        break;
      case 1:
        ring_.WriteInto(random() % ring_.memory.size());
        break;
      case 2:
        ring_.offered = !ring_.offered;
        break;
      default:
        break;
    }
    // Mostly one colour, as a program clears; sometimes another.
    const Colour& colour = kColours[random() % 4 == 0 ? random() % std::size(kColours) : 0];
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int step = 0; step < steps; ++step) {
      const int kind = static_cast<int>(random() % 6);
      if (kind == 0) {
        // A rectangle of any colour, possibly reaching out of the image, over what is there.
        const Colour& ink = kColours[random() % std::size(kColours)];
        const LONG x1 = static_cast<LONG>(random() % 70) - 5,
                   y1 = static_cast<LONG>(random() % 55) - 5;
        const D3DRECT rect{x1, y1, x1 + static_cast<LONG>(random() % 30),
                           y1 + static_cast<LONG>(random() % 30)};
        const Pixels before = device_->frame();
        std::vector<std::uint32_t> expected(std::size_t{kWidth} * kHeight);
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x)
            expected[std::size_t(y) * kWidth + std::size_t(x)] = Read(before, x, y);
        ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET, ink.argb, 0.0f, 0), D3D_OK);
        // The last frame is converted where it goes into a back buffer of another format.
        const Pixels after = device_->frame();
        const bool converted = after.format != before.format;
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) {
            const bool in = x >= rect.x1 && x < rect.x2 && y >= rect.y1 && y < rect.y2;
            if (in || !converted)
              wrong +=
                  Read(after, x, y) != (in ? PixelOf(ink, after.format)
                                           : expected[std::size_t(y) * kWidth + std::size_t(x)]);
          }
        ASSERT_EQ(wrong, 0) << "frame " << frame << ", a rectangle";
      } else if (kind <= 3) {
        // A whole clear, as a list of one rectangle now and then.
        const D3DRECT all{-1, 0, kWidth + 5, kHeight};
        ASSERT_EQ(kind == 1 ? device_->Clear(1, &all, D3DCLEAR_TARGET, colour.argb, 0.0f, 0)
                            : device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour.argb, 0.0f, 0),
                  D3D_OK);
        const Pixels after = device_->frame();
        const std::uint32_t pixel = PixelOf(colour, after.format);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
          for (int x = 0; x < kWidth; ++x) wrong += Read(after, x, y) != pixel;
        ++wholeClears;
        ASSERT_EQ(wrong, 0) << "frame " << frame << ": " << wrong << " pixels are not " << std::hex
                            << pixel;
      } else {
        ASSERT_NO_FATAL_FAILURE(DrawTriangles(random));
      }
    }
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  EXPECT_GT(wholeClears, 300) << "the walk clears whole often enough to tell";
}

// Edges a hair outside a row or a column of pixel centres, which snapping moves onto them, and
// triangles that draw nothing: after each, a clear in the same colour leaves only that colour.
TEST_P(ClearTest, PixelsSnappedIntoATriangleAreClearedAgain) {
  ring_.offered = false;  // every frame in the device's own back buffer, the previous one's pixels
  constexpr float kHair = 1.0f / 1024;
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr std::uint32_t kInk = 0xFF208040;
  const auto at = [](float x, float y) { return TTriangleVertex{x, y, 0.0f, 1.0f, kInk}; };
  const std::vector<std::vector<TTriangleVertex>> cases = {
      {at(10 + kHair, 5), at(30, 20), at(10 + kHair, 35)},                    // a left edge
      {at(10, 5 + kHair), at(30, 5 + kHair), at(20, 30)},                     // a top edge
      {at(10, 5), at(40 - kHair, 20), at(10, 35)},                            // a right edge
      {at(10, 5), at(40, 30 - kHair), at(5, 30 - kHair)},                     // a bottom edge
      {at(-5 + kHair, -5), at(kWidth + 5, -5), at(-5 + kHair, kHeight + 5)},  // past the edges
      {at(20.4f, 20.4f), at(20.6f, 20.4f), at(20.5f, 20.6f)},                 // within one pixel
      {at(0, 0), at(kWidth - 1, 0), at(0, kHeight - 1)},                      // corner to corner
      {at(2e6f, 0), at(30, 20), at(10, 35)},                                  // past the guard band
      {at(kNaN, 0), at(30, 20), at(10, 35)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    for (const bool reversed : {false, true}) {
      std::vector<TTriangleVertex> corners = cases[i];
      if (reversed) std::swap(corners[1], corners[2]);  // culled: draws nothing
      ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00FFFFFF, 0.0f, 0), D3D_OK);
      ASSERT_NO_FATAL_FAILURE(Draw(corners));
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00FFFFFF, 0.0f, 0), D3D_OK);
      const Pixels after = device_->frame();
      const std::uint32_t white = PixelOf(kColours[0], after.format);
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) wrong += Read(after, x, y) != white;
      EXPECT_EQ(wrong, 0);
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
  }
}

// One frame as a program draws it: a whole clear, then rectangles and flat triangles.
struct Script {
  struct Call {
    bool triangle;
    std::size_t ink;
    D3DRECT rect;                // a rectangle's
    TTriangleVertex corners[3];  // a triangle's
  };
  std::size_t colour = 0;
  std::vector<Call> calls;

  // The frame's pixels, worked out apart from the device: each rectangle's and, by the coverage
  // oracle, each clockwise triangle's pixels in its ink, over the clear colour.
  std::vector<std::uint32_t> Expected(PixelFormat format) const {
    std::vector<std::uint32_t> pixels(std::size_t{kWidth} * kHeight,
                                      PixelOf(kColours[colour], format));
    for (const Call& call : calls) {
      const std::uint32_t ink = PixelOf(kInks[call.ink], format);
      if (!call.triangle) {
        for (LONG y = std::max<LONG>(call.rect.y1, 0); y < std::min<LONG>(call.rect.y2, kHeight);
             ++y)
          for (LONG x = std::max<LONG>(call.rect.x1, 0); x < std::min<LONG>(call.rect.x2, kWidth);
               ++x)
            pixels[std::size_t(y) * kWidth + std::size_t(x)] = ink;
        continue;
      }
      std::array<d3d8::RasterVertex, 3> corners;
      for (int i = 0; i < 3; ++i)
        corners[i] = {call.corners[i].X, call.corners[i].Y, call.corners[i].Color};
      if (oracle::OracleWinding(corners) != oracle::Winding::Clockwise) continue;  // culled
      const std::vector<bool> covered = oracle::OracleCoverage(kWidth, kHeight, corners);
      for (std::size_t i = 0; i < covered.size(); ++i)
        if (covered[i]) pixels[i] = ink;
    }
    return pixels;
  }
};

Script::Call RandomCall(std::mt19937& random) {
  Script::Call call{random() % 3 != 0, random() % std::size(kInks), {}, {}};
  std::uniform_real_distribution<float> x(-10.0f, kWidth + 10.0f), y(-10.0f, kHeight + 10.0f);
  const auto pixel = static_cast<std::uint32_t>(kInks[call.ink].argb);
  for (TTriangleVertex& corner : call.corners) corner = {x(random), y(random), 0.0f, 1.0f, pixel};
  const LONG x1 = static_cast<LONG>(random() % 70) - 5, y1 = static_cast<LONG>(random() % 55) - 5;
  call.rect = {x1, y1, x1 + 1 + static_cast<LONG>(random() % 25),
               y1 + 1 + static_cast<LONG>(random() % 25)};
  return call;
}

// Frames repeated, as a program repeats them between two moves, then changed in every way: a
// call more or less, one call changed, another clear colour; meanwhile the ring re-makes and
// writes images and offers none for a while. Every frame shown is exactly the frame drawn.
TEST_P(ClearTest, RepeatedAndChangedFramesShowExactlyWhatTheyDraw) {
  std::mt19937 random(99);
  Script script;
  script.calls = {RandomCall(random), RandomCall(random)};
  for (int frame = 0; frame < 1000; ++frame) {
    if (random() % 6 == 0) {
      switch (random() % 6) {
        case 0:
          script.calls.push_back(RandomCall(random));
          break;
        case 5:
          // The clear alone, in another colour or the same.
          script.calls.clear();
          script.colour = random() % std::size(kColours);
          break;
        case 1:
          if (!script.calls.empty()) script.calls.pop_back();
          break;
        case 2:
          if (!script.calls.empty())
            script.calls[random() % script.calls.size()] = RandomCall(random);
          break;
        case 3:
          script.colour = random() % std::size(kColours);
          break;
        default:
          script.calls.insert(script.calls.begin(), RandomCall(random));
          break;
      }
    }
    if (random() % 20 == 0) ring_.Remake(random() % ring_.memory.size());
    if (random() % 20 == 0) ring_.WriteInto(random() % ring_.memory.size());
    // Long stretches without images, the device's own pixels copied into the ring.
    if (random() % 12 == 0) ring_.offered = !ring_.offered;

    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kColours[script.colour].argb, 0.0f, 0),
              D3D_OK);
    for (const Script::Call& call : script.calls) {
      if (call.triangle) {
        ASSERT_NO_FATAL_FAILURE(Draw({call.corners[0], call.corners[1], call.corners[2]}));
      } else {
        ASSERT_EQ(device_->Clear(1, &call.rect, D3DCLEAR_TARGET, kInks[call.ink].argb, 0.0f, 0),
                  D3D_OK);
      }
    }
    // Now and then the same frame presented again, with nothing drawn.
    for (int again = 0; again < (random() % 8 == 0 ? 3 : 1); ++again) {
      ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      // The frame as the swap chain shows it, or as the device presented it where the swap
      // chain converts it.
      const Pixels shown = ring_.shownHoldsFrame ? ring_.ImageOf(ring_.shown) : device_->frame();
      const std::vector<std::uint32_t> wanted = script.Expected(shown.format);
      // A frame copied back from an image of fewer bits has no alpha left.
      const std::uint32_t bits = shown.format != ring_.format ? 0x00FFFFFFu : ~0u;
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          wrong +=
              ((Read(shown, x, y) ^ wanted[std::size_t(y) * kWidth + std::size_t(x)]) & bits) != 0;
      ASSERT_EQ(wrong, 0) << "frame " << frame << ", shown " << again + 1 << " times";
      // Presented again with nothing drawn, a frame's shape is not known any more.
      ASSERT_EQ(ring_.shape.background.has_value(), again == 0) << "frame " << frame;
      if (again == 0) {
        ASSERT_EQ(*ring_.shape.background, kColours[script.colour].argb);
      }
      ASSERT_EQ(OutsideItsShape(shown, bits), 0) << "frame " << frame;
    }
  }
}

// Frames as the program draws them, the triangle turning every frame: each triangle writes every
// pixel it covers, also where the image held it already (poked behind the device's back here to
// tell), and the frame's shape is its clear colour around the box of the triangle alone once the
// image has a record.
TEST_P(ClearTest, EveryFrameDrawsItsTriangleAndIsShapedByIt) {
  const auto corners = [](float angle) {
    std::vector<TTriangleVertex> triangle(3);
    for (int i = 0; i < 3; ++i) {
      const double theta = 2.0 * i * 3.141592653589793 / 3.0 + angle;
      triangle[std::size_t(i)] = {static_cast<float>(std::cos(theta) * 20.0 + 30.0),
                                  static_cast<float>(std::sin(theta) * 20.0 + 23.0), 0.0f, 0.0f,
                                  kInks[0].argb};
    }
    return triangle;
  };
  for (int frame = 0; frame < 40; ++frame) {
    const std::vector<TTriangleVertex> triangle = corners(0.1f * static_cast<float>(frame % 3));
    Script script;
    script.calls = {{true, 0, {}, {triangle[0], triangle[1], triangle[2]}}};
    const Pixels image = ring_.ImageOf(ring_.current);
    const std::vector<std::uint32_t> wanted = script.Expected(image.format);
    // Every pixel the triangle covers, poked in the image the frame goes into.
    const std::uint32_t poke = PixelOf(kInks[1], image.format);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (wanted[std::size_t(y) * kWidth + std::size_t(x)] !=
            PixelOf(kColours[0], image.format)) {
          std::memcpy(
              image.Row(y) + std::size_t(x) * std::size_t(pixels::BytesPerPixel(image.format)),
              &poke, std::size_t(pixels::BytesPerPixel(image.format)));
        }
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kColours[0].argb, 0.0f, 0), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(Draw(triangle));
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int wrong = 0;
    pixels::Rect box;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const std::uint32_t want = wanted[std::size_t(y) * kWidth + std::size_t(x)];
        wrong += Read(image, x, y) != want;
        if (want != PixelOf(kColours[0], image.format)) box = box.Union({x, y, x + 1, y + 1});
      }
    ASSERT_EQ(wrong, 0) << "frame " << frame;
    ASSERT_TRUE(ring_.shape.background);
    EXPECT_EQ(*ring_.shape.background, kColours[0].argb);
    // The first frame into each image fills it whole; afterwards only the triangle is drawn over
    // the clear.
    if (frame >= static_cast<int>(kRingImages))
      EXPECT_EQ(ring_.shape.box, box) << "frame " << frame;
    else
      EXPECT_EQ(ring_.shape.box, (pixels::Rect{0, 0, kWidth, kHeight})) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ClearTest,
    testing::Values(FormatCase{"ThirtyTwoBits", D3DFMT_X8R8G8B8, PixelFormat::X8R8G8B8},
                    FormatCase{"ThirtyBitImages", D3DFMT_X8R8G8B8, PixelFormat::X2R10G10B10},
                    FormatCase{"SixteenBits", D3DFMT_R5G6B5, PixelFormat::R5G6B5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
