// The program's backend on Wayland, on SDL's wl_display and the surfaces of SDL's windows.
//
// Provides:
//  - the form's colour over the whole drawing area wherever the runtime is not drawing, in a
//    wl_shm buffer of that colour: a surface with no buffer is never shown, so a window without
//    it would not appear before the first frame, nor after a failed set-up; committed again
//    whenever libdecor draws the window's title bar (weston), which shows only from the window's
//    next commit;
//  - the minimized state as the frame callbacks tell it: where the runtime's facts
//    (RuntimeFacts.h) show the compositor no longer answering the commits of a window it had
//    been answering, while frames keep coming, for kHiddenAfter, or holding every buffer past
//    the runtime's wait, the window counts as minimized until the compositor next shows it,
//    which a frame callback of this half's own tells; both reach the framework as SDL's minimize
//    and restore events;
//  - the end of the program on a lost compositor (one line naming WAYLAND_DISPLAY, status 1),
//    while it draws (the runtime tells of it) and while a box is up;
//  - message boxes from a dialog program, zenity, which the program starts as its child and waits
//    for; SIGTERM or SIGINT end it by its pid. Where zenity is not installed, no box is shown and
//    the report goes to standard error.
// Leaves out: placement (the compositor places windows), and a minimize the frame callbacks do
// not show (no frames drawn, or SDL's own path).
//
// SDL reads the connection and dispatches its default queue in its event pump. Everything made
// here belongs to that queue: SDL's pump runs this half's answers to its callbacks (a round trip
// after a change of size or focus, a frame callback while minimized) and drops the events of the
// rest, which have no listener (the colour's buffer is never written again, so its release needs
// no answer). Only wl_shm is bound through a queue of this half's own, for the one round trip
// that finds it.
#include <poll.h>
#include <sys/mman.h>
#include <wayland-client.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../windowsystem/Backends.h"
#include "../../windowsystem/RuntimeFacts.h"
#include "../../windowsystem/program/LostDisplay.h"
#include "../../windowsystem/program/Modal.h"
#include "../Shm.h"

namespace wayland {
namespace {

// How long the compositor may leave the commits of a window it had been answering unanswered,
// while frames keep coming, before the window counts as not shown.
constexpr std::uint64_t kHiddenAfterMs = 250;

// Ends the program on a lost connection, where it asked to be. Never returns, so that nothing
// touches the connection again on the way out.
void EndOnLostConnection() {
  if (!windowsystem::EndsOnLostDisplay()) return;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  windowsystem::EndForLostDisplay(name && *name ? name : "wayland-0");
}

// Whether `display`'s connection is gone: libwayland has found it broken, or the compositor has
// closed its end (a hang-up, seen without reading what waits there for SDL).
bool Gone(wl_display* display) {
  if (!display) return false;
  if (wl_display_get_error(display) != 0) return true;
  pollfd connection{wl_display_get_fd(display), 0, 0};
  return poll(&connection, 1, 0) > 0 && (connection.revents & (POLLHUP | POLLERR | POLLNVAL));
}

struct Surface {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
};

Surface SurfaceOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND)
    return {};
  return {info.info.wl.display, info.info.wl.surface};
}

// wl_shm on `display`, on its default queue; null where the compositor offers none.
wl_shm* ShmOnDefaultQueue(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  if (!queue) return nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  BindShm(display, queue, registry, shm);
  if (shm) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(shm), nullptr);
  if (registry) wl_registry_destroy(registry);
  wl_event_queue_destroy(queue);
  return shm;
}

// A wl_buffer of width × height pixels of `pixel` (XRGB8888); null where no memory can be had.
wl_buffer* MakeColourBuffer(wl_shm* shm, int width, int height, std::uint32_t pixel) {
  const ShmBuffer made = MakeShmBuffer(shm, width, height, "project1-background");
  if (!made.buffer) return nullptr;
  std::fill_n(made.pixels, made.bytes / 4, pixel);
  munmap(made.pixels, made.bytes);
  return made.buffer;
}

