// IDirect3D8: adapters are SDL's displays; devices are windowed HAL devices.
#include <cstring>
#include <new>
#include <optional>

#include "../pixels/SdlFormats.h"
#include "../report/Report.h"
#include "../win32/WindowHandle.h"
#include "Formats.h"
#include "Runtime.h"

namespace d3d8 {
namespace {

// How the runtime shows a desktop: the Direct3D format of its mode, and for a desktop without
// one its depth in bits (0 when unknown).
struct DesktopFormat {
  D3DFORMAT format;
  int depth;
};

DesktopFormat DesktopFormatOf(Uint32 sdlFormat, windowsystem::RuntimeHalf& screen) {
  // A desktop shows no alpha: its 8-bit channels with alpha are the 32-bit mode's.
  if (sdlFormat == SDL_PIXELFORMAT_ARGB8888) sdlFormat = SDL_PIXELFORMAT_RGB888;
  std::optional<pixels::PixelFormat> shown = pixels::PixelFormatOfSdl(sdlFormat);
  int depth = static_cast<int>(SDL_BITSPERPIXEL(sdlFormat));
  if (sdlFormat == SDL_PIXELFORMAT_UNKNOWN) {
    // SDL 2 describes neither a 30-bit screen (10 bits a channel) nor a palette one: both come
    // back as an unknown format, and only the screen's depth tells them apart.
    depth = screen.Depth();
    if (depth == 30) shown = pixels::PixelFormat::X2R10G10B10;
  }
  return {shown ? DisplayModeOf(*shown) : D3DFMT_UNKNOWN, depth};
}

// One line on standard error, as the program's loader gives, for a desktop no device can be
// made on; the program's own report of the failed step follows.
void ReportUnsupportedDesktop(int depth) {
  if (depth > 0)
    report::Line("the display's depth (%d bits) is not supported", depth);
  else
    report::Line("the display's pixel format is not supported");
}

bool AdapterExists(UINT adapter) {
  const int displays = SDL_GetNumVideoDisplays();
  return displays > 0 && adapter < static_cast<UINT>(displays);
}

bool OneVertexProcessingMode(DWORD flags) {
  const DWORD modes =
      flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
               D3DCREATE_MIXED_VERTEXPROCESSING);
  return modes != 0 && (modes & (modes - 1)) == 0;
}

}  // namespace

Direct3D* Direct3D::Create() {
  // Reference-counted inside SDL: the program's own initialisation stays untouched.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  try {
    std::unique_ptr<windowsystem::RuntimeHalf> screen = windowsystem::OpenRuntimeHalf();
    auto* direct3D = new Direct3D();
    direct3D->windowSystem_ = std::move(screen);
    return direct3D;
  } catch (const std::bad_alloc&) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
}

Direct3D::~Direct3D() {
  windowSystem_.reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
  if (!pMode || !AdapterExists(Adapter)) return D3DERR_INVALIDCALL;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(static_cast<int>(Adapter), &mode) != 0) return D3DERR_NOTAVAILABLE;
  pMode->Width = static_cast<UINT>(mode.w);
  pMode->Height = static_cast<UINT>(mode.h);
  pMode->RefreshRate = static_cast<UINT>(mode.refresh_rate);
  pMode->Format = DesktopFormatOf(mode.format, *windowSystem_).format;
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow,
                               DWORD BehaviorFlags, D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice8** ppReturnedDeviceInterface) {
  if (!ppReturnedDeviceInterface) return D3DERR_INVALIDCALL;
  *ppReturnedDeviceInterface = nullptr;
  if (!AdapterExists(Adapter)) return D3DERR_INVALIDCALL;
  if (DeviceType == D3DDEVTYPE_REF || DeviceType == D3DDEVTYPE_SW) return D3DERR_NOTAVAILABLE;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  if (!OneVertexProcessingMode(BehaviorFlags)) return D3DERR_INVALIDCALL;
  if (!pPresentationParameters) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS& params = *pPresentationParameters;
  if (!params.Windowed) return D3DERR_NOTAVAILABLE;  // full screen is not provided
  if (params.EnableAutoDepthStencil) return D3DERR_NOTAVAILABLE;
  if (params.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (params.SwapEffect < D3DSWAPEFFECT_DISCARD || params.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
    return D3DERR_INVALIDCALL;
  if (params.BackBufferCount > 3) return D3DERR_INVALIDCALL;

  // The device window, else the focus window, is where frames are presented.
  const HWND target =
      params.hDeviceWindow ? win32::HandleOfWindowId(params.hDeviceWindow) : hFocusWindow;
  SDL_Window* window = win32::WindowOf(target);
  if (!window) return D3DERR_INVALIDCALL;

  // In a window the back buffer must have the desktop's format.
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(static_cast<int>(Adapter), &mode) != 0) return D3DERR_NOTAVAILABLE;
  const DesktopFormat desktop = DesktopFormatOf(mode.format, *windowSystem_);
  if (desktop.format == D3DFMT_UNKNOWN) {
    ReportUnsupportedDesktop(desktop.depth);
    return D3DERR_INVALIDCALL;
  }
  if (params.BackBufferFormat != desktop.format) return D3DERR_INVALIDCALL;

  // A width or height of 0 takes the drawing area's size at this moment.
  int areaWidth = 0, areaHeight = 0;
  SDL_GetWindowSizeInPixels(window, &areaWidth, &areaHeight);
  const UINT width = params.BackBufferWidth ? params.BackBufferWidth : static_cast<UINT>(areaWidth);
  const UINT height =
      params.BackBufferHeight ? params.BackBufferHeight : static_cast<UINT>(areaHeight);
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;

  // The window system's fastest path for this window, chosen once.
  Device* device = nullptr;
  try {
    device = new Device(this, window, width, height, desktop.format);
  } catch (const std::bad_alloc&) {
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // As Direct3D does, the parameters come back with the values the device took.
  params.BackBufferWidth = width;
  params.BackBufferHeight = height;
  if (params.BackBufferCount == 0) params.BackBufferCount = 1;
  *ppReturnedDeviceInterface = device;
  return D3D_OK;
}

}  // namespace d3d8
