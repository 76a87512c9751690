// Seams for tests of the DirectX header unit.
#pragma once

#include "DirectXGraphics.h"

namespace directx_testing {

// Makes Direct3DCreate8 call create instead of the loaded library (nullptr: back to the library).
void OverrideDirect3DCreate8(TDirect3DCreate8 create);

}  // namespace directx_testing
