// The real runtime on a hidden window of SDL's dummy video driver: creation, argument checks,
// reference counting, and frames read back from the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/d3d8/Rasterizer.h"
#include "platform/d3d8/Runtime.h"
#include "platform/pixels/Fill.h"
#include "platform/win32/WindowHandle.h"
#include "scene/Triangle.h"
#include "support/CoverageOracle.h"

namespace {

using Triangle = std::array<TTriangleVertex, 3>;

// The program's triangle at angle 0, clockwise on the screen, as scene/ computes it.
Triangle ProgramTriangle() {
  // Angle and InitTriangleVertices work through shared state in scene/, so the angle must be set
  // before the vertices are computed. The three vertices are copied out, so later calls cannot
  // change a triangle a test already holds.
  Angle = 0.0f;
  InitTriangleVertices();
  return {Vertices[0], Vertices[1], Vertices[2]};
}

// The top byte is 0, so a cleared pixel keeps that zero byte, and comparisons on all 32 bits
// depend on it.
constexpr std::uint32_t kWhite = 0x00FFFFFF;
// This is used as a mask, not as a colour: it keeps the red, green and blue bytes and drops the
// top byte, so comparisons ignore alpha or padding.
constexpr std::uint32_t kRgb = 0x00FFFFFF;  // the bits a pixel shows

// Each test gets a fresh SDL video subsystem, a 300 x 300 window, the runtime object and its
// desktop mode. TearDown releases whatever the COM members still hold, so a test that releases one
// of them itself must set that member to null.
class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here ends the test before its body, but gtest still calls TearDown, which
    // checks each member before releasing it.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // 300 x 300 is the size the later pixel counts assume. The window is resizable so a test can
    // change the drawing area after the device exists.
    window = SDL_CreateWindow("test", 0, 0, 300, 300, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    d3d = d3d8::CreateDirect3D(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    // The desktop mode is read once because Windowed() copies its format, and a back buffer in any
    // other format is refused.
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  }
  void TearDown() override {
    // Objects are released from the innermost outwards. Only after all three are gone can the
    // live-object count reach zero.
    if (buffer) buffer->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
    EXPECT_EQ(d3d8::LiveObjects(), 0) << "every object is gone once released";
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // Back buffer width, height and count are left at 0, so the device takes them from the window's
  // drawing area.
  D3DPRESENT_PARAMETERS Windowed() const {
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = static_cast<BOOL>(LongTrue);
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferFormat = mode.Format;
    return params;
  }
  // The parameters are taken by value, so the sizes the runtime writes back are lost. Tests that
  // inspect them call d3d->CreateDevice directly.
  HRESULT CreateDevice(D3DPRESENT_PARAMETERS params) {
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(window),
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device);
  }
  // A device with the triangle bound to stream 0, as the program leaves it after set-up.
  void BindTriangle(const Triangle& vertices = ProgramTriangle()) {
    ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
    // The stride is one triangle vertex and the buffer holds exactly three of them, so a
    // one-triangle list from vertex 0 is the only draw in range.
    BindVertices(TriangleFVF, sizeof(TTriangleVertex), vertices.data(), sizeof vertices);
  }
  // The bytes in a new vertex buffer, bound to stream 0 of the device with that format.
  void BindVertices(DWORD fvf, UINT stride, const void* bytes, UINT size) {
    // This writes into the `buffer` member, so a test that binds again must first release that
    // member and set it to null.
    ASSERT_EQ(device->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &buffer),
              D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, size, &data, 0), D3D_OK);
    std::memcpy(data, bytes, size);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    // The stream takes its own reference to the buffer, which the reference-counting test relies
    // on.
    ASSERT_EQ(device->SetStreamSource(0, buffer, stride), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(fvf), D3D_OK);
  }
  // One frame in the order the runtime demands: clear outside the scene, draw between BeginScene
  // and EndScene, then Present. The first failing step's code is returned and the later steps are
  // skipped. The depth value is ignored because only the target is cleared.
  HRESULT Frame() {
    HRESULT hr = device->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0.0f, 0);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = device->BeginScene())) return hr;
    if (FAILED(hr = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1))) return hr;
    if (FAILED(hr = device->EndScene())) return hr;
    return device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // This is valid only for devices this runtime created. The cast exposes the back buffer and the
  // sizes that the COM interface does not show.
  d3d8::Device& Back() { return *static_cast<d3d8::Device*>(device); }
  // Counts the pixels whose low 24 bits equal rgb. For example, 0xFF0000 counts red pixels
  // whatever their top byte holds.
  static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t rgb) {
    int n = 0;
    for (auto p : pixels) n += (p & kRgb) == rgb;
    return n;
  }
  // The window's pixels, as presented.
  std::vector<std::uint32_t> Shown(int& width, int& height) const {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    width = surface->w;
    height = surface->h;
    // Converting to RGB888 gives 4 bytes per pixel, laid out as 0x00RRGGBB, whatever format the
    // window surface uses. The result then compares directly with the back buffer under kRgb.
    SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB888, 0);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    // Rows are copied one at a time because the surface's pitch may be larger than width * 4.
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels[std::size_t(y) * width],
                  static_cast<std::uint8_t*>(copy->pixels) + y * copy->pitch, width * 4);
    SDL_FreeSurface(copy);
    return pixels;
  }

  SDL_Window* window = nullptr;
  IDirect3D8* d3d = nullptr;
  IDirect3DDevice8* device = nullptr;
  IDirect3DVertexBuffer8* buffer = nullptr;
  D3DDISPLAYMODE mode{};
};

