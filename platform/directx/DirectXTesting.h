// Seams for tests of the DirectX header unit.
#pragma once

#include <string>

#include "DirectXGraphics.h"

namespace directx_testing {

// Makes Direct3DCreate8 call create instead of the loaded library (nullptr: back to the library).
void OverrideDirect3DCreate8(TDirect3DCreate8 create);

// What the loader does at start, for a given library path: resolves the entry point or reports
// why not. The handle is closed again before returning.
struct LoadResult {
  bool loaded;
  std::string error;
};
LoadResult TryLoad(const std::string& path);

// The folder of the running executable, as the loader resolves it.
std::string ExecutableFolder();

}  // namespace directx_testing
