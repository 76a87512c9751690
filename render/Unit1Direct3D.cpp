// The main form's Direct3D methods: set-up, refill, release and one frame.
// Each step stops at the first failing call and hands its code back unchanged.
#include <cstring>

#include "../app/Unit1.h"
#include "../platform/directx/DirectXGraphics.h"
#include "../scene/Triangle.h"

// TriangleFVF comes from a header with no Direct3D in it, so this checks at compile time that its
// value is the position-with-RHW and diffuse flags used below.
static_assert(TriangleFVF == (D3DFVF_XYZRHW | D3DFVF_DIFFUSE));

namespace {

// Three 20-byte vertices make 60 bytes, which is both the buffer's size and each copy's.
constexpr UINT kVerticesSize = sizeof(Vertices);   // 60 bytes
constexpr UINT kStride = sizeof(TTriangleVertex);  // 20 bytes
constexpr D3DCOLOR kWhite = 0x00FFFFFF;            // white with alpha 0, as cleared

// Releasing once and then nulling keeps a later InitD3D or Cleanup from releasing the same
// interface twice; a null reference is left alone.
template <class Interface>
void ReleaseAndEmpty(Interface*& reference) {
  if (reference) {
    reference->Release();
    reference = nullptr;
  }
}

// The whole buffer locked with no flags, the 60 bytes of Vertices copied in, unlocked.
HRESULT CopyVerticesInto(IDirect3DVertexBuffer8* VertexBuffer) {
  BYTE* Data = nullptr;
  const HRESULT Result = VertexBuffer->Lock(0, kVerticesSize, &Data, 0);
  if (FAILED(Result)) return Result;
  std::memcpy(Data, Vertices, kVerticesSize);
  return VertexBuffer->Unlock();
}

}  // namespace

// Everything is released first, so this can run again; if a later step fails, FD3D stays set for
// Cleanup.
HRESULT TfrmD3D::InitD3D() {
  ReleaseAndEmpty(FDevice);
  ReleaseAndEmpty(FVertexBuffer);
  ReleaseAndEmpty(FD3D);

  FD3D = Direct3DCreate8(D3D_SDK_VERSION);
  if (!FD3D) return E_FAIL;

  D3DDISPLAYMODE DisplayMode;
  HRESULT Result = FD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &DisplayMode);
  if (FAILED(Result)) return Result;

  D3DPRESENT_PARAMETERS PresentParameters;
  std::memset(&PresentParameters, 0, sizeof PresentParameters);
  PresentParameters.Windowed = static_cast<BOOL>(LongTrue);
  PresentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  PresentParameters.BackBufferFormat = DisplayMode.Format;

  Result = FD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, Handle(),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &PresentParameters, &FDevice);
  return Result;
}

// Needs InitD3D's device. The old buffer goes before the device check, so a failed call leaves
// FVertexBuffer null.
HRESULT TfrmD3D::InitPoint() {
  InitTriangleVertices();
  ReleaseAndEmpty(FVertexBuffer);
  if (!FDevice) return E_FAIL;

  HRESULT Result = FDevice->CreateVertexBuffer(kVerticesSize, D3DUSAGE_WRITEONLY, TriangleFVF,
                                               D3DPOOL_DEFAULT, &FVertexBuffer);
  if (FAILED(Result)) return Result;

  Result = CopyVerticesInto(FVertexBuffer);
  if (FAILED(Result)) return Result;

  // Stream 0 reads one 20-byte vertex at a time from this buffer.
  Result = FDevice->SetStreamSource(0, FVertexBuffer, kStride);
  if (FAILED(Result)) return Result;
  return FDevice->SetVertexShader(TriangleFVF);
}

// Only X and Y are recomputed, but all 60 bytes are copied again; without InitPoint's buffer this
// returns E_FAIL.
HRESULT TfrmD3D::UpdateVertices() {
  SetTrianglePositions();
  if (!FVertexBuffer) return E_FAIL;
  return CopyVerticesInto(FVertexBuffer);
}

// The buffer goes before the device, and the device before FD3D.
void TfrmD3D::Cleanup() {
  ReleaseAndEmpty(FVertexBuffer);
  ReleaseAndEmpty(FDevice);
  ReleaseAndEmpty(FD3D);
}

HRESULT TfrmD3D::Render() {
  if (!FDevice) return E_FAIL;

  // Each step depends on the one before. A failure after BeginScene returns without EndScene.
  HRESULT Result = FDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0.0f, 0);
  if (FAILED(Result)) return Result;
  Result = FDevice->BeginScene();
  if (FAILED(Result)) return Result;
  Result = FDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  if (FAILED(Result)) return Result;
  Result = FDevice->EndScene();
  if (FAILED(Result)) return Result;
  return FDevice->Present(nullptr, nullptr, nullptr, nullptr);
}
