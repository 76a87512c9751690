// IDirect3DDevice8: state, resource creation, and the drawing path into the back buffer.
//
// A frame is drawn straight into the image the presenter offers for it (Presenter::Target) when
// its first drawing call clears the whole back buffer, as a frame of the program does: nothing of
// the previous frame is needed then, and Present shows the image without a copy. A frame that
// starts any other way, and a Present with nothing drawn since the last, starts from the last
// frame's pixels in the device's own back buffer, which Present copies: the back buffer keeps its
// contents from one frame to the next, whatever the swap effect, as it always has here.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "../pixels/Fill.h"
#include "../win32/WindowHandle.h"
#include "Formats.h"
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

}  // namespace

UINT VertexSize(DWORD fvf) {
  if ((fvf & ~kSupportedFvf) != 0 || !(fvf & D3DFVF_XYZRHW)) return 0;
  UINT size = 16;  // x, y, z, rhw
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  return size;
}

Device::Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height, D3DFORMAT format)
    : parent_(parent),
      window_(window),
      windowId_(SDL_GetWindowID(window)),
      width_(width),
      height_(height),
      format_(PixelFormatOf(format).value_or(pixels::PixelFormat::X8R8G8B8)) {
  // Made now, so that no drawing call needs memory it might not get: frames that cannot go into
  // the presenter's images are drawn here, and a frame is copied here from an image of another
  // format a row at a time.
  OwnPixels();
  scratch_.row.reserve(width);
  scratch_.made.reserve(width);
  presenter_ = parent_->windowSystem().CreatePresenter(window, static_cast<int>(width),
                                                       static_cast<int>(height));
  parent_->AddRef();
}

Device::~Device() {
  for (auto& stream : streams_)
    if (stream.buffer) stream.buffer->Release();
  // Waits for the frames still on their way to the window before their memory goes.
  presenter_.reset();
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
  // The presenter keeps an image it showed as it is until it is next asked for one.
  if (shown_ && shown_.data != own.data) pixels::CopyPixels(shown_, own, scratch_);
  shown_ = own;
  return own;
}

const pixels::Pixels& Device::DrawingTarget(bool whole) {
  if (drawing_) return drawing_;
  if (whole) {
    const pixels::Pixels target = presenter_->Target();
    const bool fits = target && target.width == static_cast<int>(width_) &&
                      target.height == static_cast<int>(height_);
    drawing_ = fits ? target : OwnPixels();
  } else {
    drawing_ = OwnWithLastFrame();
  }
  return drawing_;
}

pixels::Pixels Device::frame() const {
  if (drawing_) return drawing_;
  if (shown_) return shown_;
  // Nothing drawn or shown yet: the black of the new back buffer.
  return {const_cast<std::uint8_t*>(own_.data()), static_cast<int>(width_),
          static_cast<int>(height_), static_cast<int>(width_), format_};
}

std::vector<std::uint32_t> Device::backBuffer() const {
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
    pixels::FillRect(DrawingTarget(true), 0, 0, width, height, Color);
    return D3D_OK;
  }
  // Each rectangle clipped to the back buffer.
  const auto clip = [&](const D3DRECT& rect) {
    const LONG x1 = std::clamp<LONG>(rect.x1, 0, width);
    const LONG y1 = std::clamp<LONG>(rect.y1, 0, height);
    return std::array<int, 4>{static_cast<int>(x1), static_cast<int>(y1),
                              static_cast<int>(std::clamp<LONG>(rect.x2, x1, width)),
                              static_cast<int>(std::clamp<LONG>(rect.y2, y1, height))};
  };
  bool whole = false;
  for (DWORD i = 0; i < Count && !whole; ++i)
    whole = clip(pRects[i]) ==
            std::array<int, 4>{0, 0, static_cast<int>(width_), static_cast<int>(height_)};
  const pixels::Pixels& target = DrawingTarget(whole);
  for (DWORD i = 0; i < Count; ++i) {
    const auto [x1, y1, x2, y2] = clip(pRects[i]);
    pixels::FillRect(target, x1, y1, x2, y2, Color);
  }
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
  const pixels::Pixels& target = DrawingTarget(false);
  for (std::uint64_t i = 0; i < PrimitiveCount; ++i) {
    switch (PrimitiveType) {
      case D3DPT_TRIANGLELIST:
        DrawTriangle(target, vertex(3 * i), vertex(3 * i + 1), vertex(3 * i + 2),
                     CullMode::CounterClockwise);
        break;
      case D3DPT_TRIANGLESTRIP:
        // Every other triangle of a strip runs the other way; swapping two corners keeps all
        // of them facing alike for culling.
        if (i % 2 == 0)
          DrawTriangle(target, vertex(i), vertex(i + 1), vertex(i + 2), CullMode::CounterClockwise);
        else
          DrawTriangle(target, vertex(i + 1), vertex(i), vertex(i + 2), CullMode::CounterClockwise);
        break;
      default:
        DrawTriangle(target, vertex(0), vertex(i + 1), vertex(i + 2), CullMode::CounterClockwise);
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
  // In a window, Present fills the whole drawing area, stretching where the sizes differ. A
  // frame with nothing drawn since the last Present shows the last frame again.
  const pixels::Pixels frame = drawing_ ? drawing_ : OwnWithLastFrame();
  drawing_ = {};
  shown_ = frame;
  return presenter_->Present(frame, window) ? D3D_OK : D3DERR_DEVICELOST;
}

}  // namespace d3d8