// A form's window: its colour, the buffer that shows it, and the facts it shares with the
// runtime.
struct FormWindow {
  std::uint32_t id = 0;         // SDL's window id, which no later window takes
  wl_callback* sync = nullptr;  // a round trip after a change, while one is on its way
  std::uint32_t pixel = 0;      // the colour as XRGB8888
  wl_buffer* colour = nullptr;
  int width = 0, height = 0;     // the colour buffer's
  bool mapped = false;           // shown since the last hide
  bool minimized = false;        // the compositor does not show it
  wl_callback* shown = nullptr;  // answered when the compositor shows it again
  windowsystem::RuntimeFacts facts;
  std::uint32_t unansweredSeen = 0;  // facts.unanswered when last read
  // facts.commits when the runtime's last frame left the surface (a hide, or its swap chain
  // gone): while they are the same, the surface shows no frame of the runtime's.
  std::uint32_t framesGoneAt = 0;
  std::uint32_t callbacksAtShow = 0;  // facts.callbacks when the window was last shown

  bool RuntimeShows() const { return facts.commits != framesGoneAt; }
};

class WaylandProgramHalf final : public windowsystem::PlainProgramHalf {
 public:
  WaylandProgramHalf() { SDL_AddEventWatch(&WaylandProgramHalf::Watch, this); }

  void SetBackground(SDL_Window* window, std::uint32_t rgb) override;
  std::optional<bool> Minimized(SDL_Window* window) override {
    const FormWindow* form = Find(window);
    return form ? std::optional<bool>(form->minimized) : std::nullopt;
  }
  int ReadRuntimeFacts(SDL_Window* window) override;
  bool Answers(SDL_Window* window) override;
  void EndOnLostDisplay(void (*beforeEnd)()) override { windowsystem::EndOnLostDisplay(beforeEnd); }
  bool DisplayLost() const override { return windowsystem::DisplayWasLost(); }
  windowsystem::BoxResult ShowMessageBox(SDL_Window* owner, const char* caption,
                                         const char* text) override;

  // Attaches the form's colour over the whole drawing area of a shown window.
  void ShowColour(FormWindow& form);

 private:
  static int Watch(void* self, SDL_Event* event);
  // What the runtime has told as it happened.
  void Told(const SDL_UserEvent& told);
  static void Hidden(SDL_Window* window);
  // Ends the program when the connection is gone and the program asked for that.
  void EndIfLost() {
    if (windowsystem::EndsOnLostDisplay() && Gone(display_)) EndOnLostConnection();
  }
  FormWindow* Find(SDL_Window* window);

  wl_display* display_ = nullptr;  // SDL's, known from the first window
  wl_shm* shm_ = nullptr;
  std::uint32_t toldType_ = 0;  // the SDL event type the runtime tells with
  // Every form's window, for the life of the program.
  std::vector<std::unique_ptr<FormWindow>> windows_;
};

WaylandProgramHalf* theHalf = nullptr;

void Synced(void* data, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  auto& form = *static_cast<FormWindow*>(data);
  form.sync = nullptr;
  if (theHalf && !form.RuntimeShows()) theHalf->ShowColour(form);
}
constexpr wl_callback_listener kSyncedListener = {Synced};

// A window event for the form's window, as SDL reports those of the window system.
void Report(const FormWindow& form, std::uint8_t what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.timestamp = SDL_GetTicks();
  event.window.windowID = form.id;
  event.window.event = what;
  SDL_PushEvent(&event);
}

// The compositor shows the window again: the restore.
void ShownAgain(void* data, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  auto& form = *static_cast<FormWindow*>(data);
  form.shown = nullptr;
  if (!std::exchange(form.minimized, false)) return;
  Report(form, SDL_WINDOWEVENT_RESTORED);
}
constexpr wl_callback_listener kShownAgainListener = {ShownAgain};

