#include "RecordingD3D8.h"

#include <cstdio>
#include <cstring>

#include "platform/directx/DirectXTesting.h"

namespace recording {
namespace {

// The most recently constructed journal; any journal's destructor sets it back to null.
Journal* current = nullptr;

// Only presence is logged, so call records do not depend on addresses.
std::string Pointer(const void* p) { return p ? "ptr" : "nil"; }

// Reference counting as every stand-in object does it; Release goes into the journal as
// "<name>.Release".
template <class Interface>
class Recorded : public Interface, public Object {
 public:
  Recorded(Journal& journal, const char* name) : Object(journal, name) {}
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  // Logged before counting, so every Release shows in calls; Destroyed runs only when the count
  // reaches exactly 0, and further releases drive it negative, where OverReleased sees them.
  ULONG Release() override {
    journal.Record(name + ".Release");
    const long left = ReleasedByProgram();
    if (left == 0) Destroyed();
    return static_cast<ULONG>(left);
  }

 protected:
  // What goes with the object's last reference.
  virtual void Destroyed() {}
};

class VertexBuffer final : public Recorded<IDirect3DVertexBuffer8> {
 public:
  using Recorded::Recorded;
  HRESULT Lock(UINT Offset, UINT Size, BYTE** ppbData, DWORD Flags) override {
    journal.Record("VertexBuffer.Lock(" + std::to_string(Offset) + ", " + std::to_string(Size) +
                   ", " + Pointer(ppbData) + ", " + std::to_string(Flags) + ")");
    HRESULT code;
    // On failure *ppbData is left unwritten.
    if (journal.Failing("Lock", code)) return code;
    *ppbData = bytes;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    journal.Record("VertexBuffer.Unlock");
    HRESULT code;
    if (journal.Failing("Unlock", code)) return code;
    // All 60 bytes are copied, whatever Offset and Size the Lock asked for.
    journal.vertexBytes.assign(bytes, bytes + sizeof bytes);
    return D3D_OK;
  }
  BYTE bytes[60] = {};
};

class Device final : public Recorded<IDirect3DDevice8> {
 public:
  using Recorded::Recorded;
  // As in Direct3D, the stream's reference on its buffer goes with the device.
  void Destroyed() override {
    // Drop, not Release: the buffer loses the stream's reference without it counting as a program
    // release.
    if (stream) stream->Drop();
    stream = nullptr;
  }
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer8** pp) override {
    journal.Record("Device.CreateVertexBuffer(" + std::to_string(Length) + ", " +
                   std::to_string(Usage) + ", " + Hex(FVF) + ", " + std::to_string(Pool) + ", " +
                   Pointer(pp) + ")");
    HRESULT code;
    if (journal.Failing("CreateVertexBuffer", code)) return code;
    *pp = journal.Make<VertexBuffer>("VertexBuffer");
    return D3D_OK;
  }
  HRESULT SetStreamSource(UINT Stream, IDirect3DVertexBuffer8* buffer, UINT Stride) override {
    journal.Record("Device.SetStreamSource(" + std::to_string(Stream) + ", " + Pointer(buffer) +
                   ", " + std::to_string(Stride) + ")");
    HRESULT code;
    if (journal.Failing("SetStreamSource", code)) return code;
    auto* bound = static_cast<VertexBuffer*>(buffer);
    // The new buffer's reference is taken before the old one is dropped, so rebinding the same
    // buffer never reaches zero: 2 becomes 3, then 2 again.
    if (bound) ++bound->references;
    if (stream) stream->Drop();
    stream = bound;
    return D3D_OK;
  }
  HRESULT SetVertexShader(DWORD Handle) override {
    journal.Record("Device.SetVertexShader(" + Hex(Handle) + ")");
    HRESULT code;
    return journal.Failing("SetVertexShader", code) ? code : D3D_OK;
  }
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                DWORD Stencil) override {
    char z[32];
    // %g keeps the record short: 1.0f is logged as "1".
    std::snprintf(z, sizeof z, "%g", static_cast<double>(Z));
    journal.Record("Device.Clear(" + std::to_string(Count) + ", " + Pointer(pRects) + ", " +
                   std::to_string(Flags) + ", " + Hex(Color) + ", " + z + ", " +
                   std::to_string(Stencil) + ")");
    HRESULT code;
    return journal.Failing("Clear", code) ? code : D3D_OK;
  }
  HRESULT BeginScene() override {
    journal.Record("Device.BeginScene");
    HRESULT code;
    return journal.Failing("BeginScene", code) ? code : D3D_OK;
  }
  HRESULT EndScene() override {
    journal.Record("Device.EndScene");
    HRESULT code;
    return journal.Failing("EndScene", code) ? code : D3D_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE Type, UINT Start, UINT Count) override {
    journal.Record("Device.DrawPrimitive(" + std::to_string(Type) + ", " + std::to_string(Start) +
                   ", " + std::to_string(Count) + ")");
    HRESULT code;
    return journal.Failing("DrawPrimitive", code) ? code : D3D_OK;
  }
  HRESULT Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA* dirty) override {
    journal.Record("Device.Present(" + Pointer(src) + ", " + Pointer(dst) + ", " + Pointer(window) +
                   ", " + Pointer(dirty) + ")");
    HRESULT code;
    return journal.Failing("Present", code) ? code : D3D_OK;
  }
  VertexBuffer* stream = nullptr;
};

