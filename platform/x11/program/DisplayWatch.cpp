#include "DisplayWatch.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>

namespace x11 {
namespace {

// As long as a wait of the runtime's (x11::kAnswerWithinMs).
constexpr int kAnswerWithinMs = 250;

void Report(SDL_Window* window, std::uint8_t what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.timestamp = SDL_GetTicks();
  event.window.windowID = SDL_GetWindowID(window);
  event.window.event = what;
  SDL_PushEvent(&event);
}

}  // namespace

DisplayWatch::Watched* DisplayWatch::Find(SDL_Window* window) const {
  const std::uint32_t id = window ? SDL_GetWindowID(window) : 0;
  for (const auto& each : watched_)
    if (each->id == id) return each.get();
  return nullptr;
}

unsigned long DisplayWatch::SendMarker(Display* display, Window xwindow) {
  const unsigned long marker = NextRequest(display);
  // A property of the window's own: SDL asks for its changes, so the server answers with an event.
  const unsigned char zero[4] = {};
  XChangeProperty(display, xwindow, markerAtom_, XA_CARDINAL, 32, PropModeReplace, zero, 1);
  XFlush(display);
  return marker;
}

bool DisplayWatch::AnsweredSince(Display* display, unsigned long marker) {
  XEventsQueued(display, QueuedAfterReading);
  return XLastKnownRequestProcessed(display) >= marker;
}

int DisplayWatch::Read(SDL_Window* window, Display* display, Window xwindow) {
  Watched* watched = Find(window);
  if (!watched) {
    // Made while the server answers, before the runtime's first frame.
    if (markerAtom_ == None) markerAtom_ = XInternAtom(display, "_PROJECT1_ANSWER", False);
    watched_.push_back(std::make_unique<Watched>());
    watched = watched_.back().get();
    watched->id = SDL_GetWindowID(window);
    SDL_SetWindowData(window, windowsystem::kRuntimeFactsKey, &watched->facts);
  }
  if (!watched->paused && watched->facts.unanswered != watched->seen) {
    watched->seen = watched->facts.unanswered;
    watched->paused = true;
    watched->marker = SendMarker(display, xwindow);
    Report(window, SDL_WINDOWEVENT_MINIMIZED);
  }
  if (!watched->paused) return -1;
  if (!AnsweredSince(display, watched->marker)) return kAnswerWithinMs;
  watched->paused = false;
  // Facts told during the pause belong to it.
  watched->seen = watched->facts.unanswered;
  Report(window, SDL_WINDOWEVENT_RESTORED);
  return -1;
}

bool DisplayWatch::Paused(SDL_Window* window) const {
  const Watched* watched = Find(window);
  return watched && watched->paused;
}

void DisplayWatch::Unanswered(SDL_Window* window) {
  if (Watched* watched = Find(window)) ++watched->facts.unanswered;
}

bool DisplayWatch::Answers(SDL_Window* window, Display* display, Window xwindow) {
  if (const Watched* watched = Find(window)) {
    if (watched->paused) return AnsweredSince(display, watched->marker);
    // The runtime has just found the server silent (at its teardown, say).
    if (watched->facts.unanswered != watched->seen) return false;
  }
  if (markerAtom_ == None) return true;  // never read: the window was never shown
  const unsigned long marker = SendMarker(display, xwindow);
  const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
  while (!AnsweredSince(display, marker)) {
    const std::uint64_t now = SDL_GetTicks64();
    if (now >= deadline) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // A signal ends nothing here: the program is ending already.
    if (poll(&fd, 1, static_cast<int>(deadline - now)) == 0) return false;
  }
  return true;
}

}  // namespace x11
