// The library's one export.
#include "Runtime.h"

extern "C" __attribute__((visibility("default"))) IDirect3D8* Direct3DCreate8(UINT SDKVersion) {
  return d3d8::CreateDirect3D(SDKVersion);
}
