// DirectX header unit stand-in: reaches the Direct3D 8 runtime library.
//
// Provides: loading of "D3d8.dll" when the program starts and freeing it when the program ends;
// Direct3DCreate8, which gives no object when the library or its entry point is missing (and
// then says once on standard error why it is missing);
// D3DCOLOR_XRGB; and DXGErrorString, the description of a result code for the user.
// The library is looked up in the program's own folder only (the folder of the running
// executable, symbolic links resolved), never in the current folder or on the library search
// path, so a file of that name planted anywhere else never runs.
// Leaves out: the other DirectX units and every Direct3D declaration the program does not use.
#pragma once

#include <string>

#include "Direct3D8.h"

// The runtime's Direct3DCreate8, or nullptr when it could not be loaded.
IDirect3D8* Direct3DCreate8(UINT SDKVersion);

constexpr D3DCOLOR D3DCOLOR_XRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0xFF000000u | (static_cast<D3DCOLOR>(r) << 16) | (static_cast<D3DCOLOR>(g) << 8) | b;
}

// A text for the user describing a result code; unknown codes are shown with their hex value.
std::string DXGErrorString(HRESULT ErrorValue);