TEST_F(Runtime, IsCreatedOnlyForItsOwnVersionAndReportsTheDesktopMode) {
  // Any version other than D3D_SDK_VERSION yields no object at all, rather than an error code.
  EXPECT_EQ(d3d8::CreateDirect3D(220), nullptr);
  EXPECT_EQ(d3d8::CreateDirect3D(0), nullptr);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_GT(mode.Width, 0u);
  // Only the default adapter, 0, is accepted. Both another adapter index and a null mode pointer
  // are refused.
  EXPECT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(Runtime, CreateDeviceChecksItsArguments) {
  // Each case starts from arguments that succeed and changes exactly one of them, so the expected
  // code belongs to that one change.
  struct Case {
    const char* what;
    std::function<void(UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS&)> change;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no such adapter", [](UINT& a, auto&, auto&, auto&, auto&) { a = 1; }, D3DERR_INVALIDCALL},
      {"reference device", [](auto&, D3DDEVTYPE& t, auto&, auto&, auto&) { t = D3DDEVTYPE_REF; },
       D3DERR_NOTAVAILABLE},
      {"software device", [](auto&, D3DDEVTYPE& t, auto&, auto&, auto&) { t = D3DDEVTYPE_SW; },
       D3DERR_NOTAVAILABLE},
      {"unknown device type",
       [](auto&, D3DDEVTYPE& t, auto&, auto&, auto&) { t = static_cast<D3DDEVTYPE>(9); },
       D3DERR_INVALIDCALL},
      {"no vertex processing", [](auto&, auto&, auto&, DWORD& f, auto&) { f = 0; },
       D3DERR_INVALIDCALL},
      {"two vertex processings",
       [](auto&, auto&, auto&, DWORD& f, auto&) { f |= D3DCREATE_HARDWARE_VERTEXPROCESSING; },
       D3DERR_INVALIDCALL},
      {"no window", [](auto&, auto&, HWND& w, auto&, auto&) { w = nullptr; }, D3DERR_INVALIDCALL},
      {"a window that does not exist",
       [](auto&, auto&, HWND& w, auto&, auto&) { w = reinterpret_cast<HWND>(0x7777); },
       D3DERR_INVALIDCALL},
      {"another format than the desktop's",
       [](auto&, auto&, auto&, auto&, D3DPRESENT_PARAMETERS& p) {
         // R5G6B5 differs from the desktop's X8R8G8B8 format checked in the previous test.
         p.BackBufferFormat = D3DFMT_R5G6B5;
       },
       D3DERR_INVALIDCALL},
      {"full screen", [](auto&, auto&, auto&, auto&, auto& p) { p.Windowed = 0; },
       D3DERR_NOTAVAILABLE},
      {"a depth buffer", [](auto&, auto&, auto&, auto&, auto& p) { p.EnableAutoDepthStencil = 1; },
       D3DERR_NOTAVAILABLE},
      {"unknown swap effect",
       [](auto&, auto&, auto&, auto&, auto& p) { p.SwapEffect = static_cast<D3DSWAPEFFECT>(0); },
       D3DERR_INVALIDCALL},
      {"any non-zero Windowed is windowed",
       [](auto&, auto&, auto&, auto&, auto& p) { p.Windowed = 1; }, D3D_OK},
  };
  for (const Case& c : cases) {
    UINT adapter = D3DADAPTER_DEFAULT;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    HWND focus = win32::HandleOf(window);
    DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    D3DPRESENT_PARAMETERS params = Windowed();
    c.change(adapter, type, focus, flags, params);
    // A non-null sentinel: a refused call must overwrite it with null, and the else branch checks
    // that it did.
    IDirect3DDevice8* created = reinterpret_cast<IDirect3DDevice8*>(0x1);
    EXPECT_EQ(d3d->CreateDevice(adapter, type, focus, flags, &params, &created), c.expected)
        << c.what;
    // The one case that succeeds releases its device at once, so the `device` member is still null
    // for the calls below.
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(created, nullptr);
      created->Release();
    } else {
      EXPECT_EQ(created, nullptr) << c.what << ": the out pointer is emptied";
    }
  }
  // Null present parameters and a null out pointer are both refused.
  D3DPRESENT_PARAMETERS params = Windowed();
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, win32::HandleOf(window),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, nullptr, &device),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, win32::HandleOf(window),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, nullptr),
            D3DERR_INVALIDCALL);
}

