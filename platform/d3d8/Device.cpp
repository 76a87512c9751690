// IDirect3DDevice8: state, resource creation, and the drawing path into the back buffer.
//
// Where a frame is drawn is decided once, at its first drawing call. When that call clears the
// whole back buffer, as a frame of the program does, nothing of the previous frame is needed: the
// frame goes straight into the image the swap chain offers for it (SwapChain::Acquire), and
// Present shows that image without a copy; where the swap chain has none, into the device's own
// back buffer, which Present copies. A frame that starts any other way, and a Present with
// nothing drawn since the last, start from the last frame's pixels in the device's own back
// buffer: the back buffer keeps its contents from one frame to the next, whatever the swap
// effect.
//
// Every drawing call writes every pixel it covers. A whole Clear alone may write less: where the
// image's record (ImageRecord.h) shows it was last cleared whole to the same colour, only the
// columns its last frame drew over that clear can hold another colour, and the clear writes
// those, leaving out the ones the frame's first triangle covers on each row (it writes them
// anyway). So each pixel is written once, and the image ends exactly as a full fill would leave it.
// The frame's shape (its clear colour, and the box of what it drew over it) goes to the swap
// chain with Present, which sends the window only what changed.
//
// A Present into another window than the device's (a window override) shows the frame there
// through a swap chain the device keeps for such frames; the device's own swap chain, which
// never saw the frame, gives the same image again at its next Acquire.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "../pixels/Fill.h"
#include "../win32/WindowHandle.h"
#include "Formats.h"
#include "ImageRecord.h"
#include "Rasterizer.h"
#include "Runtime.h"

namespace d3d8 {
namespace {

constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD kSupportedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
constexpr DWORD kKnownUsage = 0x3F8;  // WRITEONLY, SOFTWAREPROCESSING, DONOTCLIP, POINTS,
                                      // RTPATCHES, NPATCHES, DYNAMIC
constexpr DWORD kKnownClearFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
constexpr D3DCOLOR kDefaultDiffuse = 0xFFFFFFFF;  // a vertex without a colour is white

std::uint32_t Read32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

float ReadFloat(const std::uint8_t* bytes) {
  float value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Columns [x1, x2) of row y of `target` set to `pixel`, already in the target's format.
void FillRow(const pixels::Pixels& target, int y, int x1, int x2, std::uint32_t pixel) {
  if (x1 >= x2) return;
  const auto count = static_cast<std::size_t>(x2 - x1);
  if (pixels::BytesPerPixel(target.format) == 2)
    pixels::FillPixels(reinterpret_cast<std::uint16_t*>(target.Row(y)) + x1, count,
                       static_cast<std::uint16_t>(pixel));
  else
    pixels::FillPixels(reinterpret_cast<std::uint32_t*>(target.Row(y)) + x1, count, pixel);
}

}  // namespace

UINT VertexSize(DWORD fvf) {
  if ((fvf & ~kSupportedFvf) != 0 || !(fvf & D3DFVF_XYZRHW)) return 0;
  UINT size = 16;  // x, y, z, rhw
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  return size;
}

Device::Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height, D3DFORMAT format)
    : Device(parent, window, width, height, format,
             parent->windowSystem().CreateSwapChain(window, static_cast<int>(width),
                                                    static_cast<int>(height))) {}

Device::Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height, D3DFORMAT format,
               std::unique_ptr<windowsystem::SwapChain> swapChain)
    : parent_(parent),
      window_(window),
      windowId_(SDL_GetWindowID(window)),
      width_(width),
      height_(height),
      format_(PixelFormatOf(format).value_or(pixels::PixelFormat::X8R8G8B8)),
      swapChain_(std::move(swapChain)),
      ownRecord_(static_cast<int>(height)),
      toClear_(static_cast<int>(height)) {
  // Made now, so that no drawing call needs memory it might not get: frames that cannot go into
  // the swap chain's images are drawn here, and a frame is copied here from an image of another
  // format a row at a time.
  OwnPixels();
  scratch_.row.reserve(width);
  scratch_.made.reserve(width);
  parent_->AddRef();
}

Device::~Device() {
  for (auto& stream : streams_)
    if (stream.buffer) stream.buffer->Release();
  // Waits for the frames still on their way to the window before their memory goes.
  elsewhere_.reset();
  swapChain_.reset();
  parent_->Release();
}

