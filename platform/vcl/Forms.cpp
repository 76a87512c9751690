// Forms and the application on SDL: a form is one SDL window; the message loop turns SDL's
// events into the framework's (key down, minimize, restore, close) and idles when they run out.
// Leaves out: every SDL event the program has no handler for.
#include "Forms.h"

#include <SDL.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "../report/Report.h"
#include "../win32/WindowHandle.h"
#include "../windowsystem/WindowSystem.h"
#include "AppEvnts.h"

namespace {

TApplication& TheApplication() {
  static TApplication application;
  return application;
}

// The initialized application whose forms must go before anything else does at the end.
TApplication* liveApplication = nullptr;

// Set once a window could not be closed because the display did not answer: from then on
// nothing asks SDL to close anything on it.
bool displayLeftAlone = false;

// Whether the process has reached its limit on open files before it could open `needed` more:
// each is opened and closed again.
bool OutOfFiles(int needed) {
  std::vector<int> opened;
  bool out = false;
  while (static_cast<int>(opened.size()) < needed) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out = errno == EMFILE || errno == ENFILE;
      break;
    }
    opened.push_back(fd);
  }
  for (const int fd : opened) close(fd);
  return out;
}

long OpenFilesLimit() {
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<long>(limit.rlim_cur) : -1;
}

// Virtual-key code for an SDL key, or 0 for keys the form is not told about.
WORD VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WORD>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WORD>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WORD>(VK_F1 + (key - SDLK_F1));
  switch (key) {
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_PAUSE:
      return VK_PAUSE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    default:
      return 0;
  }
}

TShiftState ShiftStateOf(Uint16 mod) {
  TShiftState shift = 0;
  if (mod & KMOD_SHIFT) shift |= ssShift;
  if (mod & KMOD_ALT) shift |= ssAlt;
  if (mod & KMOD_CTRL) shift |= ssCtrl;
  return shift;
}

}  // namespace

TApplication* Application = &TheApplication();

// --- TForm -------------------------------------------------------------------------------------

TForm::TForm(TComponent* owner, const TFormResource& resource)
    : TComponent(owner),
      caption_(resource.Caption),
      color_(resource.Color),
      position_(resource.Position) {
  Name = resource.Name;
  clientWidth_ = resource.Width - 2 * FrameBorder;
  clientHeight_ = resource.Height - CaptionHeight - FrameBorder;
  int x = resource.Left + FrameBorder;
  int y = resource.Top + CaptionHeight;
  if (resource.Position != poDesigned) x = y = SDL_WINDOWPOS_CENTERED;
  SDL_Window* window = SDL_CreateWindow(caption_.c_str(), x, y, clientWidth_, clientHeight_,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) {
    report::Line("cannot create the window: %s", SDL_GetError());
    std::exit(1);
  }
  handle_ = win32::HandleOf(window);
  // Nothing draws on a form here but the program itself, so the form's colour is the window's
  // background, which the window system paints wherever the window comes into view.
  windowsystem::CurrentProgramHalf().SetBackground(window,
                                                   static_cast<std::uint32_t>(ColorToRGB(color_)));
}

TForm::~TForm() {
  // With the display gone, closing the window would only report the loss again; with a display
  // that does not answer, it would wait for it without an end.
  if (SDL_Window* window = win32::WindowOf(handle_); window && !displayLeftAlone) {
    if (windowsystem::CurrentProgramHalf().Answers(window))
      SDL_DestroyWindow(window);
    else
      displayLeftAlone = true;
  }
  if (auto* application = dynamic_cast<TApplication*>(Owner())) application->FormDestroyed(this);
}

void TForm::AfterConstruction() {
  if (OnCreate) OnCreate(this);
}

void TForm::BeforeDestruction() {
  if (OnDestroy) OnDestroy(this);
}

void TForm::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (SDL_Window* window = win32::WindowOf(handle_)) SDL_SetWindowTitle(window, caption_.c_str());
}

void TForm::Close() {
  auto* application = dynamic_cast<TApplication*>(Owner());
  if (application && application->MainForm() == this) {
    application->Terminate();
    return;
  }
  if (SDL_Window* window = win32::WindowOf(handle_)) SDL_HideWindow(window);
  visible_ = false;
}

void TForm::Show() {
  if (SDL_Window* window = win32::WindowOf(handle_)) {
    // A centred form is centred when it is first shown, with its frame as the window manager
    // draws it; later it stays where the user put it.
    if (position_ != poDesigned && !shownOnce_)
      windowsystem::CurrentProgramHalf().ShowCentred(window);
    else
      SDL_ShowWindow(window);
    shownOnce_ = true;
  }
  visible_ = true;
}

void TForm::Activate() {
  if (OnActivate) OnActivate(this);
}