void WaylandProgramHalf::SetBackground(SDL_Window* window, std::uint32_t rgb) {
  const Surface surface = SurfaceOf(window);
  if (!surface.display || Find(window)) return;
  if (!display_) {
    display_ = surface.display;
    shm_ = ShmOnDefaultQueue(display_);
    const Uint32 type = SDL_RegisterEvents(1);
    toldType_ = type != static_cast<Uint32>(-1) ? type : 0;
  }
  auto form = std::make_unique<FormWindow>();
  form->id = SDL_GetWindowID(window);
  // 0x00BBGGRR to XRGB8888.
  form->pixel = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  form->facts.eventType = toldType_;
  SDL_SetWindowData(window, windowsystem::kRuntimeFactsKey, &form->facts);
  windows_.push_back(std::move(form));
}

FormWindow* WaylandProgramHalf::Find(SDL_Window* window) {
  const std::uint32_t id = window ? SDL_GetWindowID(window) : 0;
  for (const auto& form : windows_)
    if (id != 0 && form->id == id) return form.get();
  return nullptr;
}

void WaylandProgramHalf::ShowColour(FormWindow& form) {
  if (windowsystem::DisplayWasLost() || !shm_ || !form.mapped) return;
  SDL_Window* window = SDL_GetWindowFromID(form.id);
  const Surface surface = SurfaceOf(window);
  if (!surface.surface) return;
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(window, &width, &height);
  wl_buffer* replaced = nullptr;
  if (!form.colour || width != form.width || height != form.height) {
    wl_buffer* buffer = MakeColourBuffer(shm_, width, height, form.pixel);
    if (!buffer) return;
    replaced = std::exchange(form.colour, buffer);
    form.width = width;
    form.height = height;
  }
  wl_surface_attach(surface.surface, form.colour, 0, 0);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface.surface)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
    wl_surface_damage_buffer(surface.surface, 0, 0, width, height);
  else
    wl_surface_damage(surface.surface, 0, 0, INT32_MAX, INT32_MAX);
  wl_surface_commit(surface.surface);
  ++form.facts.ownCommits;
  // The buffer of the earlier size may go before its release: its memory is never written.
  if (replaced) wl_buffer_destroy(replaced);
  wl_display_flush(surface.display);
}

void WaylandProgramHalf::Told(const SDL_UserEvent& told) {
  if (told.code == windowsystem::kDisplayLost) {
    EndOnLostConnection();
    return;
  }
  FormWindow* form = Find(SDL_GetWindowFromID(told.windowID));
  if (!form || told.code != windowsystem::kFramesGone) return;
  // The runtime's swap chain goes, its buffers still there: the form's colour replaces its frame.
  form->framesGoneAt = form->facts.commits;
  ShowColour(*form);
}

int WaylandProgramHalf::ReadRuntimeFacts(SDL_Window* window) {
  FormWindow* form = Find(window);
  if (!form || form->minimized) return -1;
  const windowsystem::RuntimeFacts& facts = form->facts;
  // A compositor that released no buffer in time no longer shows the window.
  if (facts.unanswered != std::exchange(form->unansweredSeen, facts.unanswered)) {
    Hidden(window);
    return -1;
  }
  // A compositor that had been answering the window's commits, and has answered none for
  // kHiddenAfterMs while frames kept coming, no longer shows it.
  if (!form->mapped || facts.callbacks == form->callbacksAtShow || facts.awaitedSince == 0 ||
      facts.presented <= facts.awaitedSince)
    return -1;
  const std::uint64_t waited = SDL_GetTicks64() - facts.awaitedSince;
  if (waited < kHiddenAfterMs) return static_cast<int>(kHiddenAfterMs - waited);
  Hidden(window);
  return -1;
}

// The compositor has stopped asking for the window's frames: the window counts as minimized until
// it shows the window again, which a frame callback of this half's own tells. It is asked for
// with a commit of nothing else (the runtime has committed everything it attached), which the
// compositor answers when it next shows the surface.
void WaylandProgramHalf::Hidden(SDL_Window* window) {
  FormWindow* form = theHalf ? theHalf->Find(window) : nullptr;
  if (!form || form->minimized || windowsystem::DisplayWasLost()) return;
  const Surface surface = SurfaceOf(window);
  if (!surface.surface) return;
  if (!form->shown && (form->shown = wl_surface_frame(surface.surface)))
    wl_callback_add_listener(form->shown, &kShownAgainListener, form);
  wl_surface_commit(surface.surface);
  wl_display_flush(surface.display);
  form->minimized = true;
  Report(*form, SDL_WINDOWEVENT_MINIMIZED);
}