pixels::Pixels Device::OwnPixels() {
  const pixels::Pixels own{nullptr, static_cast<int>(width_), static_cast<int>(height_),
                           static_cast<int>(width_), format_};
  if (own_.empty()) own_.resize(own.PitchBytes() * height_);  // only in the constructor
  return {own_.data(), own.width, own.height, own.pitch, own.format};
}

pixels::Pixels Device::OwnWithLastFrame() {
  const pixels::Pixels own = OwnPixels();
  // The swap chain keeps the image it showed last as it is until its next Acquire or Present.
  if (shown_ && shown_.data != own.data) pixels::CopyPixels(shown_, own, scratch_);
  shown_ = own;
  // The frame starts from the last one's pixels, not from a whole clear.
  ownRecord_.Forget();
  record_ = &ownRecord_;
  shape_ = {};
  return own;
}

const pixels::Pixels& Device::DrawingTarget(bool whole) {
  if (drawing_) return drawing_;
  if (whole) {
    // The swap chain offers only images of the back buffer's size, and none while the window's
    // drawing area has another.
    const windowsystem::SwapImage image = swapChain_->Acquire();
    acquired_ = static_cast<bool>(image.pixels);
    drawing_ = acquired_ ? image.pixels : OwnPixels();
    record_ = acquired_ ? RecordOf(image.id) : &ownRecord_;
    shape_ = {};
  } else {
    drawing_ = OwnWithLastFrame();
  }
  return drawing_;
}

ImageRecord* Device::RecordOf(std::uint64_t id) {
  for (Image& image : images_)
    if (image.id == id) return &image.record;
  // An image new to the device takes the record of one the swap chain no longer has.
  for (Image& image : images_)
    if (!swapChain_->Holds(image.id)) {
      image.id = id;
      image.record.Forget();
      return &image.record;
    }
  try {
    images_.push_back({id, ImageRecord(static_cast<int>(height_))});
  } catch (const std::bad_alloc&) {
    return nullptr;  // drawn without a record: every whole clear fills it whole
  }
  return &images_.back().record;
}

void Device::ClearWhole(std::uint32_t argb) {
  const pixels::Pixels& target = DrawingTarget(true);
  FinishClear();
  if (record_ && record_->ClearedTo(target, argb)) {
    // Only what the image's last frame drew can hold another colour: written once the frame's
    // first triangle has said which of it it covers.
    std::swap(toClear_, record_->drawn());
    clearing_ = true;
    clearPixel_ = pixels::Encode(target.format, argb);
    shape_ = {argb, {}};
    return;
  }
  pixels::FillRect(target, 0, 0, target.width, target.height, argb);
  if (record_) record_->Cleared(target, argb);
  shape_ = {argb, pixels::Whole(target.width, target.height)};
}

void Device::FinishClear() {
  if (!clearing_) return;
  clearing_ = false;
  // The rows the frame's first triangle did not take.
  toClear_.TakeThrough(toClear_.height(), [this](int y, const DrawnRows::Extent& extent) {
    FillRow(drawing_, y, extent.first, extent.last, clearPixel_);
  });
  toClear_.Clear();
}

void Device::FillRect(const pixels::Rect& rect, std::uint32_t argb) {
  FinishClear();
  pixels::FillRect(drawing_, rect.x1, rect.y1, rect.x2, rect.y2, argb);
  if (record_ && record_->Known()) record_->drawn().Add(rect);
  shape_.box = shape_.box.Union(rect);
}

class Device::Spans final : public SpanObserver {
 public:
  explicit Spans(Device& device)
      : target_(device.drawing_),
        toClear_(device.clearing_ ? &device.toClear_ : nullptr),
        clearPixel_(device.clearPixel_),
        drawn_(device.record_ && device.record_->Known() ? &device.record_->drawn() : nullptr) {}

  void Rows(int y, int count, const RowSpan* spans) override {
    // The clear's colour where the image's last frame drew on the rows above each of these that
    // this triangle leaves out, and on the row where the triangle does not cover it.
    if (toClear_)
      for (int i = 0; i < count; ++i) {
        const RowSpan span = spans[i];
        if (span.Empty()) continue;
        const int row = y + i;
        const DrawnRows::Extent old =
            toClear_->TakeThrough(row, [this](int above, const DrawnRows::Extent& extent) {
              FillRow(target_, above, extent.first, extent.last, clearPixel_);
            });
        FillRow(target_, row, old.first, std::min(old.last, span.first), clearPixel_);
        FillRow(target_, row, std::max(old.first, span.last), old.last, clearPixel_);
      }
    // The frame's box is the record's (Present); without a record, the clear filled the image
    // whole.
    if (drawn_) drawn_->Add(y, count, spans);
  }

