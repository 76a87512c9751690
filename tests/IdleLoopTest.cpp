// The idle frame loop on a clock the test sets, and every Direct3D call the program makes
// failing in turn.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/directx/DirectXGraphics.h"
#include "platform/win32/Win32Testing.h"
#include "scene/Triangle.h"
#include "support/FormFixture.h"

namespace {

// --- the frame-rate caption ----------------------------------------------------------------

struct CaptionCase {
  const char* name;
  DWORD start;                // tick of the activation
  std::vector<DWORD> passes;  // ticks of the running passes after it
  const char* caption;        // the title after the last pass
};

class CaptionTest : public FormFixture, public ::testing::WithParamInterface<CaptionCase> {};

// Each pass moves the test's clock to its tick before calling Idle, so the title shows frames
// counted over ticks elapsed since activation; a period of 100 ms or less leaves the title as the
// form's name.
TEST_P(CaptionTest, ShowsTheRateOfThePeriodOnceMoreThan100msHavePassed) {
  const CaptionCase& c = GetParam();
  CreateForm();
  now = c.start;
  frmD3D->FormActivate(frmD3D);
  for (DWORD tick : c.passes) {
    now = tick;
    EXPECT_FALSE(Idle()) << "a running pass asks to be called again at once";
  }
  EXPECT_EQ(frmD3D->Caption(), c.caption);
  EXPECT_TRUE(boxes.empty());
}

// Gives count - 1 ticks spaced by step from first, then last, so count passes in all: Ticks(1010,
// 10, 7, 1116) is 1010, 1020, ..., 1060, then 1116, which is seven frames over 116 ms, and 7000 /
// 116 = 60.34.
std::vector<DWORD> Ticks(DWORD first, DWORD step, int count, DWORD last) {
  std::vector<DWORD> ticks;
  for (int i = 0; i < count - 1; ++i) ticks.push_back(first + step * static_cast<DWORD>(i));
  ticks.push_back(last);
  return ticks;
}

// Worked rates: 2 frames in 101 ms is 19.80, and 130 frames in 105 ms is 1238.10, wider than six
// characters and still shown whole. In the wrap case 0x30 - 0xFFFFFFC0 is 0x70 = 112 ms modulo
// 2^32, so 3 frames give 26.79, while the passes at 48 and 80 ms stay under the threshold.
INSTANTIATE_TEST_SUITE_P(
    Periods, CaptionTest,
    ::testing::Values(
        CaptionCase{"Exactly100msIsNoUpdate", 1000, {1050, 1100}, "frmD3D"},
        CaptionCase{"Over100msUpdates", 1000, {1050, 1101}, "FPS =  19.80"},
        CaptionCase{"SevenFramesIn116ms", 1000, Ticks(1010, 10, 7, 1116), "FPS =  60.34"},
        CaptionCase{"OneFrameIn101ms", 1000, {1101}, "FPS =   9.90"},
        CaptionCase{"ThousandsShownInFull", 1000, Ticks(1000, 0, 130, 1105), "FPS = 1238.10"},
        // The period starts 64 ms before the counter wraps and ends 48 ms after.
        CaptionCase{"TickCountWraps",
                    0xFFFFFFC0u,
                    {0xFFFFFFF0u, 0x00000010u, 0x00000030u},
                    "FPS =  26.79"}),
    [](const auto& info) { return std::string(info.param.name); });

using IdleLoop = FormFixture;

// At 200 ms after activation the pass updates the title. It steps Angle from 0 to 0.1, resets
// FrameCount, refills the vertex buffer with the corners from before the step, and takes a new
// clock reading to start the next period.
TEST_F(IdleLoop, ATitleUpdateRefillsTheBufferBeforeTurningAndStartsAFreshPeriod) {
  CreateForm();
  now = 1000;
  frmD3D->FormActivate(frmD3D);
  // Clearing the set-up's calls leaves only this pass's calls, so the refill's Lock and Unlock
  // must be its last two.
  journal.calls.clear();
  // Every reading of the clock moves it on by 1 ms, so a reused reading would show.
  win32_testing::SetTickSource([this] { return now++; });
  now = 1200;
  Idle();
  EXPECT_EQ(TfrmD3DProbe::CurrentTick(*frmD3D), 1200u);
  EXPECT_EQ(TfrmD3DProbe::LastTick(*frmD3D), 1201u) << "a fresh reading, not the pass's";
  EXPECT_EQ(FrameCount, 0);
  EXPECT_EQ(Angle, 0.1f);
  // The buffer holds the corners of the angle before the step.
  TTriangleVertex held[3];
  std::memcpy(held, journal.vertexBytes.data(), sizeof held);
  EXPECT_EQ(held[0].X, 250.0f);
  const std::vector<std::string> tail(journal.calls.end() - 2, journal.calls.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"VertexBuffer.Lock(0, 60, ptr, 0)", "VertexBuffer.Unlock"}));
}