// Runs inside SDL's event pump, and inside any SDL call that reports an event, as each event is
// queued.
int WaylandProgramHalf::Watch(void* self, SDL_Event* event) {
  auto& half = *static_cast<WaylandProgramHalf*>(self);
  if (half.toldType_ != 0 && event->type == half.toldType_) {
    half.Told(event->user);
    return 0;
  }
  if (event->type == SDL_QUIT) {
    // SDL reports a connection it finds broken as a quit.
    half.EndIfLost();
    return 0;
  }
  if (event->type != SDL_WINDOWEVENT) return 0;
  FormWindow* form = half.Find(SDL_GetWindowFromID(event->window.windowID));
  if (!form) return 0;
  switch (event->window.event) {
    case SDL_WINDOWEVENT_SHOWN:
      // SDL reports it once the compositor has configured the new window: from then on a buffer
      // may be attached. Until the runtime's first frame, the colour.
      form->mapped = true;
      form->callbacksAtShow = form->facts.callbacks;
      if (!form->RuntimeShows()) half.ShowColour(*form);
      break;
    case SDL_WINDOWEVENT_HIDDEN:
      // A hidden window's surface has nothing attached; the next show starts anew.
      form->mapped = false;
      form->framesGoneAt = form->facts.commits;
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
    case SDL_WINDOWEVENT_EXPOSED:
      // The window's next commit applies what came with these. A new size: some compositors
      // (sway) take it only from a commit after SDL has answered the configure. And where the
      // compositor draws no title bar (weston), the decorations libdecor draws on synchronized
      // subsurfaces: their buffers, and the input region that keeps clicks into the drawing area,
      // and the keyboard with them, on the window's surface. libdecor draws when it reports
      // EXPOSED, and within a configure after SDL has reported its size or focus: the colour is
      // committed now and again once a round trip has passed.
      if (form->RuntimeShows()) break;
      half.ShowColour(*form);
      if (!form->sync && half.display_ && (form->sync = wl_display_sync(half.display_)))
        wl_callback_add_listener(form->sync, &kSyncedListener, form);
      break;
    default:
      break;
  }
  return 0;
}

bool WaylandProgramHalf::Answers(SDL_Window*) {
  if (windowsystem::DisplayWasLost()) return false;
  if (!display_) return true;
  // On a queue of its own, so that nothing of SDL's is dispatched here.
  wl_event_queue* queue = wl_display_create_queue(display_);
  if (!queue) return false;
  const bool answered = RoundTripWithin(display_, queue, std::chrono::milliseconds(250));
  wl_event_queue_destroy(queue);
  return answered;
}

windowsystem::BoxResult WaylandProgramHalf::ShowMessageBox(SDL_Window*, const char* caption,
                                                           const char* text) {
  EndIfLost();
  windowsystem::SignalCatcher signals;
  // An information box with the caption as its title, the text as it is (no markup), one OK
  // button, and no icon (an empty name leaves the icon's place blank). The owner cannot be named
  // to a dialog program: the compositor places the box. A compositor that goes away ends the
  // box as well (the dialog program, a client of the same compositor, may not notice).
  const auto result = windowsystem::RunDialogProgram(
      {"zenity", "--info", "--no-markup", "--title=" + std::string(caption),
       "--text=" + std::string(text), "--ok-label=OK", "--icon-name="},
      signals, display_ ? wl_display_get_fd(display_) : -1);
  EndIfLost();
  return result;
}

}  // namespace

std::unique_ptr<windowsystem::ProgramHalf> CreateProgramHalf() {
  auto half = std::make_unique<WaylandProgramHalf>();
  theHalf = half.get();
  return half;
}

}  // namespace wayland