TEST_F(Runtime, AZeroSizedBackBufferTakesTheDrawingAreaAtCreation) {
  D3DPRESENT_PARAMETERS params = Windowed();
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, win32::HandleOf(window),
                              D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device),
            D3D_OK);
  // The runtime writes the sizes it chose, which are the SetUp window's 300 x 300, and a count of
  // 1 back into the caller's params.
  EXPECT_EQ(params.BackBufferWidth, 300u);
  EXPECT_EQ(params.BackBufferHeight, 300u);
  EXPECT_EQ(params.BackBufferCount, 1u);
  EXPECT_EQ(Back().width(), 300u);
}

TEST_F(Runtime, VertexBufferLocksRoundTripAndMisuseIsRefused) {
  ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
  IDirect3DVertexBuffer8* refused = nullptr;
  // Size 0, a size below one vertex, an unknown pool and a null out pointer are each refused, and
  // none of them leaves a buffer in `refused`.
  EXPECT_EQ(device->CreateVertexBuffer(0, 0, TriangleFVF, D3DPOOL_DEFAULT, &refused),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexBuffer(19, 0, TriangleFVF, D3DPOOL_DEFAULT, &refused),
            D3DERR_INVALIDCALL)
      << "shorter than one vertex";
  EXPECT_EQ(device->CreateVertexBuffer(60, 0, TriangleFVF, static_cast<D3DPOOL>(7), &refused),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexBuffer(60, 0, TriangleFVF, D3DPOOL_DEFAULT, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);

  ASSERT_EQ(
      device->CreateVertexBuffer(60, D3DUSAGE_WRITEONLY, TriangleFVF, D3DPOOL_DEFAULT, &buffer),
      D3D_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(0, 60, &data, 0), D3D_OK);
  // Byte i holds i * 3, so a later lock can tell which offset its data starts at.
  for (int i = 0; i < 60; ++i) data[i] = static_cast<BYTE>(i * 3);
  BYTE* again = nullptr;
  EXPECT_EQ(buffer->Lock(0, 60, &again, 0), D3DERR_INVALIDCALL) << "locked twice";
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL) << "unlocked twice";

  // Lock(20, 0) maps bytes 20 to 59: data[0] is byte 20, which holds 60, and data[39] is byte 59,
  // which holds 177.
  ASSERT_EQ(buffer->Lock(20, 0, &data, 0), D3D_OK) << "size 0 is the rest of the buffer";
  EXPECT_EQ(data[0], 60);
  EXPECT_EQ(data[39], static_cast<BYTE>(59 * 3));
  ASSERT_EQ(buffer->Unlock(), D3D_OK);

  // 50 + 11 = 61, one byte past the 60-byte buffer. The refused lock also sets data to null.
  EXPECT_EQ(buffer->Lock(50, 11, &data, 0), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(data, nullptr);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so only a check that accounts for the wrap refuses
  // it.
  EXPECT_EQ(buffer->Lock(0xFFFFFFF0u, 0x20, &data, 0), D3DERR_INVALIDCALL) << "wrapping range";
  // The buffer was created with D3DUSAGE_WRITEONLY but not as dynamic, so a discard lock is
  // refused.
  EXPECT_EQ(buffer->Lock(0, 60, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL) << "not dynamic";
  EXPECT_EQ(buffer->Lock(0, 60, nullptr, 0), D3DERR_INVALIDCALL);
}

TEST_F(Runtime, TheStreamHoldsAReferenceUntilReboundOrTheDeviceGoes) {
  BindTriangle();
  // Release returns the remaining count: the test's reference is gone and the stream's reference
  // remains, which gives 1.
  EXPECT_EQ(buffer->Release(), 1u) << "the stream still holds it";
  // The member is set to null so TearDown does not release a reference the test no longer owns.
  buffer = nullptr;
  EXPECT_EQ(d3d8::LiveObjects(d3d8::ObjectKind::VertexBuffer), 1);
  ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
  EXPECT_EQ(d3d8::LiveObjects(d3d8::ObjectKind::VertexBuffer), 0) << "unbinding drops it";

  // The count is 3: SetUp's reference, the device's reference and this AddRef.
  EXPECT_EQ(d3d->AddRef(), 3u) << "the device holds the Direct3D object";
  d3d->Release();
  device->Release();
  device = nullptr;
  // With the device gone, only SetUp's reference and this AddRef remain, which gives 2.
  EXPECT_EQ(d3d->AddRef(), 2u) << "and lets it go with itself";
  d3d->Release();
}

TEST_F(Runtime, DrawingStateIsChecked) {
  BindTriangle();
  // Drawing and EndScene both need an open scene, and BeginScene cannot be nested.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "no scene";
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL) << "no scene to end";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL) << "nested";
  // Depth and stencil clears are refused, even when combined with a target clear. A rectangle
  // count of 2 with a null rectangle array is refused as well.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_TARGET, 0, 1.0f, 0),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3DERR_INVALIDCALL);

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0, 0), D3D_OK);
  // The buffer holds three vertices. Starting at vertex 1 needs vertices 1 to 3, and two triangles
  // need six vertices.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL) << "past the end";
  // 3 * 0x7FFFFFFF + 0xFFFFFFFF overflows 32 bits, and the draw must still be refused. Zero
  // primitives and a point list are refused too.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0xFFFFFFFFu, 0x7FFFFFFFu),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
  // Every pixel is still the white clear, so none of the refused draws wrote anything.
  EXPECT_EQ(Count(Back().backBuffer(), kWhite), 300 * 300) << "a refused draw reads nothing";

  // SetStreamSource accepts a stride of 16. The mismatch with the vertex size is caught only at
  // draw time.
  ASSERT_EQ(device->SetStreamSource(0, buffer, 16), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL)
      << "the stride must be the vertex size";
  EXPECT_EQ(device->SetVertexShader(0x112), D3DERR_INVALIDCALL) << "not a pre-transformed format";
  ASSERT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(Runtime, AFrameIsTheWhiteAreaWithTheTrianglesExactPixels) {
  BindTriangle();
  ASSERT_EQ(Frame(), D3D_OK);
  const auto& back = Back().backBuffer();
  // 13'078 is the pixel count of the program's triangle at angle 0. Together with the white pixels
  // it makes up all 300 * 300, so nothing else was written.
  EXPECT_EQ(Count(back, 0xFF0000), 13'078);
  EXPECT_EQ(Count(back, kWhite), 300 * 300 - 13'078);
  // This compares all 32 bits: the clear stores kWhite's zero top byte unchanged.
  EXPECT_EQ(back[0], kWhite) << "cleared with alpha 0, as given";
  // The left edge x = 100 lies on pixel centres: a left edge, so it is drawn.
  EXPECT_EQ(back[150 * 300 + 100] & kRgb, 0xFF0000u);
  // One pixel to the left of that edge lies outside the triangle.
  EXPECT_EQ(back[150 * 300 + 99] & kRgb, kWhite);

  int width = 0, height = 0;
  const auto shown = Shown(width, height);
  ASSERT_EQ(width, 300);
  ASSERT_EQ(height, 300);
  // The presented window matches the back buffer pixel for pixel in its colour bits.
  for (std::size_t i = 0; i < shown.size(); ++i)
    ASSERT_EQ(shown[i] & kRgb, back[i] & kRgb) << "pixel " << i;
}

TEST_F(Runtime, AnRhwOfZeroDrawsExactlyAsOne) {
  // The same triangle with RHW set to 1 is drawn first, as the reference frame.
  Triangle withOne = ProgramTriangle();
  for (auto& v : withOne) v.RHW = 1.0f;
  BindTriangle(withOne);
  ASSERT_EQ(Frame(), D3D_OK);
  // This is a copy, not a reference, because the device that owns the back buffer is released
  // below.
  const auto one = Back().backBuffer();
  // Buffer and device are released and their members set to null, so BindTriangle can create fresh
  // ones in them.
  buffer->Release();
  buffer = nullptr;
  device->Release();
  device = nullptr;

  BindTriangle(ProgramTriangle());
  ASSERT_EQ(Frame(), D3D_OK);
  // The program's own triangle, with its own RHW, must give exactly the same back buffer.
  EXPECT_EQ(Back().backBuffer(), one);
}

TEST_F(Runtime, PresentStretchesOverAResizedDrawingArea) {
  BindTriangle();
  // Resizing after creation leaves the back buffer at 300 x 300, and Present scales it to the new
  // area.
  SDL_SetWindowSize(window, 600, 450);
  ASSERT_EQ(Frame(), D3D_OK) << "the device keeps its 300 x 300 back buffer";
  EXPECT_EQ(Back().width(), 300u);
  int width = 0, height = 0;
  const auto shown = Shown(width, height);
  ASSERT_EQ(width, 600);
  ASSERT_EQ(height, 450);
  // Nearest-neighbour stretching multiplies the area by 2 x 1.5, within an edge's worth.
  const int red = Count(shown, 0xFF0000);
  // The area grows by 2 x 1.5 = 3, so 13'078 * 3 = 39'234 pixels are expected. The tolerance is
  // 392, one percent, for rounding along the edges.
  EXPECT_NEAR(red, 13'078 * 3, 13'078 * 3 / 100);
  // Stretching introduces no new colours: every shown pixel is either red or white.
  EXPECT_EQ(Count(shown, 0xFF0000) + Count(shown, kWhite), 600 * 450);
  // The corner of the triangle at (250, 150) lands at (500, 225).
  EXPECT_EQ(shown[225 * 600 + 495] & kRgb, 0xFF0000u);
  EXPECT_EQ(shown[225 * 600 + 505] & kRgb, kWhite);
}

// A window override shows the frame in that window alone, stretched to its size; the device's
// window keeps its last frame, and the next frame starts from the one shown elsewhere.
TEST_F(Runtime, AWindowOverrideShowsTheFrameThereAlone) {
  BindTriangle();
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 150, 100, SDL_WINDOW_HIDDEN);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  ASSERT_EQ(Frame(), D3D_OK);
  // The back buffer is then cleared blue and presented to `other` only.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x000000FF, 0.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, win32::HandleOf(other), nullptr), D3D_OK);
  int width = 0, height = 0;
  const auto own = Shown(width, height);
  EXPECT_EQ(Count(own, 0xFF0000), 13'078) << "the device's window keeps its frame";
  // Shown reads the `window` member, so the two are swapped to read the other window. They are
  // swapped back so TearDown destroys the device's own window.
  std::swap(window, other);
  const auto elsewhere = Shown(width, height);
  std::swap(window, other);
  ASSERT_EQ(width, 150);
  // All 150 x 100 pixels are blue: the 300 x 300 frame stretched down to the other window's size.
  EXPECT_EQ(Count(elsewhere, 0x0000FF), 150 * 100);

  const D3DRECT corner{0, 0, 1, 1};
  // Clearing only the top-left pixel leaves the rest of the blue back buffer in place, so the next
  // Present shows blue with one red pixel.
  ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, 0x00FF0000, 0.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const auto next = Shown(width, height);
  EXPECT_EQ(next[0] & kRgb, 0xFF0000u);
  EXPECT_EQ(Count(next, 0x0000FF), 300 * 300 - 1) << "the blue frame, with the corner cleared";
  SDL_DestroyWindow(other);
}

TEST_F(Runtime, PresentRefusesRectanglesAndAWindowThatIsGone) {
  BindTriangle();
  const RECT rect{0, 0, 10, 10};
  // Source and destination rectangles are both refused.
  EXPECT_EQ(device->Present(&rect, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Present(nullptr, &rect, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The device still holds the handle of the destroyed window, so Present is refused. A new window
  // is created so TearDown has a live window to destroy.
  SDL_DestroyWindow(window);
  window = SDL_CreateWindow("again", 0, 0, 300, 300, SDL_WINDOW_HIDDEN);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

// ---- Primitives, cleared rectangles and vertex formats against the coverage oracle ----------

constexpr DWORD kFvfSpecular = 0x080;  // D3DFVF_SPECULAR: a second colour after the diffuse one
// The top bytes of these two colours are 0, and the pixel checks compare all 32 bits, so that zero
// byte must survive the clear.
constexpr std::uint32_t kBackground = 0x00336699;
constexpr std::uint32_t kRectangleColor = 0x00CC8800;
// Its alpha byte of FF is kept in the back buffer, so a drawn pixel differs from a cleared one in
// all 32 bits.
constexpr std::uint32_t kDiffuse = 0xFF10C040;
constexpr std::uint32_t kSpecularColor = 0xFFFF00FF;  // must not show: specular is off by default

struct Corner {
  float x, y;
};

// One frame: optional rectangles cleared over a full background clear, then a single DrawPrimitive
// of `count` primitives from corner `start`.
struct FrameCase {
  const char* name;
  std::vector<D3DRECT> rectangles;  // cleared to kRectangleColor over the kBackground
  DWORD fvf;                        // 0: nothing is drawn
  D3DPRIMITIVETYPE type;
  UINT start, count;
  std::vector<Corner> corners;
  int drawn;  // triangles facing the viewer, as the case declares: cross-checks the model below
};

// The triangles a primitive is made of, by Direct3D's definitions, counted from `start`: a list
// takes three new corners each; a strip's triangle i is corners i, i+1, i+2, and every odd one
// runs the other way round, so it faces the viewer when counter-clockwise; a fan's triangle i is
// corners 0, i+1, i+2. Only those facing the viewer are kept (counter-clockwise culling).
std::vector<std::array<d3d8::RasterVertex, 3>> FacingTriangles(const FrameCase& c,
                                                               std::uint32_t color) {
  std::vector<std::array<d3d8::RasterVertex, 3>> kept;
  // Indices are relative to `start`, so a fan's hub at(0) is corner `start`, not corner 0.
  const auto at = [&](UINT i) {
    const Corner& corner = c.corners[c.start + i];
    return d3d8::RasterVertex{corner.x, corner.y, color};
  };
  for (UINT i = 0; i < c.count; ++i) {
    std::array<d3d8::RasterVertex, 3> t;
    bool reversed = false;
    switch (c.type) {
      case D3DPT_TRIANGLESTRIP:
        t = {at(i), at(i + 1), at(i + 2)};
        // The parity counts from the first triangle drawn, not from the buffer's first corner.
        reversed = i % 2 == 1;
        break;
      case D3DPT_TRIANGLEFAN:
        t = {at(0), at(i + 1), at(i + 2)};
        break;
      default:
        t = {at(3 * i), at(3 * i + 1), at(3 * i + 2)};
        break;
    }
    // Example: StripOfTwo's triangle 0, (20,20) (120,20) (20,120), has cross product 100*100 - 0*0
    // = 10000. That is positive with y pointing down, so the triangle is clockwise and is kept.
    // Triangle 1, (120,20) (20,120) (120,120), gives -10000, so it is counter-clockwise; it is
    // odd, so it is kept too.
    const auto facing = reversed ? oracle::Winding::CounterClockwise : oracle::Winding::Clockwise;
    if (oracle::OracleWinding(t) == facing) kept.push_back(t);
  }
  return kept;
}

// Lays out each corner in the order this runtime reads it: x, y, z and rhw as floats, then a
// diffuse colour if the format has one, then a specular one. Each value is copied as raw
// host-order bytes.
std::vector<std::uint8_t> VertexBytes(DWORD fvf, const std::vector<Corner>& corners) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&](auto value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
  };
  for (const Corner& corner : corners) {
    put(corner.x);
    put(corner.y);
    put(0.5f);  // z
    put(1.0f);  // rhw
    if (fvf & D3DFVF_DIFFUSE) put(kDiffuse);
    if (fvf & kFvfSpecular) put(kSpecularColor);
  }
  return bytes;
}

// Each case is checked twice: `drawn` against the number of triangles FacingTriangles keeps, and
// the device's pixels against the oracle's coverage of those triangles.
const FrameCase kFrameCases[] = {
    // A square as a strip: its second triangle is counter-clockwise, as every odd one is.
    {"StripOfTwo",
     {},
     TriangleFVF,
     D3DPT_TRIANGLESTRIP,
     0,
     2,
     {{20, 20}, {120, 20}, {20, 120}, {120, 120}},
     2},
    // The same ladder one row further down, and from an odd corner: the order of turns is
    // counted from the first triangle drawn, so from there every triangle faces away.
    {"StripFromTheSecondRow",
     {},
     TriangleFVF,
     D3DPT_TRIANGLESTRIP,
     2,
     2,
     {{20, 20}, {120, 20}, {20, 120}, {120, 120}, {20, 220}, {120, 220}},
     2},
    {"StripFromAnOddCorner",
     {},
     TriangleFVF,
     D3DPT_TRIANGLESTRIP,
     1,
     3,
     {{20, 20}, {120, 20}, {20, 120}, {120, 120}, {20, 220}, {120, 220}},
     0},
    // The fourth corner folds the second triangle over so that it runs clockwise: culled.
    {"StripWithAFold",
     {},
     TriangleFVF,
     D3DPT_TRIANGLESTRIP,
     0,
     2,
     {{20, 20}, {120, 20}, {20, 120}, {10, 60}},
     1},
    {"FanAroundItsFirstCorner",
     {},
     TriangleFVF,
     D3DPT_TRIANGLEFAN,
     0,
     3,
     {{150, 150}, {250, 150}, {200, 240}, {100, 240}, {50, 150}},
     3},
    {"FanWithATriangleFacingAway",
     {},
     TriangleFVF,
     D3DPT_TRIANGLEFAN,
     0,
     3,
     {{150, 150}, {250, 150}, {200, 240}, {230, 200}, {100, 240}},
     2},
    // Rectangles reaching past the target are clipped to it; empty and inverted ones clear
    // nothing; overlapping ones clear their union.
    {"ClearedRectangles",
     {{-20, -10, 40, 30},
      {280, 290, 400, 400},
      {100, 100, 100, 150},
      {200, 80, 150, 50},
      {120, 130, 180, 170},
      {150, 160, 220, 200}},
     0,
     D3DPT_TRIANGLELIST,
     0,
     0,
     {},
     0},
    // The diffuse colour comes first, the specular one after it, and only the diffuse one shows.
    {"DiffuseAndSpecular",
     {{0, 0, 300, 10}},
     TriangleFVF | kFvfSpecular,
     D3DPT_TRIANGLELIST,
     0,
     1,
     {{30, 30}, {200, 60}, {60, 200}},
     1},
    // Without a diffuse colour a vertex is white, whatever its specular colour.
    {"SpecularWithoutDiffuse",
     {},
     D3DFVF_XYZRHW | kFvfSpecular,
     D3DPT_TRIANGLELIST,
     0,
     1,
     {{30, 30}, {200, 60}, {60, 200}},
     1},
};

TEST_F(Runtime, PrimitivesRectanglesAndFormatsDrawWhatTheOracleCovers) {
  ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
  const int width = static_cast<int>(Back().width());
  const int height = static_cast<int>(Back().height());
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    // Every case starts with a full background clear, so nothing carries over from the previous
    // case.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 0, 0), D3D_OK);
    if (!c.rectangles.empty()) {
      ASSERT_EQ(device->Clear(static_cast<DWORD>(c.rectangles.size()), c.rectangles.data(),
                              D3DCLEAR_TARGET, kRectangleColor, 0, 0),
                D3D_OK);
    }
    // The expected frame is built in the same order. A pixel takes kRectangleColor if any
    // rectangle holds it under half-open bounds, so empty or inverted rectangles match no pixel
    // and parts outside the target are never reached. For example, {-20, -10, 40, 30} covers x 0
    // to 39 and y 0 to 29.
    std::vector<std::uint32_t> expected(std::size_t(width) * height, kBackground);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (const D3DRECT& r : c.rectangles)
          if (x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2)
            expected[std::size_t(y) * width + x] = kRectangleColor;

    if (c.fvf != 0) {
      const std::vector<std::uint8_t> bytes = VertexBytes(c.fvf, c.corners);
      // This gives one corner's size in bytes: 16 for position and rhw, plus 4 per colour. For
      // example, SpecularWithoutDiffuse has a stride of 20.
      const auto stride = static_cast<UINT>(bytes.size() / c.corners.size());
      BindVertices(c.fvf, stride, bytes.data(), static_cast<UINT>(bytes.size()));
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      EXPECT_EQ(device->DrawPrimitive(c.type, c.start, c.count), D3D_OK);
      ASSERT_EQ(device->EndScene(), D3D_OK);
      // Unbinding lets the stream drop its reference, and releasing the buffer lets BindVertices
      // fill `buffer` again in the next case.
      ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
      buffer->Release();
      buffer = nullptr;

      // A format without a diffuse colour draws opaque white, including the FF top byte, because
      // the comparison covers all 32 bits.
      const std::uint32_t ink = (c.fvf & D3DFVF_DIFFUSE) ? kDiffuse : 0xFFFFFFFFu;
      const auto triangles = FacingTriangles(c, ink);
      EXPECT_EQ(static_cast<int>(triangles.size()), c.drawn) << "the model disagrees with the case";
      for (const auto& t : triangles) {
        // Covered pixels, in row-major order over the target, take the ink over whatever the
        // rectangles left there.
        const std::vector<bool> covered = oracle::OracleCoverage(width, height, t);
        for (std::size_t i = 0; i < covered.size(); ++i)
          if (covered[i]) expected[i] = ink;
      }
    }

    const auto& back = Back().backBuffer();
    int wrong = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
      if (back[i] == expected[i]) continue;
      // Only the first five mismatches are reported, but every mismatch is counted.
      if (++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << i % width << "," << i / width << ") is " << std::hex
                      << back[i] << ", expected " << expected[i];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- Back buffers and images of other formats ----------------------------------------------

using pixels::PixelFormat;

// One frame with every kind of drawing: a clear, cleared rectangles, a flat triangle (the
// program's) and a shaded one, whose corners have colours of their own.
void DrawMixedFrame(IDirect3DDevice8* device, IDirect3DVertexBuffer8** buffer) {
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 0, 0), D3D_OK);
  const D3DRECT rects[] = {{10, 10, 90, 40}, {250, 200, 301, 320}};
  // The second rectangle reaches past the 300 x 300 target and is clipped to it.
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, kRectangleColor, 0, 0), D3D_OK);
  // The shaded triangle starts as a copy of the program's triangle, so its other fields, such as
  // RHW, stay the same.
  const Triangle program = ProgramTriangle();
  // Below the program's, clockwise on the screen.
  Triangle shaded = program;
  const float corners[3][2] = {{130, 245}, {290, 260}, {160, 295}};
  const D3DCOLOR colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF2040FF};
  for (int i = 0; i < 3; ++i) {
    shaded[i].X = corners[i][0];
    shaded[i].Y = corners[i][1];
    shaded[i].Color = colours[i];
  }
  Triangle both[2] = {program, shaded};
  // The buffer is returned through the caller's pointer, and the caller must release it. Both
  // triangles share one buffer and one draw of two triangles.
  ASSERT_EQ(device->CreateVertexBuffer(sizeof both, D3DUSAGE_WRITEONLY, TriangleFVF,
                                       D3DPOOL_DEFAULT, buffer),
            D3D_OK);
  BYTE* data = nullptr;
  ASSERT_EQ((*buffer)->Lock(0, sizeof both, &data, 0), D3D_OK);
  std::memcpy(data, both, sizeof both);
  ASSERT_EQ((*buffer)->Unlock(), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, *buffer, sizeof(TTriangleVertex)), D3D_OK);
  ASSERT_EQ(device->SetVertexShader(TriangleFVF), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
}

// A 16-bit back buffer holds 16-bit pixels: the very pixels a 32-bit one gets, each converted,
// with pure colours exact; and they reach the window as the colours they encode.
TEST_F(Runtime, SixteenBitBackBuffersHoldTheThirtyTwoBitFrameConverted) {
  ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
  // An ASSERT inside the helper stops only the helper, so ASSERT_NO_FATAL_FAILURE is needed to
  // stop the test as well.
  ASSERT_NO_FATAL_FAILURE(DrawMixedFrame(device, &buffer));
  // The desktop-format device draws the reference frame that each 16-bit frame is compared
  // against.
  const std::vector<std::uint32_t> wide = Back().backBuffer();
  ASSERT_EQ(Count(wide, 0xFF0000), 13'078) << "the program's triangle, unshaded";

  for (const auto& [format, name] :
       {std::pair{D3DFMT_R5G6B5, "R5G6B5"}, std::pair{D3DFMT_X1R5G5B5, "X1R5G5B5"}}) {
    SCOPED_TRACE(name);
    const PixelFormat pixels =
        format == D3DFMT_R5G6B5 ? PixelFormat::R5G6B5 : PixelFormat::X1R5G5B5;
    // The device is built directly because CreateDevice refuses any format other than the
    // desktop's. It presents to the same window as the fixture's device.
    auto* narrow = new d3d8::Device(static_cast<d3d8::Direct3D*>(d3d), window, 300, 300, format);
    IDirect3DVertexBuffer8* vertices = nullptr;
    ASSERT_NO_FATAL_FAILURE(DrawMixedFrame(narrow, &vertices));
    const pixels::Pixels frame = narrow->frame();
    ASSERT_EQ(frame.format, pixels);
    int wrong = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x) {
        std::uint16_t pixel;
        // memcpy reads the two-byte pixel without assuming the row pointer is aligned.
        std::memcpy(&pixel, frame.Row(y) + 2 * x, 2);
        const std::uint32_t expected =
            pixels::Encode(pixels, wide[std::size_t(y) * 300 + std::size_t(x)]);
        if (pixel != expected && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << pixel
                        << ", expected " << expected;
      }
    EXPECT_EQ(wrong, 0);
    std::uint16_t red;
    std::memcpy(&red, frame.Row(150) + 2 * 200, 2);
    // (200, 150) lies inside the program's red triangle. 0xF800 is all five red bits of R5G6B5,
    // and 0x7C00 is all five red bits of X1R5G5B5.
    EXPECT_EQ(red, format == D3DFMT_R5G6B5 ? 0xF800 : 0x7C00) << "pure red, every red bit set";

    // White with a red top-left pixel is presented, to check that the window shows the colours the
    // 16-bit pixels encode.
    ASSERT_EQ(narrow->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 0, 0), D3D_OK);
    const D3DRECT corner{0, 0, 1, 1};
    ASSERT_EQ(narrow->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000, 0, 0), D3D_OK);
    ASSERT_EQ(narrow->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int width = 0, height = 0;
    const auto shown = Shown(width, height);
    EXPECT_EQ(shown[0] & kRgb, 0xFF0000u);
    EXPECT_EQ(shown[1] & kRgb, kWhite);
    // The vertex buffer is released before the device that created it.
    vertices->Release();
    narrow->Release();
  }
}

// The rasterizer and the clear write every format the window systems take: the pixels of a
// 32-bit target, each converted.
TEST(RenderTargetFormats, HoldTheThirtyTwoBitPixelsConverted) {
  constexpr int kWidth = 61, kHeight = 47;  // odd, so 16-bit rows end half-way into a word
  // The corners lie off pixel centres, and with CullMode::None each triangle is drawn whatever its
  // winding.
  const d3d8::RasterVertex flat[3] = {
      {3.5f, 2.0f, 0xFFFF0000}, {58.0f, 20.25f, 0xFFFF0000}, {10.0f, 44.0f, 0xFFFF0000}};
  const d3d8::RasterVertex shaded[3] = {
      {50.0f, 3.0f, 0xFF00FF00}, {59.0f, 40.0f, 0xFF102030}, {20.0f, 30.0f, 0xFFD4D0C8}};
  // The same clear, rectangle and two triangles go to every target, so any difference in pixels
  // comes from the format alone.
  const auto draw = [&](const pixels::Pixels& target) {
    pixels::FillRect(target, 0, 0, kWidth, kHeight, 0xFFFFFFFF);
    pixels::FillRect(target, 5, 30, 40, 41, 0x00D4D0C8);
    const d3d8::RenderTarget raster{target.data, target.width, target.height, target.pitch,
                                    target.format};
    d3d8::DrawTriangle(raster, flat[0], flat[1], flat[2], d3d8::CullMode::None);
    d3d8::DrawTriangle(raster, shaded[0], shaded[1], shaded[2], d3d8::CullMode::None);
  };
  std::vector<std::uint32_t> wide(std::size_t{kWidth} * kHeight);
  // The 32-bit frame is the reference that each other format's expected pixels are encoded from.
  draw({wide.data(), kWidth, kHeight, kWidth, PixelFormat::X8R8G8B8});
  for (const PixelFormat format :
       {PixelFormat::R5G6B5, PixelFormat::X1R5G5B5, PixelFormat::X2R10G10B10}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Each row gets room past its last pixel. The vector starts zeroed, so any write past a row's
    // end shows up as non-zero padding.
    const int pitch = kWidth + 1;
    std::vector<std::uint32_t> storage(std::size_t{pitch} * kHeight);
    const pixels::Pixels target{storage.data(), kWidth, kHeight, pitch, format};
    draw(target);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint32_t pixel = 0;
        // BytesPerPixel bytes are copied into a zeroed word, so narrower pixels compare against
        // Encode's result without leftover bits.
        std::memcpy(&pixel, target.Row(y) + x * pixels::BytesPerPixel(format),
                    std::size_t(pixels::BytesPerPixel(format)));
        const std::uint32_t expected =
            pixels::Encode(format, wide[std::size_t(y) * kWidth + std::size_t(x)]);
        if (pixel != expected && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << pixel
                        << ", expected " << expected;
      }
    EXPECT_EQ(wrong, 0);
    // Nothing written past a row's end, into its padding.
    for (int y = 0; y < kHeight; ++y) {
      std::uint32_t padding = 0;
      std::memcpy(&padding, target.Row(y) + kWidth * pixels::BytesPerPixel(format),
                  std::size_t(pixels::BytesPerPixel(format)));
      ASSERT_EQ(padding, 0u) << "row " << y;
    }
  }
}

}  // namespace