// Idle answers false while not activated and while minimized, and such a pass touches no Direct3D
// object and counts no frame.
TEST_F(IdleLoop, PausedPassesDrawNothingAndPollAgain) {
  CreateForm();
  journal.calls.clear();
  EXPECT_FALSE(Idle()) << "not yet activated";
  frmD3D->FormActivate(frmD3D);
  frmD3D->ApplicationEvents1Minimize(frmD3D);
  EXPECT_FALSE(Idle());
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(FrameCount, 0);
}

// Trace: activation at 1000, then one frame at 1050, which is under 100 ms and gives no update.
// The restore at 5000 keeps the period's start, so the second frame gives 2 * 1000 / 4000 = 0.50.
TEST_F(IdleLoop, ARestoreCountsThePausedTimeIntoTheNextRate) {
  CreateForm();
  now = 1000;
  frmD3D->FormActivate(frmD3D);
  now = 1050;
  Idle();
  frmD3D->ApplicationEvents1Minimize(frmD3D);
  now = 5000;
  frmD3D->ApplicationEvents1Restore(frmD3D);
  Idle();
  EXPECT_EQ(frmD3D->Caption(), "FPS =   0.50") << "2 frames over 4000 ms";
}

// The rate uses FrameCount times 1000 in 32-bit signed arithmetic, and the title shows whatever
// that wrapped product gives.
TEST_F(IdleLoop, TheFrameCounterProductWrapsIn32Bits) {
  CreateForm();
  now = 1000;
  frmD3D->FormActivate(frmD3D);
  FrameCount = 2'147'484 - 1;  // one pass more makes 2,147,484,000 > 2^31 - 1
  now = 2000;
  Idle();
  // (2147484 * 1000) mod 2^32, read as signed, is -2147483296; over 1000 ms.
  EXPECT_EQ(frmD3D->Caption(), "FPS = -2147483.30");
}

// --- every call failing in turn ------------------------------------------------------------

struct FaultCase {
  const char* method;  // the stand-in's method that fails
  int fromCall;        // from its nth call on
  HRESULT code;
  std::vector<std::string> setUpBoxes;  // titles shown by the set-up
  int failingPass;                      // the running pass that reports "Render" (1-based; 0: none)
  HRESULT renderCode;                   // with this code
};

class FaultMatrix : public FormFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMatrix, ReportsPausesReleasesOnceAndKeepsRunningUntilClosed) {
  const FaultCase& c = GetParam();
  // Direct3DCreate8 fails by giving no object rather than a code, so it has its own flag, and its
  // box still expects the case's E_FAIL text.
  if (std::string(c.method) == "Direct3DCreate8")
    journal.createGivesNothing = true;
  else
    journal.Fail(c.method, c.code, c.fromCall);

  CreateForm();
  // ASSERT rather than EXPECT, since the loop below indexes both lists by the same position.
  ASSERT_EQ(boxes.size(), c.setUpBoxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].caption, c.setUpBoxes[i]);
    // InitPoint after a failed InitD3D finds no device and reports E_FAIL.
    EXPECT_EQ(boxes[i].text, DXGErrorString(i == 0 ? c.code : E_FAIL));
  }
  EXPECT_FALSE(frmD3D->Visible()) << "set-up boxes come before the window shows";

  now = 1000;
  frmD3D->FormActivate(frmD3D);
  std::vector<bool> done;
  // Passes fall at 1060, 1120, 1180 and 1240. The title updates and the buffer is refilled on the
  // second and fourth, which is where the Lock and Unlock cases from call 2 fail.
  for (int pass = 0; pass < 4; ++pass) {
    now += 60;
    done.push_back(Idle());
  }
  std::vector<bool> expectedDone(4, false);
  // failingPass counts from 1; a value of 0 leaves every pass false.
  if (c.failingPass) expectedDone[c.failingPass - 1] = true;
  EXPECT_EQ(done, expectedDone) << "Done stays true for the failed pass only";
  const std::size_t renderBoxes = boxes.size() - c.setUpBoxes.size();
  if (c.failingPass) {
    ASSERT_EQ(renderBoxes, 1u);
    EXPECT_EQ(boxes.back().caption, "Render");
    EXPECT_EQ(boxes.back().text, DXGErrorString(c.renderCode));
  } else {
    EXPECT_EQ(renderBoxes, 0u);
  }
  // A first-pass failure still counts its frame, and at 60 ms no title update was due.
  if (c.failingPass == 1) {
    EXPECT_EQ(FrameCount, 1) << "the failed pass was counted";
    EXPECT_EQ(frmD3D->Caption(), "frmD3D") << "the title keeps what it had";
  }

  // A restore puts the form back into running; without a device the next pass says so.
  frmD3D->ApplicationEvents1Minimize(frmD3D);
  frmD3D->ApplicationEvents1Restore(frmD3D);
  now += 60;
  const bool doneAfterRestore = Idle();
  // A failure in set-up or in a pass leaves no device, so the pass after the restore reports
  // Render with E_FAIL and returns true. A run where only an ignored refill failed draws on and
  // returns false.
  if (c.failingPass || !c.setUpBoxes.empty()) {
    EXPECT_TRUE(doneAfterRestore);
    EXPECT_EQ(boxes.back().caption, "Render");
    EXPECT_EQ(boxes.back().text, DXGErrorString(E_FAIL));
  } else {
    EXPECT_FALSE(doneAfterRestore);
  }

  // Every box, from set-up or from a pass, must have been shown with the application inactive and
  // with no objects held or alive.
  for (const ShownBox& box : boxes) {
    EXPECT_EQ(box.activeWhenShown, LongFalse) << box.caption;
    EXPECT_FALSE(box.objectsWhenShown) << box.caption;
    EXPECT_EQ(box.liveWhenShown, 0) << box.caption << ": all objects released before the box";
  }

  journal.calls.erase(journal.calls.begin(), journal.calls.end());
  DestroyForm();
  // After destruction nothing is alive and nothing was released too often. Each object got exactly
  // one release from the program, whether that came at a failure or at destroy.
  EXPECT_EQ(journal.Live(), 0);
  EXPECT_EQ(journal.OverReleased(), 0);
  for (const auto& object : journal.objects())
    EXPECT_EQ(object->programReleases, 1) << object->name << " released exactly once";
}