 private:
  const pixels::Pixels& target_;
  DrawnRows* toClear_;  // while the frame's whole clear has pixels to write
  std::uint32_t clearPixel_;
  DrawnRows* drawn_;  // where the frame drew, while its image's record is known
};

void Device::Draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
  Spans spans(*this);
  d3d8::DrawTriangle(drawing_, a, b, c, CullMode::CounterClockwise, &spans);
  FinishClear();
}

windowsystem::SwapChain* Device::SwapChainFor(SDL_Window* window) {
  if (window == window_) return swapChain_.get();
  const std::uint32_t id = SDL_GetWindowID(window);
  if (!elsewhere_ || elsewhereId_ != id) {
    elsewhere_.reset();
    elsewhere_ = parent_->windowSystem().CreateSwapChain(window, static_cast<int>(width_),
                                                         static_cast<int>(height_));
    elsewhereId_ = id;
  }
  return elsewhere_.get();
}

pixels::Pixels Device::frame() {
  FinishClear();
  if (drawing_) return drawing_;
  if (shown_) return shown_;
  // Nothing drawn or shown yet: the black of the new back buffer.
  return OwnPixels();
}

std::vector<std::uint32_t> Device::backBuffer() {
  const pixels::Pixels pixels = frame();
  std::vector<std::uint32_t> words(std::size_t{width_} * height_);
  if (!pixels) return words;
  // 32-bit pixels as they are; others as the colours they encode.
  pixels::CopyScratch scratch;
  pixels::CopyPixels(
      pixels,
      {words.data(), pixels.width, pixels.height, pixels.width, pixels::PixelFormat::X8R8G8B8},
      scratch);
  return words;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer8** ppVertexBuffer) {
  if (!ppVertexBuffer) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  if (Length == 0 || (Usage & ~kKnownUsage) != 0) return D3DERR_INVALIDCALL;
  if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_MANAGED && Pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  // With a vertex format, the buffer must hold at least one vertex of it.
  if (FVF != 0 && Length < VertexSize(FVF)) return D3DERR_INVALIDCALL;
  try {
    *ppVertexBuffer = new VertexBuffer(Length, Usage);
  } catch (const std::bad_alloc&) {
    return Pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer8* pStreamData,
                                UINT Stride) {
  if (StreamNumber >= kMaxStreams) return D3DERR_INVALIDCALL;
  // Every vertex buffer there is comes from this runtime.
  auto* buffer = static_cast<VertexBuffer*>(pStreamData);
  Stream& stream = streams_[StreamNumber];
  // The stream holds a reference on its buffer until it is rebound or the device goes.
  if (buffer) buffer->AddRef();
  if (stream.buffer) stream.buffer->Release();
  stream.buffer = buffer;
  stream.stride = Stride;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(DWORD Handle) {
  if (VertexSize(Handle) == 0) return D3DERR_INVALIDCALL;
  fvf_ = Handle;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float /*Z*/,
                      DWORD /*Stencil*/) {
  if ((Count != 0 && !pRects) || (Flags & ~kKnownClearFlags) != 0) return D3DERR_INVALIDCALL;
  // There is no depth or stencil buffer to clear.
  if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) return D3DERR_INVALIDCALL;
  if (!(Flags & D3DCLEAR_TARGET)) return D3D_OK;
  const LONG width = static_cast<LONG>(width_), height = static_cast<LONG>(height_);
  if (Count == 0) {
    ClearWhole(Color);
    return D3D_OK;
  }
  // Each rectangle clipped to the back buffer.
  const auto clip = [&](const D3DRECT& rect) {
    const LONG x1 = std::clamp<LONG>(rect.x1, 0, width);
    const LONG y1 = std::clamp<LONG>(rect.y1, 0, height);
    return pixels::Rect{static_cast<int>(x1), static_cast<int>(y1),
                        static_cast<int>(std::clamp<LONG>(rect.x2, x1, width)),
                        static_cast<int>(std::clamp<LONG>(rect.y2, y1, height))};
  };
  const pixels::Rect all = pixels::Whole(static_cast<int>(width_), static_cast<int>(height_));
  // The whole of it in one colour: what the other rectangles add is covered.
  for (DWORD i = 0; i < Count; ++i)
    if (clip(pRects[i]) == all) {
      ClearWhole(Color);
      return D3D_OK;
    }
  DrawingTarget(false);
  for (DWORD i = 0; i < Count; ++i)
    if (const pixels::Rect rect = clip(pRects[i]); !rect.Empty()) FillRect(rect, Color);
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                              UINT PrimitiveCount) {
  if (!inScene_ || PrimitiveCount == 0) return D3DERR_INVALIDCALL;
  std::uint64_t vertexCount;
  switch (PrimitiveType) {
    case D3DPT_TRIANGLELIST:
      vertexCount = std::uint64_t{PrimitiveCount} * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      vertexCount = std::uint64_t{PrimitiveCount} + 2;
      break;
    default:
      return D3DERR_INVALIDCALL;  // points and lines are not provided
  }
  const Stream& stream = streams_[0];
  const UINT vertexSize = VertexSize(fvf_);
  if (!stream.buffer || vertexSize == 0 || stream.stride != vertexSize || stream.buffer->locked())
    return D3DERR_INVALIDCALL;
  // Nothing is read unless every vertex lies inside the buffer.
  if ((std::uint64_t{StartVertex} + vertexCount) * stream.stride > stream.buffer->length())
    return D3DERR_INVALIDCALL;

  const std::uint8_t* first = stream.buffer->data() + std::uint64_t{StartVertex} * stream.stride;
  const bool hasDiffuse = (fvf_ & D3DFVF_DIFFUSE) != 0;
  auto vertex = [&](std::uint64_t index) {
    const std::uint8_t* bytes = first + index * stream.stride;
    // Z and RHW do not reach the picture: there is no depth buffer, and colours are
    // interpolated in screen space, so an RHW of 0 draws exactly as 1 would.
    return RasterVertex{ReadFloat(bytes), ReadFloat(bytes + 4),
                        hasDiffuse ? Read32(bytes + 16) : kDefaultDiffuse};
  };
  DrawingTarget(false);
  for (std::uint64_t i = 0; i < PrimitiveCount; ++i) {
    switch (PrimitiveType) {
      case D3DPT_TRIANGLELIST:
        Draw(vertex(3 * i), vertex(3 * i + 1), vertex(3 * i + 2));
        break;
      case D3DPT_TRIANGLESTRIP:
        // Every other triangle of a strip runs the other way; swapping two corners keeps all
        // of them facing alike for culling.
        if (i % 2 == 0)
          Draw(vertex(i), vertex(i + 1), vertex(i + 2));
        else
          Draw(vertex(i + 1), vertex(i), vertex(i + 2));
        break;
      default:
        Draw(vertex(0), vertex(i + 1), vertex(i + 2));
        break;
    }
  }
  return D3D_OK;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const RGNDATA* pDirtyRegion) {
  // Rectangles need a copying swap effect; this runtime does not provide them at all.
  if (pSourceRect || pDestRect || pDirtyRegion) return D3DERR_INVALIDCALL;
  // The device's window was resolved when it was made; its id (never reused) tells whether it
  // is still there, so a window destroyed meanwhile is refused instead of drawn into.
  SDL_Window* window = hDestWindowOverride ? win32::WindowOf(hDestWindowOverride)
                       : SDL_GetWindowFromID(windowId_) == window_ ? window_
                                                                   : nullptr;
  if (!window) return D3DERR_INVALIDCALL;
  windowsystem::SwapChain* chain;
  try {
    chain = SwapChainFor(window);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // In a window, Present fills the whole drawing area, stretching where the sizes differ. A
  // frame with nothing drawn since the last Present shows the last frame again.
  FinishClear();
  const pixels::Pixels frame = drawing_ ? drawing_ : OwnWithLastFrame();
  if (record_ && record_->Known()) shape_.box = shape_.box.Union(record_->drawn().Box());
  const pixels::FrameShape shape = std::exchange(shape_, {});
  const bool acquired = std::exchange(acquired_, false);
  drawing_ = {};
  record_ = nullptr;
  shown_ = frame;
  // Only the swap chain that gave the image shows it as it is; any other copies it.
  const bool shown = acquired && chain == swapChain_.get() ? chain->Present(nullptr, shape)
                                                           : chain->Present(&frame, shape);
  return shown ? D3D_OK : D3DERR_DEVICELOST;
}

}  // namespace d3d8
