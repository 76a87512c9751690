/*
 * Gives each test a freshly initialised application with zeroed scene state, a clock that reads
 * the fixture's `now`, and message boxes collected into `boxes` along with the form's state at
 * that moment. TearDown frees the form before removing both hooks.
 */
#include "FormFixture.h"

#include <cstring>

#include "platform/vcl/Forms.h"
#include "platform/win32/Win32Testing.h"
#include "scene/Triangle.h"

void FormFixture::SetUp() {
  Application->Initialize();
  std::memset(Vertices, 0, sizeof Vertices);
  Angle = 0.0f;
  FrameCount = 0;
  win32_testing::SetTickSource([this] { return now; });
  // Every box is answered with IDOK without waiting.
  win32_testing::SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT) {
    boxes.push_back({caption, text, TfrmD3DProbe::Active(*frmD3D),
                     TfrmD3DProbe::HasObjects(*frmD3D), journal.Live()});
    return IDOK;
  });
}

void FormFixture::TearDown() {
  // The form is freed first, so anything it does while being freed still reaches the fixture's
  // clock and box list.
  DestroyForm();
  win32_testing::SetTickSource(nullptr);
  win32_testing::SetMessageBoxHandler(nullptr);
}

void FormFixture::CreateForm() { Application->CreateForm(frmD3D); }

void FormFixture::DestroyForm() {
  TObject::Free(frmD3D);
  // Nulled so that TearDown, after a test's own DestroyForm, does not pass a stale pointer to
  // Free.
  frmD3D = nullptr;
}

bool FormFixture::Idle() {
  bool done = true;
  // Done goes in true and the handler may clear it.
  frmD3D->ApplicationEvents1Idle(frmD3D, done);
  return done;
}
