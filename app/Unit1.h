// The main form: its fields, its event handlers, the error report and the idle frame loop.
// The Direct3D methods (InitD3D, InitPoint, UpdateVertices, Cleanup, Render) live in render/.
#pragma once

#include <cstdint>

#include "../platform/vcl/AppEvnts.h"
#include "../platform/vcl/Forms.h"
#include "../platform/directx/Direct3D8.h"

class TfrmD3D : public TForm {
 public:
  explicit TfrmD3D(TComponent* Owner);

  TApplicationEvents* ApplicationEvents1;

  void FormCreate(TObject* Sender);
  void FormActivate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void ApplicationEvents1Idle(TObject* Sender, bool& Done);
  void ApplicationEvents1Minimize(TObject* Sender);
  void ApplicationEvents1Restore(TObject* Sender);

 private:
  friend struct TfrmD3DProbe;  // tests look at the private state

  IDirect3D8* FD3D = nullptr;
  IDirect3DDevice8* FDevice = nullptr;
  IDirect3DVertexBuffer8* FVertexBuffer = nullptr;
  LongBool FActive = LongFalse;  // running is LongTrue
  DWORD FCurrentTick = 0;
  DWORD FLastTick = 0;

  void ErrorOut(const char* StepName, HRESULT Code);
  HRESULT InitD3D();
  HRESULT InitPoint();
  HRESULT UpdateVertices();
  void Cleanup();
  HRESULT Render();
};

extern TfrmD3D* frmD3D;

// Running idle passes since the last title update.
extern std::int32_t FrameCount;
