// The Direct3D 8 declarations this program uses: the three interfaces with the methods it
// calls, the structures it passes, and the constants it names. The runtime library implements
// exactly these; values are Direct3D 8's own.
#pragma once

#include <cstdint>

#include "../win32/Windows.h"

using D3DCOLOR = DWORD;

// A8R8G8B8 and X8R8G8B8 differ only in whether the top byte is alpha; the runtime keeps an
// A8R8G8B8 back buffer as X8R8G8B8, and takes 15- and 16-bit desktops as R5G6B5 or X1R5G5B5.
enum D3DFORMAT : DWORD {
  D3DFMT_UNKNOWN = 0,
  D3DFMT_A8R8G8B8 = 21,
  D3DFMT_X8R8G8B8 = 22,
  D3DFMT_R5G6B5 = 23,
  D3DFMT_X1R5G5B5 = 24,
};

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0 };

enum D3DSWAPEFFECT : DWORD {
  D3DSWAPEFFECT_DISCARD = 1,
  D3DSWAPEFFECT_FLIP = 2,
  D3DSWAPEFFECT_COPY = 3,
  D3DSWAPEFFECT_COPY_VSYNC = 4,
};

enum D3DPOOL : DWORD {
  D3DPOOL_DEFAULT = 0,
  D3DPOOL_MANAGED = 1,
  D3DPOOL_SYSTEMMEM = 2,
  D3DPOOL_SCRATCH = 3,
};

// The runtime draws only the three triangle types; point and line primitives are outside what it
// supports.
enum D3DPRIMITIVETYPE : DWORD {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
};

inline constexpr UINT D3DADAPTER_DEFAULT = 0;

inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
inline constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;

// Usage bits are OR'd; VertexBuffer::Lock checks only for D3DUSAGE_DYNAMIC.
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;

// Either bit on a buffer created without D3DUSAGE_DYNAMIC makes VertexBuffer::Lock fail with
// D3DERR_INVALIDCALL, and it leaves the returned pointer null.
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x00001000;
inline constexpr DWORD D3DLOCK_DISCARD = 0x00002000;

// FVF bits are OR'd into one code, e.g. XYZRHW | DIFFUSE = 0x044. VertexSize gives 0 for a code
// outside the supported pre-transformed formats.
inline constexpr DWORD D3DFVF_XYZRHW = 0x004;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x040;

// Flags for Clear, OR'd; without depth and stencil buffers, only the target bit has a surface to
// act on.
inline constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x00000004;

// Result codes: Direct3D's are 0x88760000 | code.
constexpr HRESULT MakeD3DHResult(std::uint32_t code) { return MakeHResult(0x88760000u | code); }
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeD3DHResult(380);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = MakeD3DHResult(2087);
inline constexpr HRESULT D3DERR_DEVICELOST = MakeD3DHResult(2152);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = MakeD3DHResult(2153);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = MakeD3DHResult(2154);
// For example, 2156 is 0x86C, so this code is 0x8876086C. DXGErrorString matches codes by exact
// value, so a value missing from its table is shown as unknown hex.
inline constexpr HRESULT D3DERR_INVALIDCALL = MakeD3DHResult(2156);

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

// Passed by pointer across the library boundary, so both sides must agree on this exact layout.
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  D3DSWAPEFFECT SwapEffect;
  std::uint32_t hDeviceWindow;  // a window handle in 32 bits, the same value an HWND carries
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT FullScreen_PresentationInterval;
};
// Thirteen 4-byte fields: a pointer-sized window handle on a 64-bit build would widen the
// structure and stop the build here.
static_assert(sizeof(D3DPRESENT_PARAMETERS) == 52, "thirteen 32-bit fields");
static_assert(sizeof(D3DDISPLAYMODE) == 16, "four 32-bit fields");

struct D3DRECT {
  LONG x1, y1, x2, y2;
};

// Only declared, so a region can be passed by pointer but never read through it.
struct RGNDATA;

// The reference-counted base of every Direct3D object.
class IUnknown {
 public:
  // Both return the count left; the runtime's count starts at one for the creator, and Release
  // deletes the object when it reaches zero.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected and non-virtual, so code holding only an interface pointer cannot delete the object
  // directly.
  ~IUnknown() = default;  // objects go away through Release, never delete
};

class IDirect3DVertexBuffer8 : public IUnknown {
 public:
  virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, BYTE** ppbData, DWORD Flags) = 0;
  virtual HRESULT Unlock() = 0;

 protected:
  ~IDirect3DVertexBuffer8() = default;
};

class IDirect3DDevice8 : public IUnknown {
 public:
  virtual HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                     IDirect3DVertexBuffer8** ppVertexBuffer) = 0;
  virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer8* pStreamData,
                                  UINT Stride) = 0;
  // For fixed-function vertices, the handle is the FVF code itself, such as 0x044.
  virtual HRESULT SetVertexShader(DWORD Handle) = 0;
  virtual HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                        DWORD Stencil) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                UINT PrimitiveCount) = 0;
  virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                          const RGNDATA* pDirtyRegion) = 0;

 protected:
  ~IDirect3DDevice8() = default;
};

class IDirect3D8 : public IUnknown {
 public:
  virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
  virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                               DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice8** ppReturnedDeviceInterface) = 0;

 protected:
  ~IDirect3D8() = default;
};

// The runtime's entry point, exported with C linkage.
using TDirect3DCreate8 = IDirect3D8* (*)(UINT SDKVersion);
// Passed to Direct3DCreate8, which hands it on unchanged to the loaded runtime's entry point.
inline constexpr UINT D3D_SDK_VERSION = 120;
