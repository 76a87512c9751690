// A main form driven by hand on SDL's dummy video driver, with the runtime replaced by the
// recording stand-in, the clock by a number the test sets, and message boxes by a list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingD3D8.h"
#include "app/Unit1.h"

// Reaches the form's private state, as the form's own unit could.
struct TfrmD3DProbe {
  static LongBool Active(const TfrmD3D& form) { return form.FActive; }
  static DWORD LastTick(const TfrmD3D& form) { return form.FLastTick; }
  static DWORD CurrentTick(const TfrmD3D& form) { return form.FCurrentTick; }
  static bool HasObjects(const TfrmD3D& form) {
    return form.FD3D || form.FDevice || form.FVertexBuffer;
  }
  static IDirect3D8* D3D(const TfrmD3D& form) { return form.FD3D; }
  static IDirect3DDevice8* Device(const TfrmD3D& form) { return form.FDevice; }
  static IDirect3DVertexBuffer8* VertexBuffer(const TfrmD3D& form) { return form.FVertexBuffer; }
  static HRESULT InitD3D(TfrmD3D& form) { return form.InitD3D(); }
  static HRESULT InitPoint(TfrmD3D& form) { return form.InitPoint(); }
  static HRESULT UpdateVertices(TfrmD3D& form) { return form.UpdateVertices(); }
  static HRESULT Render(TfrmD3D& form) { return form.Render(); }
  static void Cleanup(TfrmD3D& form) { form.Cleanup(); }
};

struct ShownBox {
  std::string caption;
  std::string text;
  LongBool activeWhenShown;
  bool objectsWhenShown;  // did the form still hold any Direct3D object?
  int liveWhenShown;      // objects of the runtime still referenced
};

class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Application.CreateForm: the form's set-up runs against the journal as configured so far.
  void CreateForm();
  void DestroyForm();
  // One idle pass at the current time; returns Done.
  bool Idle();

  recording::Journal journal;
  DWORD now = 10'000;
  std::vector<ShownBox> boxes;
};
