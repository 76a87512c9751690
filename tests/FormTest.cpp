// The main form's set-up, release and handlers, against the recording runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/directx/DirectXGraphics.h"
#include "platform/vcl/Forms.h"
#include "scene/Triangle.h"
#include "support/FormFixture.h"

namespace {

using Calls = std::vector<std::string>;

// Every call CreateForm records, in order. The vertex buffer is locked twice: once when it is made
// and once by UpdateVertices. Its 60 bytes are three vertices at the stride of 20 that
// SetStreamSource is given.
const Calls kSetUpCalls = {
    "Direct3DCreate8(120)",
    "Direct3D.GetAdapterDisplayMode(0, ptr)",
    "Direct3D.CreateDevice(0, 1, ptr, 0x20, ptr, ptr)",
    "Device.CreateVertexBuffer(60, 8, 0x44, 0, ptr)",
    "VertexBuffer.Lock(0, 60, ptr, 0)",
    "VertexBuffer.Unlock",
    "Device.SetStreamSource(0, ptr, 20)",
    "Device.SetVertexShader(0x44)",
    // UpdateVertices, the last step of the set-up
    "VertexBuffer.Lock(0, 60, ptr, 0)",
    "VertexBuffer.Unlock",
};

using FormSetUp = FormFixture;

// The device and buffer are made before the window shows: the form is still hidden, no box was
// raised, and the device's focus window is the form's handle.
TEST_F(FormSetUp, CreatesDeviceAndBufferWithTheExactCallsBeforeTheWindowShows) {
  CreateForm();
  EXPECT_EQ(journal.calls, kSetUpCalls);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(frmD3D->Visible());
  EXPECT_EQ(journal.focusWindow, frmD3D->Handle());
  EXPECT_NE(frmD3D->Handle(), nullptr);

  // All 52 bytes zero but BackBufferFormat (the desktop's), SwapEffect and Windowed.
  std::uint8_t expected[52] = {};
  // Offsets 8, 20 and 28 of the 52-byte presentation parameters are BackBufferFormat, SwapEffect
  // and Windowed. Windowed is stored with all bits set, so a plain 1 there would not match.
  const std::uint32_t format = D3DFMT_X8R8G8B8, discard = 1, windowed = 0xFFFFFFFF;
  std::memcpy(expected + 8, &format, 4);
  std::memcpy(expected + 20, &discard, 4);
  std::memcpy(expected + 28, &windowed, 4);
  EXPECT_EQ(journal.presentParameters, std::vector<std::uint8_t>(expected, expected + 52));

  // The buffer holds the red triangle at angle 0.
  ASSERT_EQ(journal.vertexBytes.size(), 60u);
  // Copying the 60 recorded bytes into three vertices needs TTriangleVertex to be 20 bytes. X of
  // 250 is cos(0)·100+150, the same rule the UpdateVertices test checks for Vertices[0].X.
  TTriangleVertex held[3];
  std::memcpy(held, journal.vertexBytes.data(), 60);
  EXPECT_EQ(held[0].X, 250.0f);
  EXPECT_EQ(held[2].Y, 63.397461f);
  EXPECT_EQ(held[1].Color, 0xFFFF0000u);

  // Active stays LongFalse until FormActivate runs, so nothing renders before the form is
  // activated.
  EXPECT_EQ(TfrmD3DProbe::Active(*frmD3D), LongFalse) << "paused until activated";
  EXPECT_EQ(frmD3D->Caption(), "frmD3D");
  EXPECT_EQ(frmD3D->ClientWidth(), 300);
  EXPECT_EQ(frmD3D->ClientHeight(), 300);
}

// Destroy releases the buffer, then the device, then Direct3D. Each object is released by the
// program exactly once, and none is left live.
TEST_F(FormSetUp, DestroyReleasesBufferDeviceAndDirect3DInThatOrderOnce) {
  CreateForm();
  journal.calls.clear();
  DestroyForm();
  EXPECT_EQ(journal.calls, (Calls{"VertexBuffer.Release", "Device.Release", "Direct3D.Release"}));
  EXPECT_EQ(journal.Live(), 0);
  for (const auto& object : journal.objects())
    EXPECT_EQ(object->programReleases, 1) << object->name;
}

// The second Cleanup must record nothing and over-release nothing. This holds only if the first
// Cleanup cleared the pointers it released.
TEST_F(FormSetUp, CleanupTwiceReleasesNothingTheSecondTime) {
  CreateForm();
  TfrmD3DProbe::Cleanup(*frmD3D);
  journal.calls.clear();
  TfrmD3DProbe::Cleanup(*frmD3D);
  DestroyForm();
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(journal.OverReleased(), 0);
}

// Re-initialising a set-up form releases the device before the buffer, unlike Destroy's order. It
// then recreates only Direct3D and the device; no vertex buffer is made.
TEST_F(FormSetUp, InitD3DReleasesWhatItHeldBeforeCreatingAgain) {
  CreateForm();
  journal.calls.clear();
  ASSERT_EQ(TfrmD3DProbe::InitD3D(*frmD3D), D3D_OK);
  const Calls expected = {"Device.Release",
                          "VertexBuffer.Release",
                          "Direct3D.Release",
                          "Direct3DCreate8(120)",
                          "Direct3D.GetAdapterDisplayMode(0, ptr)",
                          "Direct3D.CreateDevice(0, 1, ptr, 0x20, ptr, ptr)"};
  EXPECT_EQ(journal.calls, expected);
}

// When GetAdapterDisplayMode fails, InitD3D returns that error and keeps its Direct3D pointer, and
// no device is made. Cleanup must release that Direct3D object later.
TEST_F(FormSetUp, AFailedDisplayModeLeavesTheDirect3DObjectForTheCallerToRelease) {
  CreateForm();
  TfrmD3DProbe::Cleanup(*frmD3D);
  journal.Fail("GetAdapterDisplayMode", D3DERR_NOTAVAILABLE);
  EXPECT_EQ(TfrmD3DProbe::InitD3D(*frmD3D), D3DERR_NOTAVAILABLE);
  EXPECT_NE(TfrmD3DProbe::D3D(*frmD3D), nullptr);
  EXPECT_EQ(TfrmD3DProbe::Device(*frmD3D), nullptr);
}

// With no buffer, UpdateVertices returns E_FAIL and records no calls, but the corners are moved
// first. At Angle 1, X becomes cos(1)·100+150 ≈ 204.03, computed in long double and then narrowed
// to float.
TEST_F(FormSetUp, UpdateVerticesWithoutABufferFailsButStillMovesTheCorners) {
  CreateForm();
  TfrmD3DProbe::Cleanup(*frmD3D);
  journal.calls.clear();
  Angle = 1.0f;
  EXPECT_EQ(TfrmD3DProbe::UpdateVertices(*frmD3D), E_FAIL);
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(Vertices[0].X, static_cast<float>(std::cos(1.0L) * 100 + 150));
}

// Without a device, Render returns E_FAIL before touching anything.
TEST_F(FormSetUp, RenderWithoutADeviceCallsNothing) {
  CreateForm();
  TfrmD3DProbe::Cleanup(*frmD3D);
  journal.calls.clear();
  EXPECT_EQ(TfrmD3DProbe::Render(*frmD3D), E_FAIL);
  EXPECT_TRUE(journal.calls.empty());
}

// Render clears to 0xFFFFFF, which is white with its alpha byte zero. It draws one primitive
// between BeginScene and EndScene, then presents the whole back buffer.
TEST_F(FormSetUp, RenderClearsToWhiteWithAlphaZeroAndDrawsOneTriangle) {
  CreateForm();
  journal.calls.clear();
  EXPECT_EQ(TfrmD3DProbe::Render(*frmD3D), D3D_OK);
  const Calls expected = {"Device.Clear(0, nil, 1, 0xFFFFFF, 0, 0)", "Device.BeginScene",
                          "Device.DrawPrimitive(4, 0, 1)", "Device.EndScene",
                          "Device.Present(nil, nil, nil, nil)"};
  EXPECT_EQ(journal.calls, expected);
}

// --- handlers ------------------------------------------------------------------------------

using FormHandlers = FormFixture;

// The Escape cases check three shift states. The key is passed by reference and must come back
// unchanged.
TEST_F(FormHandlers, EscapeClosesWhateverTheShiftStateAndOtherKeysDoNothing) {
  CreateForm();
  struct Case {
    WORD key;
    TShiftState shift;
    bool closes;
  };
  const Case cases[] = {
      {VK_ESCAPE, 0, true},  {VK_ESCAPE, ssShift, true}, {VK_ESCAPE, ssCtrl | ssAlt, true},
      {VK_RETURN, 0, false}, {'Q', ssCtrl, false},       {VK_F1 + 3, ssAlt, false},
      {VK_SPACE, 0, false},
  };
  for (const Case& c : cases) {
    // Close on the main form ends the application; watch it through a fresh form each time.
    TApplication application;
    TfrmD3D* form = nullptr;
    application.CreateForm(form);
    WORD key = c.key;
    form->FormKeyDown(form, key, c.shift);
    EXPECT_EQ(application.Terminated(), c.closes) << "key " << c.key << " shift " << c.shift;
    EXPECT_EQ(key, c.key) << "the key is passed on unchanged";
  }
}

// FormActivate at tick 5000 starts a period, and Minimize pauses. Restore at 9000 resumes but
// keeps LastTick at 5000. FrameCount stays 0 because no frame was rendered.
TEST_F(FormHandlers, ActivateStartsAPeriodAndRunsMinimizePausesRestoreRunsWithoutAPeriod) {
  CreateForm();
  now = 5'000;
  frmD3D->FormActivate(frmD3D);
  EXPECT_EQ(TfrmD3DProbe::Active(*frmD3D), LongTrue) << "running is stored with all bits set";
  EXPECT_EQ(TfrmD3DProbe::LastTick(*frmD3D), 5'000u);

  frmD3D->ApplicationEvents1Minimize(frmD3D);
  EXPECT_EQ(TfrmD3DProbe::Active(*frmD3D), LongFalse);

  now = 9'000;
  frmD3D->ApplicationEvents1Restore(frmD3D);
  EXPECT_EQ(TfrmD3DProbe::Active(*frmD3D), LongTrue);
  EXPECT_EQ(TfrmD3DProbe::LastTick(*frmD3D), 5'000u) << "a restore begins no new period";
  EXPECT_EQ(FrameCount, 0);
}

}  // namespace
