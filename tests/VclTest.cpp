// The framework's message loop on SDL's dummy video driver: SDL events pushed into the queue
// come out as the form's and the application's events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/vcl/AppEvnts.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/WindowHandle.h"
#include "tests/support/ProbeForm.h"

namespace {

constexpr TFormResource kResource =
    test_support::ProbeFormResource("frmProbe", "TfrmProbe", "probe");

std::vector<std::string> journal;

class TfrmProbe : public TForm {
 public:
  explicit TfrmProbe(TComponent* owner) : TForm(owner, kResource) {
    events = new TApplicationEvents(this);
    // Counts every idle call and closes the form on exactly the closeAfterIdles-th one, so 0 never
    // closes it; done is set from leaveDone, which the idle test reads as whether the next pass
    // waits for an event.
    events->OnIdle = [this](TObject*, bool& done) {
      ++idles;
      if (closeAfterIdles && idles == closeAfterIdles) Close();
      done = leaveDone;
    };
    events->OnMinimize = [](TObject*) { journal.push_back("minimize"); };
    events->OnRestore = [](TObject*) { journal.push_back("restore"); };
    // Records whether the form was already visible at creation; the first test expects plain
    // "create", a hidden form.
    OnCreate = [this](TObject*) { journal.push_back(Visible() ? "create shown" : "create"); };
    OnActivate = [](TObject*) { journal.push_back("activate"); };
    OnDestroy = [](TObject*) { journal.push_back("destroy"); };
    // The shift state goes through std::to_string, so the expected strings hold its integer bits:
    // LALT gives 2, LSHIFT with RCTRL gives 5.
    OnKeyDown = [](TObject*, WORD& key, TShiftState shift) {
      journal.push_back("key " + std::to_string(key) + " " + std::to_string(shift));
    };
  }
  TApplicationEvents* events;
  int idles = 0;
  int closeAfterIdles = 0;
  bool leaveDone = false;
};

class MessageLoop : public ::testing::Test {
 protected:
  // The journal is cleared before CreateForm so that the form's own "create" entry is the first
  // one each test sees.
  void SetUp() override {
    journal.clear();
    app.Initialize();
    app.CreateForm(form);
  }
  // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  void PushWindowEvent(std::uint8_t which) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    // The window id comes from the form's own native window, so the event is delivered to this
    // form.
    event.window.windowID = SDL_GetWindowID(win32::WindowOf(form->Handle()));
    event.window.event = which;
    Push(event);
  }
  void PushKey(SDL_Keycode key, Uint16 mod) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = SDL_GetWindowID(win32::WindowOf(form->Handle()));
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    Push(event);
  }

  TApplication app;
  TfrmProbe* form = nullptr;
};

// closeAfterIdles 3 makes the third idle close the form, which is what lets Run return; focus is
// gained twice yet one "activate" is expected.
TEST_F(MessageLoop, CreatesHiddenActivatesOnceAndDestroysBeforeRunReturns) {
  form->closeAfterIdles = 3;
  // Focus coming and going is no activation of the form.
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  app.Run();
  EXPECT_EQ(journal, (std::vector<std::string>{"create", "activate", "destroy"}));
  EXPECT_EQ(app.MainForm(), nullptr) << "the form is gone once Run returns";
}

