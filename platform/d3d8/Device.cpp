// IDirect3DDevice8: state, resource creation, and the drawing path into the back buffer.
#include <algorithm>
#include <cstring>
#include <new>

#include "../win32/WindowHandle.h"
#include "Framebuffer.h"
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

Device::Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height)
    : parent_(parent),
      window_(window),
      windowId_(SDL_GetWindowID(window)),
      width_(width),
      height_(height),
      backBuffer_(std::size_t{width} * height) {
  presenter_ =
      parent_->screen().CreatePresenter(window, static_cast<int>(width), static_cast<int>(height));
  parent_->AddRef();
}

Device::~Device() {
  for (auto& stream : streams_)
    if (stream.buffer) stream.buffer->Release();
  // Waits for the frames still on their way to the window before their memory goes.
  presenter_.reset();
  parent_->Release();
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
  if (Count == 0) {
    FillPixels(backBuffer_.data(), backBuffer_.size(), Color);
    return D3D_OK;
  }
  for (DWORD i = 0; i < Count; ++i) {
    const D3DRECT& rect = pRects[i];
    const LONG x1 = std::clamp<LONG>(rect.x1, 0, static_cast<LONG>(width_));
    const LONG x2 = std::clamp<LONG>(rect.x2, 0, static_cast<LONG>(width_));
    const LONG y1 = std::clamp<LONG>(rect.y1, 0, static_cast<LONG>(height_));
    const LONG y2 = std::clamp<LONG>(rect.y2, 0, static_cast<LONG>(height_));
    for (LONG y = y1; y < y2; ++y) {
      std::uint32_t* row = backBuffer_.data() + std::size_t(y) * width_;
      FillPixels(row + x1, static_cast<std::size_t>(std::max(x1, x2) - x1), Color);
    }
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
  const RenderTarget target{backBuffer_.data(), static_cast<int>(width_), static_cast<int>(height_),
                            static_cast<int>(width_)};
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
  // In a window, Present fills the whole drawing area, stretching where the sizes differ.
  const windowsystem::Pixels frame{backBuffer_.data(), static_cast<int>(width_),
                                   static_cast<int>(height_), static_cast<int>(width_)};
  return presenter_->Present(frame, window) ? D3D_OK : D3DERR_DEVICELOST;
}

}  // namespace d3d8