// A failing DrawPrimitive skips EndScene and Present. It then releases the vertex buffer, the
// device and the Direct3D object, in that order.
TEST_F(FaultMatrix, AFailedDrawEndsTheFrameWithoutEndScene) {
  journal.Fail("DrawPrimitive", D3DERR_INVALIDCALL);
  CreateForm();
  frmD3D->FormActivate(frmD3D);
  journal.calls.clear();
  Idle();
  const std::vector<std::string> expected = {"Device.Clear(0, nil, 1, 0xFFFFFF, 0, 0)",
                                             "Device.BeginScene",
                                             "Device.DrawPrimitive(4, 0, 1)",
                                             "VertexBuffer.Release",
                                             "Device.Release",
                                             "Direct3D.Release"};
  EXPECT_EQ(journal.calls, expected);
}

// A failed InitD3D is followed by an InitPoint box, since InitPoint then finds no device.
const std::vector<std::string> kInitD3DBoxes = {"InitD3D", "InitPoint"};
const std::vector<std::string> kInitPointBox = {"InitPoint"};

INSTANTIATE_TEST_SUITE_P(
    EveryCall, FaultMatrix,
    ::testing::Values(
        FaultCase{"Direct3DCreate8", 1, E_FAIL, kInitD3DBoxes, 1, E_FAIL},
        FaultCase{"GetAdapterDisplayMode", 1, D3DERR_INVALIDCALL, kInitD3DBoxes, 1, E_FAIL},
        FaultCase{"CreateDevice", 1, D3DERR_NOTAVAILABLE, kInitD3DBoxes, 1, E_FAIL},
        FaultCase{"CreateVertexBuffer", 1, D3DERR_OUTOFVIDEOMEMORY, kInitPointBox, 1, E_FAIL},
        FaultCase{"Lock", 1, D3DERR_INVALIDCALL, kInitPointBox, 1, E_FAIL},
        FaultCase{"Unlock", 1, D3DERR_INVALIDCALL, kInitPointBox, 1, E_FAIL},
        FaultCase{"SetStreamSource", 1, D3DERR_INVALIDCALL, kInitPointBox, 1, E_FAIL},
        FaultCase{"SetVertexShader", 1, D3DERR_INVALIDCALL, kInitPointBox, 1, E_FAIL},
        // The refills of UpdateVertices: ignored, the program draws on.
        FaultCase{"Lock", 2, D3DERR_DEVICELOST, {}, 0, D3D_OK},
        FaultCase{"Unlock", 2, D3DERR_DEVICELOST, {}, 0, D3D_OK},
        FaultCase{"Clear", 1, D3DERR_INVALIDCALL, {}, 1, D3DERR_INVALIDCALL},
        FaultCase{"BeginScene", 1, D3DERR_INVALIDCALL, {}, 1, D3DERR_INVALIDCALL},
        FaultCase{"DrawPrimitive", 1, D3DERR_INVALIDCALL, {}, 1, D3DERR_INVALIDCALL},
        FaultCase{"EndScene", 1, D3DERR_INVALIDCALL, {}, 1, D3DERR_INVALIDCALL},
        FaultCase{"Present", 1, D3DERR_DEVICELOST, {}, 1, D3DERR_DEVICELOST},
        FaultCase{"Present", 3, D3DERR_DEVICELOST, {}, 3, D3DERR_DEVICELOST}),
    [](const auto& info) {
      // Names such as LockFrom1 and LockFrom2 keep apart the cases that fail the same method from
      // different calls.
      return std::string(info.param.method) + "From" + std::to_string(info.param.fromCall);
    });

}  // namespace