TEST_F(MessageLoop, IdlesAgainAtOnceUnlessDoneIsLeftTrue) {
  using namespace std::chrono;
  // Left false, the loop idles again without waiting for an event. Nothing is queued, so a loop
  // that waited would return only with an event this timer sends every 5 s; the flag tells.
  form->leaveDone = false;
  // The timer callback is a captureless lambda, so the flag must be static; it is atomic because
  // SDL runs timer callbacks on its own thread.
  static std::atomic<bool> eventSent;
  eventSent = false;
  const SDL_TimerID backstop = SDL_AddTimer(
      5'000,
      [](Uint32 interval, void*) -> Uint32 {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        eventSent = true;
        SDL_PushEvent(&event);
        // Returning the interval re-arms the timer every 5 s; the callback below returns 0 and
        // fires once.
        return interval;
      },
      nullptr);
  ASSERT_NE(backstop, 0) << SDL_GetError();
  for (int pass = 1; pass <= 3; ++pass) ASSERT_TRUE(app.ProcessMessages());
  EXPECT_EQ(form->idles, 3);
  EXPECT_FALSE(eventSent) << "a pass waited for an event";
  SDL_RemoveTimer(backstop);
  // Drops any event the backstop already queued, so it cannot end the timed wait below early.
  SDL_FlushEvent(SDL_USEREVENT);

  // Left true, the loop waits for the next event; a timer sends one 150 ms from now.
  form->leaveDone = true;
  const SDL_TimerID timer = SDL_AddTimer(
      150,
      [](Uint32, void*) -> Uint32 {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
        return 0;
      },
      nullptr);
  ASSERT_NE(timer, 0) << SDL_GetError();
  const auto start = steady_clock::now();
  ASSERT_TRUE(app.ProcessMessages());
  // 140 rather than 150 ms leaves slack for the timer firing slightly early or the clock's
  // granularity.
  EXPECT_GE(steady_clock::now() - start, milliseconds(140));
  // The one waiting pass idles once more, taking the count from 3 to 4.
  EXPECT_EQ(form->idles, 4);
}

TEST_F(MessageLoop, OnlyLeavingTheMinimizedStateIsARestore) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> events;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"minimize, restore",
       {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED},
       {"minimize", "restore"}},
      {"iconify and activate under a window manager",
       {SDL_WINDOWEVENT_HIDDEN, SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED,
        SDL_WINDOWEVENT_SHOWN, SDL_WINDOWEVENT_FOCUS_GAINED},
       {"minimize", "restore"}},
      {"un-maximize", {SDL_WINDOWEVENT_MAXIMIZED, SDL_WINDOWEVENT_RESTORED}, {}},
      {"minimized twice", {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_MINIMIZED}, {"minimize"}},
      {"maximized from minimized",
       {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_MAXIMIZED},
       {"minimize", "restore"}},
  };
  for (const Case& c : cases) {
    journal.clear();
    for (auto event : c.events) PushWindowEvent(event);
    app.ProcessMessages();
    // Trace of "minimized twice": the window ends minimized, so RESTORED is pushed and the
    // "restore" it journals is popped, leaving {"minimize"}.
    if (app.Minimized()) {  // leave the next case a restored window
      PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
      app.ProcessMessages();
      journal.pop_back();
    }
    EXPECT_EQ(journal, c.expected) << c.what;
  }
}

TEST_F(MessageLoop, KeysArriveAsVirtualKeyCodesWithTheShiftState) {
  struct Case {
    SDL_Keycode key;
    Uint16 mod;
    const char* expected;  // nullptr: not passed on
  };
  // Expected codes are Windows virtual-key codes: SDLK_a becomes 65, F5 116, Left 37; Caps Lock
  // reaches OnKeyDown not at all.
  const Case cases[] = {
      {SDLK_ESCAPE, KMOD_NONE, "key 27 0"}, {SDLK_ESCAPE, KMOD_LSHIFT | KMOD_RCTRL, "key 27 5"},
      {SDLK_a, KMOD_LALT, "key 65 2"},      {SDLK_7, KMOD_NONE, "key 55 0"},
      {SDLK_F5, KMOD_NONE, "key 116 0"},    {SDLK_RETURN, KMOD_NONE, "key 13 0"},
      {SDLK_LEFT, KMOD_NONE, "key 37 0"},   {SDLK_CAPSLOCK, KMOD_NONE, nullptr},
  };
  for (const Case& c : cases) {
    journal.clear();
    PushKey(c.key, c.mod);
    app.ProcessMessages();
    EXPECT_EQ(journal,
              c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{})
        << SDL_GetKeyName(c.key);
  }
  EXPECT_FALSE(app.Terminated()) << "keys alone end nothing";
}

// The close request ends the loop: ProcessMessages returns false and the application is marked
// terminated.
TEST_F(MessageLoop, TheWindowsCloseCommandEndsTheApplication) {
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(app.ProcessMessages());
  EXPECT_TRUE(app.Terminated());
}

}  // namespace
