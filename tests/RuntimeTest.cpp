// The real runtime on a hidden window of SDL's dummy video driver: creation, argument checks,
// reference counting, and frames read back from the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>

#include "platform/d3d8/Runtime.h"
#include "platform/win32/WindowHandle.h"

namespace {

struct Vertex {
  float x, y, z, rhw;
  std::uint32_t color;
};

// The program's triangle at angle 0, clockwise on the screen.
constexpr Vertex kTriangle[3] = {{250.0f, 150.0f, 0, 0, 0xFFFF0000u},
                                 {100.0f, 236.60254f, 0, 0, 0xFFFF0000u},
                                 {100.0f, 63.397461f, 0, 0, 0xFFFF0000u}};
constexpr std::uint32_t kWhite = 0x00FFFFFF;
constexpr std::uint32_t kRgb = 0x00FFFFFF;  // the bits a pixel shows

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("test", 0, 0, 300, 300, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    d3d = d3d8::CreateDirect3D(120);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  }
  void TearDown() override {
    if (buffer) buffer->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
    EXPECT_EQ(d3d8::LiveObjects(), 0) << "every object is gone once released";
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  D3DPRESENT_PARAMETERS Windowed() const {
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = static_cast<BOOL>(0xFFFFFFFFu);
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.BackBufferFormat = mode.Format;
    return params;
  }
  HRESULT CreateDevice(D3DPRESENT_PARAMETERS params) {
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, win32::HandleOf(window),
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device);
  }
  // A device with the triangle bound to stream 0, as the program leaves it after set-up.
  void BindTriangle(const Vertex (&vertices)[3] = kTriangle) {
    ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof vertices, D3DUSAGE_WRITEONLY, 0x44, D3DPOOL_DEFAULT,
                                         &buffer),
              D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, sizeof vertices, &data, 0), D3D_OK);
    std::memcpy(data, vertices, sizeof vertices);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, buffer, 20), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(0x44), D3D_OK);
  }
  HRESULT Frame() {
    HRESULT hr = device->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0.0f, 0);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = device->BeginScene())) return hr;
    if (FAILED(hr = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1))) return hr;
    if (FAILED(hr = device->EndScene())) return hr;
    return device->Present(nullptr, nullptr, nullptr, nullptr);
  }
  const d3d8::Device& Back() const { return *static_cast<d3d8::Device*>(device); }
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
    SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB888, 0);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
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
  EXPECT_EQ(d3d8::CreateDirect3D(220), nullptr);
  EXPECT_EQ(d3d8::CreateDirect3D(0), nullptr);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_GT(mode.Width, 0u);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(Runtime, CreateDeviceChecksItsArguments) {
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
    IDirect3DDevice8* created = reinterpret_cast<IDirect3DDevice8*>(0x1);
    EXPECT_EQ(d3d->CreateDevice(adapter, type, focus, flags, &params, &created), c.expected)
        << c.what;
    if (SUCCEEDED(c.expected)) {
      ASSERT_NE(created, nullptr);
      created->Release();
    } else {
      EXPECT_EQ(created, nullptr) << c.what << ": the out pointer is emptied";
    }
  }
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
  EXPECT_EQ(params.BackBufferWidth, 300u);
  EXPECT_EQ(params.BackBufferHeight, 300u);
  EXPECT_EQ(params.BackBufferCount, 1u);
  EXPECT_EQ(Back().width(), 300u);
}

