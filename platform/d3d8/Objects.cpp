// Live-object accounting, and the creation of the Direct3D object.
#include <string>

#include "../report/Report.h"
#include "Runtime.h"

namespace d3d8 {
namespace {

std::array<std::atomic<int>, kObjectKinds> live{};

constexpr const char* kKindNames[kObjectKinds] = {"Direct3D object", "device", "vertex buffer"};

// Runs when the library is unloaded: a leak the program made is said, never hidden.
struct UnloadReport {
  ~UnloadReport() {
    if (LiveObjects() == 0) return;
    std::string kinds;
    for (int kind = 0; kind < kObjectKinds; ++kind)
      if (const int count = live[kind].load())
        kinds += " " + std::to_string(count) + " " + kKindNames[kind];
    report::LineAs("D3d8.dll", "%d object(s) still alive at unload:%s", LiveObjects(),
                   kinds.c_str());
  }
} unloadReport;

}  // namespace

int LiveObjects() {
  int total = 0;
  for (const auto& count : live) total += count.load();
  return total;
}

int LiveObjects(ObjectKind kind) { return live[static_cast<int>(kind)].load(); }

template <class Interface, ObjectKind Kind>
RefCounted<Interface, Kind>::RefCounted() {
  ++live[static_cast<int>(Kind)];
}

template <class Interface, ObjectKind Kind>
RefCounted<Interface, Kind>::~RefCounted() {
  --live[static_cast<int>(Kind)];
}

template class RefCounted<IDirect3D8, ObjectKind::Direct3D>;
template class RefCounted<IDirect3DDevice8, ObjectKind::Device>;
template class RefCounted<IDirect3DVertexBuffer8, ObjectKind::VertexBuffer>;

IDirect3D8* CreateDirect3D(UINT SDKVersion) {
  // The runtime is built for this one SDK version; any other gets no object.
  if (SDKVersion != D3D_SDK_VERSION) return nullptr;
  return Direct3D::Create();
}

}  // namespace d3d8
