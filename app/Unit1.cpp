/*
 * Runs the main form: the constructor routes the form's and the application's events to the
 * handlers, FormCreate sets up Direct3D, and each idle pass renders one frame while FActive is
 * set. Activate and restore set FActive, and minimize clears it. Any failed step goes through
 * ErrorOut, which stops the loop, calls Cleanup and shows the error text.
 */
#include "Unit1.h"

#include <string>

#include "../platform/directx/DirectXGraphics.h"
#include "../platform/vcl/SysUtils.h"
#include "../scene/Triangle.h"
#include "Unit1.dfm.h"

TfrmD3D* frmD3D = nullptr;
std::int32_t FrameCount = 0;

TfrmD3D::TfrmD3D(TComponent* Owner) : TForm(Owner, TFRMD3D) {
  ApplicationEvents1 = new TApplicationEvents(this);
  ApplicationEvents1->Name = "ApplicationEvents1";
  ApplicationEvents1->OnIdle = [this](TObject* s, bool& done) { ApplicationEvents1Idle(s, done); };
  ApplicationEvents1->OnMinimize = [this](TObject* s) { ApplicationEvents1Minimize(s); };
  ApplicationEvents1->OnRestore = [this](TObject* s) { ApplicationEvents1Restore(s); };
  OnActivate = [this](TObject* s) { FormActivate(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
  OnKeyDown = [this](TObject* s, WORD& key, TShiftState shift) { FormKeyDown(s, key, shift); };
}

void TfrmD3D::FormCreate(TObject* /*Sender*/) {
  HRESULT Code = InitD3D();
  if (FAILED(Code)) ErrorOut("InitD3D", Code);
  Code = InitPoint();
  if (FAILED(Code)) ErrorOut("InitPoint", Code);
  UpdateVertices();
}

void TfrmD3D::FormActivate(TObject* /*Sender*/) {
  FLastTick = GetTickCount();
  FActive = LongTrue;
}

void TfrmD3D::FormDestroy(TObject* /*Sender*/) { Cleanup(); }

void TfrmD3D::FormKeyDown(TObject* /*Sender*/, WORD& Key, TShiftState /*Shift*/) {
  if (Key == VK_ESCAPE) Close();
}

void TfrmD3D::ApplicationEvents1Minimize(TObject* /*Sender*/) { FActive = LongFalse; }

void TfrmD3D::ApplicationEvents1Restore(TObject* /*Sender*/) { FActive = LongTrue; }

void TfrmD3D::ApplicationEvents1Idle(TObject* /*Sender*/, bool& Done) {
  // While paused, Done = false still asks for the next idle pass at once instead of waiting for a
  // message.
  if (!FActive) {
    Done = false;
    return;
  }
  // 32-bit signed counters, wrapped explicitly.
  FrameCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(FrameCount) + 1u);
  const HRESULT Code = Render();
  if (FAILED(Code)) {
    FActive = LongFalse;
    ErrorOut("Render", Code);
    return;  // Done stays true: wait for a message before idling again
  }
  FCurrentTick = GetTickCount();
  const DWORD Elapsed = FCurrentTick - FLastTick;  // modulo 2^32
  // The multiply is done unsigned, so it wraps instead of overflowing. For example, 50 frames in
  // 125 ms give 50000 / 125 = 400, shown as "FPS = 400.00".
  if (Elapsed > 100) {
    const auto Frames1000 =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(FrameCount) * 1000u);
    const long double Rate =
        static_cast<long double>(Frames1000) / static_cast<long double>(Elapsed);
    SetCaption("FPS = " + Format("%6.2f", static_cast<double>(Rate)));
    FrameCount = 0;
    UpdateVertices();
    StepAngle();
    // The tick is read again after the update, so the time spent updating is left out of the next
    // period.
    FLastTick = GetTickCount();
  }
  Done = false;
}

void TfrmD3D::ErrorOut(const char* StepName, HRESULT Code) {
  // FActive is cleared before Cleanup, so later idle passes do not render with released objects.
  FActive = LongFalse;
  Cleanup();
  const std::string Text = DXGErrorString(Code);
  MessageBoxA(Handle(), Text.c_str(), StepName, MB_OK);
}