void TForm::KeyDown(WORD key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

// --- TApplication ------------------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) { Name = "Application"; }

TApplication::~TApplication() {
  TearDown();
  if (liveApplication == this) liveApplication = nullptr;
}

void TApplication::TearDown() {
  if (tearingDown_) return;
  tearingDown_ = true;
  DestroyComponents();
  if (initialized_ && !displayLeftAlone && !windowsystem::CurrentProgramHalf().DisplayLost())
    SDL_Quit();
  initialized_ = false;
  tearingDown_ = false;
}

void TApplication::TearDownLive() {
  if (liveApplication) liveApplication->TearDown();
}

void TApplication::Initialize() {
  if (initialized_) return;
  // A desktop program needs a desktop: unless a video driver is asked for by name, take X11
  // (or Wayland where there is one), never SDL's fallbacks that draw into no window at all.
  // A name left empty asks for none.
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver && !*driver)
    unsetenv("SDL_VIDEODRIVER");
  if (!std::getenv("SDL_VIDEODRIVER"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") ? "x11,wayland" : "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    // SDL's own reason hides a limit on open files reached (it says the driver is not
    // available): its X11 driver opens two connections, and the runtime a third.
    const std::string reason = OutOfFiles(3) ? "too many open files (the limit is " +
                                                   std::to_string(OpenFilesLimit()) + ")"
                                             : SDL_GetError();
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
      report::Line("cannot open display \"%s\": %s", display, reason.c_str());
    else
      report::Line("cannot open display (DISPLAY is not set): %s", reason.c_str());
    std::exit(1);
  }
  // With no file left to open, the window system's libraries fail where nobody reports it: Xlib
  // sets no title (it cannot read its locale files), and the runtime's own connection to the
  // display, the fast path for frames, cannot be made.
  if (OutOfFiles(1))
    report::Line(
        "too many open files (the limit is %ld): the title may not show, and frames may take a "
        "slower path",
        OpenFilesLimit());
  initialized_ = true;
  liveApplication = this;
  // The forms go first on every way out, whoever calls exit(): a handler registered now runs
  // before the destructors of every object made before main, the Direct3D runtime library
  // among them, so a form's OnDestroy still finds the library loaded.
  [[maybe_unused]] static const int registered = std::atexit(&TApplication::TearDownLive);
  // A display that goes away ends the program, its forms destroyed without touching it.
  windowsystem::CurrentProgramHalf().EndOnLostDisplay(&TApplication::TearDownLive);
}

void TApplication::Run() {
  if (mainForm_) {
    mainForm_->Show();
    // The main form becomes the application's active form once, here. Focus coming back later
    // (from a message box, another application, or a restore) activates the application, not
    // the form, so it does not fire OnActivate again.
    mainForm_->Activate();
    windowsystem::CurrentProgramHalf().ReadRuntimeFacts(win32::WindowOf(mainForm_->Handle()));
  } else {
    terminated_ = true;
  }
  while (ProcessMessages()) {
  }
  DestroyComponents();
}

bool TApplication::ProcessMessages() {
  SDL_Event event;
  // SDL's event sources are read at most once a millisecond: with nothing new, each read of
  // them costs as many system calls as a frame's own put. Events already queued are handled at
  // every pass.
  if (const std::uint64_t now = SDL_GetTicks64(); now != lastPump_) {
    lastPump_ = now;
    SDL_PumpEvents();
  }
  while (!terminated_ && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    HandleMessage(event);
  if (terminated_) return false;
  bool done = true;
  Idle(done);
  // What the runtime told of the main form's window during the idle work, as window events.
  const int again = mainForm_ ? windowsystem::CurrentProgramHalf().ReadRuntimeFacts(
                                    win32::WindowOf(mainForm_->Handle()))
                              : -1;
  if (done && !terminated_ &&
      (again < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, again)))
    HandleMessage(event);
  return !terminated_;
}

void TApplication::Idle(bool& done) {
  for (std::size_t i = 0; i < events_.size(); ++i)
    if (events_[i]->OnIdle) events_[i]->OnIdle(events_[i], done);
}

void TApplication::HandleMessage(const SDL_Event& event) {
  TForm* form = mainForm_;
  switch (event.type) {
    case SDL_QUIT:  // the last window closed, SIGINT or SIGTERM
      if (form)
        form->Close();
      else
        Terminate();
      break;
    case SDL_WINDOWEVENT:
      if (form && event.window.windowID == SDL_GetWindowID(win32::WindowOf(form->Handle())))
        HandleWindowEvent(form, event.window.event);
      break;
    case SDL_KEYDOWN:
      if (form && event.key.windowID == SDL_GetWindowID(win32::WindowOf(form->Handle()))) {
        if (WORD key = VirtualKeyOf(event.key.keysym.sym))
          form->KeyDown(key, ShiftStateOf(event.key.keysym.mod));
      }
      break;
    default:
      break;
  }
}

void TApplication::HandleWindowEvent(TForm* form, std::uint8_t event) {
  switch (event) {
    case SDL_WINDOWEVENT_CLOSE:
      form->Close();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if (minimized_) break;
      minimized_ = true;
      for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i]->OnMinimize) events_[i]->OnMinimize(events_[i]);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
      // Only the window leaving the minimized state is the application's restore, whichever
      // of these events comes with it: SDL also reports RESTORED after an un-maximize, and
      // MAXIMIZED when a maximize is asked for while the window manager keeps the window
      // iconic. So the window's own state decides; where the window system cannot tell, SDL's
      // RESTORED and MAXIMIZED are taken at their word.
      if (!minimized_) break;
      const auto stillMinimized =
          windowsystem::CurrentProgramHalf().Minimized(win32::WindowOf(form->Handle()));
      if (stillMinimized ? *stillMinimized
                         : event != SDL_WINDOWEVENT_RESTORED && event != SDL_WINDOWEVENT_MAXIMIZED)
        break;
      minimized_ = false;
      for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i]->OnRestore) events_[i]->OnRestore(events_[i]);
      break;
    }
    default:
      break;
  }
}

void TApplication::FormDestroyed(TForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}
