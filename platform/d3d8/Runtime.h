// The Direct3D 8 runtime, built as D3d8.dll: one HAL adapter per SDL display, windowed devices
// with one back buffer drawn by a software rasterizer, and vertex buffers in memory.
//
// Provides: Direct3DCreate8 (C linkage, the library's only export); IDirect3D8
// (GetAdapterDisplayMode, CreateDevice); IDirect3DDevice8 (CreateVertexBuffer, SetStreamSource,
// SetVertexShader, Clear, BeginScene, EndScene, DrawPrimitive, Present); IDirect3DVertexBuffer8
// (Lock, Unlock); Direct3D 8 reference counting; argument checks with the documented codes;
// a count of live objects, reported on standard error if any are left when the library unloads.
// Leaves out: full-screen devices, depth and stencil buffers, multisampling, vertex shaders
// other than pre-transformed fixed-function formats (XYZRHW with DIFFUSE and SPECULAR), point
// and line primitives, textures, render states (the defaults hold: counter-clockwise culling,
// Gouraud shading, no blending), and Present's source and destination rectangles.
// 15- and 16-bit desktop formats are accepted and drawn in 16 bits a pixel, and a 30-bit X screen
// (10 bits a channel) is the 32-bit X8R8G8B8 mode. A desktop of any other depth (8-bit palettes)
// has no format a windowed device can take.
// Frames are shown through the window system's fastest path, a swap chain chosen when the device
// is created (platform/windowsystem/WindowSystem.h). Where it offers an image for the frame, the
// frame is drawn straight into it; otherwise into a back buffer of the device's own, which
// Present copies.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "../directx/Direct3D8.h"
#include "../pixels/Copy.h"
#include "../windowsystem/WindowSystem.h"
#include "ImageRecord.h"

namespace d3d8 {

struct RasterVertex;

// What the exported Direct3DCreate8 does.
IDirect3D8* CreateDirect3D(UINT SDKVersion);

enum class ObjectKind { Direct3D, Device, VertexBuffer };
inline constexpr int kObjectKinds = 3;

// Live objects of each kind, across the whole library.
int LiveObjects();
int LiveObjects(ObjectKind kind);

// Reference counting shared by every object; the count starts at one for the creator.
template <class Interface, ObjectKind Kind>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  RefCounted();
  virtual ~RefCounted();

 private:
  ULONG references_ = 1;
};

class Direct3D final : public RefCounted<IDirect3D8, ObjectKind::Direct3D> {
 public:
  // Nullptr when the video subsystem cannot be started.
  static Direct3D* Create();
  ~Direct3D() override;

  // The window system SDL's windows are on, for the devices of this object.
  windowsystem::RuntimeHalf& windowSystem() { return *windowSystem_; }

  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                       D3DPRESENT_PARAMETERS* pPresentationParameters,
                       IDirect3DDevice8** ppReturnedDeviceInterface) override;

 private:
  Direct3D() = default;

  std::unique_ptr<windowsystem::RuntimeHalf> windowSystem_;
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer8, ObjectKind::VertexBuffer> {
 public:
  VertexBuffer(UINT length, DWORD usage);

  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, BYTE** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;

  const std::uint8_t* data() const { return bytes_.data(); }
  UINT length() const { return static_cast<UINT>(bytes_.size()); }
  bool locked() const { return locked_; }

 private:
  std::vector<std::uint8_t> bytes_;
  DWORD usage_;
  bool locked_ = false;
};