class Direct3D final : public Recorded<IDirect3D8> {
 public:
  using Recorded::Recorded;
  HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
    journal.Record("Direct3D.GetAdapterDisplayMode(" + std::to_string(Adapter) + ", " +
                   Pointer(pMode) + ")");
    HRESULT code;
    if (journal.Failing("GetAdapterDisplayMode", code)) return code;
    *pMode = {1280, 1024, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE Type, HWND Focus, DWORD Flags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** pp) override {
    journal.Record("Direct3D.CreateDevice(" + std::to_string(Adapter) + ", " +
                   std::to_string(Type) + ", " + Pointer(Focus) + ", " + Hex(Flags) + ", " +
                   Pointer(params) + ", " + Pointer(pp) + ")");
    // Recorded before Failing, so a failed CreateDevice still leaves the window and parameters for
    // the test.
    journal.focusWindow = Focus;
    if (params) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(params);
      journal.presentParameters.assign(bytes, bytes + sizeof *params);
    }
    HRESULT code;
    if (journal.Failing("CreateDevice", code)) return code;
    *pp = journal.Make<Device>("Device");
    return D3D_OK;
  }
};

IDirect3D8* Create(UINT SDKVersion) {
  Journal& journal = Current();
  journal.Record("Direct3DCreate8(" + std::to_string(SDKVersion) + ")");
  // Checked after recording, so the call still appears in the journal.
  if (journal.createGivesNothing) return nullptr;
  return journal.Make<Direct3D>("Direct3D");
}

}  // namespace

std::string Hex(std::uint32_t value) {
  char text[16];
  // Uppercase with no padding: 258 gives "0x102".
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

Journal::Journal() {
  current = this;
  directx_testing::OverrideDirect3DCreate8(&Create);
}

Journal::~Journal() {
  directx_testing::OverrideDirect3DCreate8(nullptr);
  current = nullptr;
}

Journal& Current() { return *current; }

void Journal::Fail(const std::string& method, HRESULT code, int fromCall) {
  // Setting a method again replaces its entry and restarts its call count.
  failures_[method] = Failure{code, fromCall};
}

bool Journal::Failing(const std::string& method, HRESULT& code) {
  auto it = failures_.find(method);
  if (it == failures_.end()) return false;
  // Every call to a method with a failure set is counted; with fromCall 3 the first two pass (seen
  // 1, 2) and the third and later calls fail.
  if (++it->second.seen < it->second.fromCall) return false;
  code = it->second.code;
  return true;
}

int Journal::Live() const {
  int live = 0;
  // Counts objects still holding at least one reference, not the sum of references.
  for (const auto& object : objects_) live += object->references > 0;
  return live;
}

int Journal::OverReleased() const {
  int over = 0;
  for (const auto& object : objects_) over += object->references < 0;
  return over;
}

}  // namespace recording
