// MessageBoxA around the box itself, on SDL's dummy video driver with the box replaced by the
// test: what reached the owner while the box was up is dropped, and only that; a signal during
// the box ends the program through SDL's quit afterwards; a program told to end opens no box.
#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/win32/Win32Testing.h"
#include "platform/win32/WindowHandle.h"
#include "platform/win32/Windows.h"

namespace {

class MessageBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("owner", 0, 0, 100, 100, SDL_WINDOW_HIDDEN);
    other = SDL_CreateWindow("other", 0, 0, 100, 100, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window && other) << SDL_GetError();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    win32_testing::SetMessageBoxHandler(nullptr);
    SDL_DestroyWindow(other);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // Shows a box owned by `window` during which `during` runs; gives whether the box was shown.
  template <class During>
  bool ShowBox(During during) {
    bool shown = false;
    win32_testing::SetMessageBoxHandler([&](HWND, LPCSTR, LPCSTR, UINT) {
      shown = true;
      during();
      return IDOK;
    });
    EXPECT_EQ(MessageBoxA(win32::HandleOf(window), "text", "caption", MB_OK), IDOK);
    return shown;
  }

  // What waits in SDL's queue, as "type/window/window event" or "type/window/key".
  std::vector<std::string> Queue() {
    std::vector<std::string> seen;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      std::string text = std::to_string(event.type);
      if (event.type == SDL_WINDOWEVENT)
        text += "/" + Who(event.window.windowID) + "/" + std::to_string(event.window.event);
      else if (event.type == SDL_KEYDOWN)
        text += "/" + Who(event.key.windowID) + "/" + SDL_GetKeyName(event.key.keysym.sym);
      else if (event.type == SDL_MOUSEBUTTONDOWN)
        text += "/" + Who(event.button.windowID);
      seen.push_back(text);
    }
    return seen;
  }
  std::string Who(Uint32 id) {
    return id == SDL_GetWindowID(window) ? "owner" : id == SDL_GetWindowID(other) ? "other" : "?";
  }

  static void Push(SDL_Event event) { SDL_PushEvent(&event); }
  static void PushKey(SDL_Window* to, SDL_Keycode key = SDLK_ESCAPE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(to);
    event.key.keysym.sym = key;
    Push(event);
  }
  static void PushClick(SDL_Window* to) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = SDL_GetWindowID(to);
    Push(event);
  }
  static void PushWindowEvent(SDL_Window* to, Uint8 which) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(to);
    event.window.event = which;
    Push(event);
  }
  static void PushType(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    Push(event);
  }

  SDL_Window* window = nullptr;
  SDL_Window* other = nullptr;
};

TEST_F(MessageBox, InputForTheOwnerDuringTheBoxIsDropped) {
  const auto id = [](Uint32 type) { return std::to_string(type); };
  const auto windowEvent = [&](const char* who, Uint8 which) {
    return id(SDL_WINDOWEVENT) + "/" + who + "/" + std::to_string(which);
  };
  ASSERT_TRUE(ShowBox([&] {
    PushKey(window);
    PushClick(window);
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    PushType(SDL_QUIT);  // what closing the last window brings with it
    // Kept: what is no input, and input for another window.
    PushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
    PushKey(other);
    PushWindowEvent(other, SDL_WINDOWEVENT_CLOSE);
    PushType(SDL_USEREVENT);
  }));
  EXPECT_EQ(Queue(),
            (std::vector<std::string>{
                windowEvent("owner", SDL_WINDOWEVENT_MINIMIZED), id(SDL_KEYDOWN) + "/other/Escape",
                windowEvent("other", SDL_WINDOWEVENT_CLOSE), id(SDL_USEREVENT)}));
}

// The owner's input from before the box and from after it stays, in its place, around the input
// given while the box was up, which goes.
TEST_F(MessageBox, InputBeforeAndAfterTheBoxIsKept) {
  const auto key = [](const char* who, const char* name) {
    return std::to_string(SDL_KEYDOWN) + "/" + who + "/" + name;
  };
  const std::string click = std::to_string(SDL_MOUSEBUTTONDOWN) + "/owner";
  PushKey(window, SDLK_a);
  PushClick(window);
  ASSERT_TRUE(ShowBox([&] {
    PushKey(window, SDLK_ESCAPE);
    PushKey(other, SDLK_ESCAPE);
    PushClick(window);
  }));
  PushKey(window, SDLK_b);
  PushClick(window);
  SDL_PumpEvents();
  EXPECT_EQ(Queue(), (std::vector<std::string>{key("owner", "A"), click, key("other", "Escape"),
                                               key("owner", "B"), click}));
}

// A signal that arrives while the box is up ends the box (here: the test's box returns) and
// reaches SDL's handler afterwards, which turns it into SDL_QUIT; a later box is not shown.
TEST_F(MessageBox, ASignalDuringTheBoxBecomesAQuitAndNoFurtherBoxOpens) {
  for (int sig : {SIGTERM, SIGINT}) {
    ASSERT_TRUE(ShowBox([sig] { std::raise(sig); })) << sig;
    SDL_PumpEvents();
    ASSERT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1)
        << "no quit after signal " << sig;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ShowBox([] {})) << "a box opened with a quit waiting";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n")
        << "the report that could not be shown";
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
}

}  // namespace