TEST_F(Runtime, VertexBufferLocksRoundTripAndMisuseIsRefused) {
  ASSERT_EQ(CreateDevice(Windowed()), D3D_OK);
  IDirect3DVertexBuffer8* refused = nullptr;
  EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0x44, D3DPOOL_DEFAULT, &refused), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexBuffer(19, 0, 0x44, D3DPOOL_DEFAULT, &refused), D3DERR_INVALIDCALL)
      << "shorter than one vertex";
  EXPECT_EQ(device->CreateVertexBuffer(60, 0, 0x44, static_cast<D3DPOOL>(7), &refused),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexBuffer(60, 0, 0x44, D3DPOOL_DEFAULT, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(refused, nullptr);

  ASSERT_EQ(device->CreateVertexBuffer(60, D3DUSAGE_WRITEONLY, 0x44, D3DPOOL_DEFAULT, &buffer),
            D3D_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(0, 60, &data, 0), D3D_OK);
  for (int i = 0; i < 60; ++i) data[i] = static_cast<BYTE>(i * 3);
  BYTE* again = nullptr;
  EXPECT_EQ(buffer->Lock(0, 60, &again, 0), D3DERR_INVALIDCALL) << "locked twice";
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL) << "unlocked twice";

  ASSERT_EQ(buffer->Lock(20, 0, &data, 0), D3D_OK) << "size 0 is the rest of the buffer";
  EXPECT_EQ(data[0], 60);
  EXPECT_EQ(data[39], static_cast<BYTE>(59 * 3));
  ASSERT_EQ(buffer->Unlock(), D3D_OK);

  EXPECT_EQ(buffer->Lock(50, 11, &data, 0), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(buffer->Lock(0xFFFFFFF0u, 0x20, &data, 0), D3DERR_INVALIDCALL) << "wrapping range";
  EXPECT_EQ(buffer->Lock(0, 60, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL) << "not dynamic";
  EXPECT_EQ(buffer->Lock(0, 60, nullptr, 0), D3DERR_INVALIDCALL);
}

TEST_F(Runtime, TheStreamHoldsAReferenceUntilReboundOrTheDeviceGoes) {
  BindTriangle();
  EXPECT_EQ(buffer->Release(), 1u) << "the stream still holds it";
  buffer = nullptr;
  EXPECT_EQ(d3d8::LiveObjects(d3d8::ObjectKind::VertexBuffer), 1);
  ASSERT_EQ(device->SetStreamSource(0, nullptr, 0), D3D_OK);
  EXPECT_EQ(d3d8::LiveObjects(d3d8::ObjectKind::VertexBuffer), 0) << "unbinding drops it";

  EXPECT_EQ(d3d->AddRef(), 3u) << "the device holds the Direct3D object";
  d3d->Release();
  device->Release();
  device = nullptr;
  EXPECT_EQ(d3d->AddRef(), 2u) << "and lets it go with itself";
  d3d->Release();
}

TEST_F(Runtime, DrawingStateIsChecked) {
  BindTriangle();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL) << "no scene";
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL) << "no scene to end";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL) << "nested";
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL | D3DCLEAR_TARGET, 0, 1.0f, 0),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 0, 0), D3DERR_INVALIDCALL);

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 0, 0), D3D_OK);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL) << "past the end";
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0xFFFFFFFFu, 0x7FFFFFFFu),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(Count(Back().backBuffer(), kWhite), 300 * 300) << "a refused draw reads nothing";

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
  EXPECT_EQ(Count(back, 0xFF0000), 13'078);
  EXPECT_EQ(Count(back, kWhite), 300 * 300 - 13'078);
  EXPECT_EQ(back[0], kWhite) << "cleared with alpha 0, as given";
  // The left edge x = 100 lies on pixel centres: a left edge, so it is drawn.
  EXPECT_EQ(back[150 * 300 + 100] & kRgb, 0xFF0000u);
  EXPECT_EQ(back[150 * 300 + 99] & kRgb, kWhite);

  int width = 0, height = 0;
  const auto shown = Shown(width, height);
  ASSERT_EQ(width, 300);
  ASSERT_EQ(height, 300);
  for (std::size_t i = 0; i < shown.size(); ++i)
    ASSERT_EQ(shown[i] & kRgb, back[i] & kRgb) << "pixel " << i;
}

TEST_F(Runtime, AnRhwOfZeroDrawsExactlyAsOne) {
  Vertex withOne[3];
  std::memcpy(withOne, kTriangle, sizeof withOne);
  for (auto& v : withOne) v.rhw = 1.0f;
  BindTriangle(withOne);
  ASSERT_EQ(Frame(), D3D_OK);
  const auto one = Back().backBuffer();
  buffer->Release();
  buffer = nullptr;
  device->Release();
  device = nullptr;

  BindTriangle(kTriangle);
  ASSERT_EQ(Frame(), D3D_OK);
  EXPECT_EQ(Back().backBuffer(), one);
}

TEST_F(Runtime, PresentStretchesOverAResizedDrawingArea) {
  BindTriangle();
  SDL_SetWindowSize(window, 600, 450);
  ASSERT_EQ(Frame(), D3D_OK) << "the device keeps its 300 x 300 back buffer";
  EXPECT_EQ(Back().width(), 300u);
  int width = 0, height = 0;
  const auto shown = Shown(width, height);
  ASSERT_EQ(width, 600);
  ASSERT_EQ(height, 450);
  // Nearest-neighbour stretching multiplies the area by 2 x 1.5, within an edge's worth.
  const int red = Count(shown, 0xFF0000);
  EXPECT_NEAR(red, 13'078 * 3, 13'078 * 3 / 100);
  EXPECT_EQ(Count(shown, 0xFF0000) + Count(shown, kWhite), 600 * 450);
  // The corner of the triangle at (250, 150) lands at (500, 225).
  EXPECT_EQ(shown[225 * 600 + 495] & kRgb, 0xFF0000u);
  EXPECT_EQ(shown[225 * 600 + 505] & kRgb, kWhite);
}

TEST_F(Runtime, PresentRefusesRectanglesAndAWindowThatIsGone) {
  BindTriangle();
  const RECT rect{0, 0, 10, 10};
  EXPECT_EQ(device->Present(&rect, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Present(nullptr, &rect, nullptr, nullptr), D3DERR_INVALIDCALL);
  SDL_DestroyWindow(window);
  window = SDL_CreateWindow("again", 0, 0, 300, 300, SDL_WINDOW_HIDDEN);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