class Device final : public RefCounted<IDirect3DDevice8, ObjectKind::Device> {
 public:
  // The back buffer has the given size and `format` (X8R8G8B8, R5G6B5 or X1R5G5B5; A8R8G8B8 is
  // kept as X8R8G8B8) and is shown in `window` through the fastest path its window system has
  // (chosen here, once). Throws std::bad_alloc.
  Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height, D3DFORMAT format);
  // The same with frames shown through `swapChain`.
  Device(Direct3D* parent, SDL_Window* window, UINT width, UINT height, D3DFORMAT format,
         std::unique_ptr<windowsystem::SwapChain> swapChain);
  ~Device() override;

  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer8** ppVertexBuffer) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer8* pStreamData,
                          UINT Stride) override;
  HRESULT SetVertexShader(DWORD Handle) override;
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                DWORD Stencil) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                        UINT PrimitiveCount) override;
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion) override;

  // The pixels of the frame being drawn, or of the last one presented while nothing has been
  // drawn since: in the device's own back buffer or in the image the swap chain gave for it.
  // Finishes what the frame's whole clear left to write first.
  pixels::Pixels frame();
  // The same as 32-bit words, rows packed: X8R8G8B8 as drawn, other formats as 0x00RRGGBB.
  std::vector<std::uint32_t> backBuffer();
  // True when frames are queued to the display without waiting for each one.
  bool queued() const { return swapChain_->Queued(); }
  UINT width() const { return width_; }
  UINT height() const { return height_; }

 private:
  struct Stream {
    VertexBuffer* buffer = nullptr;  // holds a reference
    UINT stride = 0;
  };
  static constexpr UINT kMaxStreams = 16;
  // The record of a swap chain's image, by the image's id.
  struct Image {
    std::uint64_t id = 0;
    ImageRecord record;
  };
  // Writes a whole clear's colour where a triangle's row does not cover what the image's last
  // frame drew there, and notes the row as drawn by this frame.
  class Spans;
  // Where the frame is drawn, chosen at its first drawing call. `whole`: that call fills the
  // whole back buffer, so the frame need not start from the previous one's pixels.
  const pixels::Pixels& DrawingTarget(bool whole);
  // The device's own back buffer, made (black) when the device is.
  pixels::Pixels OwnPixels();
  // The device's own back buffer holding the last frame presented.
  pixels::Pixels OwnWithLastFrame();
  // The record of the swap chain's image with this id; null where none can be kept.
  ImageRecord* RecordOf(std::uint64_t id);
  // A whole clear of the frame to `argb`.
  void ClearWhole(std::uint32_t argb);
  // Columns and rows of `rect` of the frame filled with `argb`.
  void FillRect(const pixels::Rect& rect, std::uint32_t argb);
  void Draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c);
  // Writes what the frame's whole clear has left to write.
  void FinishClear();
  // The swap chain that shows frames in `window`: the device's own for its window, else the one
  // it keeps for other windows, made for `window` where it was another's. Throws std::bad_alloc.
  windowsystem::SwapChain* SwapChainFor(SDL_Window* window);

  Direct3D* parent_;  // holds a reference
  SDL_Window* window_;
  std::uint32_t windowId_;
  UINT width_;
  UINT height_;
  pixels::PixelFormat format_;
  std::unique_ptr<windowsystem::SwapChain> swapChain_;
  // For frames presented in another window, and that window's id.
  std::unique_ptr<windowsystem::SwapChain> elsewhere_;
  std::uint32_t elsewhereId_ = 0;
  std::vector<std::uint8_t> own_;
  // Where this frame is drawn (nothing before its first drawing call), whether that is the image
  // the swap chain gave, and where the last frame presented is.
  pixels::Pixels drawing_;
  bool acquired_ = false;
  pixels::Pixels shown_;
  // The records of the device's own back buffer and of the swap chain's images, and the one of
  // the image the frame is drawn into (null: none is kept).
  ImageRecord ownRecord_;
  std::vector<Image> images_;
  ImageRecord* record_ = nullptr;
  // The frame's shape so far, and its whole clear while that still has pixels to write: the
  // colour, and the rows the image's last frame drew over it.
  pixels::FrameShape shape_;
  bool clearing_ = false;
  std::uint32_t clearPixel_ = 0;  // in the frame's format
  DrawnRows toClear_;
  pixels::CopyScratch scratch_;
  std::array<Stream, kMaxStreams> streams_{};
  DWORD fvf_ = 0;
  bool inScene_ = false;
};

// The size in bytes of one vertex of a supported fixed-function format, or 0 if unsupported.
UINT VertexSize(DWORD fvf);

}  // namespace d3d8
