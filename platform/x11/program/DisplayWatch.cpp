/*
 * Turns the runtime's count of unanswered waits into SDL window events. Read compares each
 * window's facts.unanswered with the count it last saw; on a change it marks the window paused,
 * sends a marker request and pushes MINIMIZED, and a later Read that finds the marker processed
 * pushes RESTORED. The marker is a property change on the window, so its answer comes on SDL's own
 * connection. Only Read adds a window, so Unanswered and Answers find nothing before the first
 * Read.
 */
#include "DisplayWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>

#include "Properties.h"

namespace x11 {
namespace {

// Pushed onto SDL's queue, so the pause reaches the program as an ordinary window event.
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
  // The number the property change below will get: once the server has processed it, the change
  // has been answered.
  const unsigned long marker = NextRequest(display);
  // A property of the window's own: SDL asks for its changes, so the server answers with an event.
  const unsigned char zero[4] = {};
  XChangeProperty(display, xwindow, markerAtom_, XA_CARDINAL, 32, PropModeReplace, zero, 1);
  XFlush(display);
  return marker;
}

bool DisplayWatch::KnowsMarkerAtom(Display* display) {
  if (markerAtom_ != None) return true;
  xcb_connection_t* connection = XGetXCBConnection(display);
  if (!atomAsked_) {
    constexpr char kName[] = "_PROJECT1_ANSWER";
    // Sent without waiting; the sequence number is kept so that later calls can poll for the
    // reply.
    atomRequest_ = xcb_intern_atom(connection, 0, sizeof kName - 1, kName).sequence;
    atomAsked_ = true;
    xcb_flush(connection);
  }
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  // No reply yet: atomAsked_ stays set, so the next call polls the same request instead of asking
  // again.
  if (!xcb_poll_for_reply(connection, atomRequest_, &reply, &error)) return false;
  atomAsked_ = false;
  if (reply) markerAtom_ = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
  std::free(reply);
  std::free(error);
  return markerAtom_ != None;
}

unsigned long DisplayWatch::BeginPause(Display* display, Window xwindow) {
  // Without the atom, the atom's own reply ends the pause.
  return KnowsMarkerAtom(display) ? SendMarker(display, xwindow) : kByTheAtom;
}

bool DisplayWatch::AnsweredSince(Display* display, unsigned long marker) {
  if (marker == kByTheAtom) return KnowsMarkerAtom(display);
  // Reads whatever has arrived without blocking, which updates the last processed request number.
  XEventsQueued(display, QueuedAfterReading);
  return XLastKnownRequestProcessed(display) >= marker;
}

int DisplayWatch::Read(SDL_Window* window, Display* display, Window xwindow) {
  Watched* watched = Find(window);
  if (!watched) {
    // Asked for without waiting: the server may not answer just now.
    KnowsMarkerAtom(display);
    watched_.push_back(std::make_unique<Watched>());
    watched = watched_.back().get();
    watched->id = SDL_GetWindowID(window);
    SDL_SetWindowData(window, windowsystem::kRuntimeFactsKey, &watched->facts);
  }
  // A change in the count starts a pause, not its size: seen 2 and unanswered 3 begins one, after
  // which seen is 3.
  if (!watched->paused && watched->facts.unanswered != watched->seen) {
    watched->seen = watched->facts.unanswered;
    watched->paused = true;
    watched->marker = BeginPause(display, xwindow);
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

bool DisplayWatch::Answers(SDL_Window* window, Display* display) {
  if (const Watched* watched = Find(window)) {
    // While paused, the server counts as answering only once the marker has been processed.
    if (watched->paused) return AnsweredSince(display, watched->marker);
    // The runtime has just found the server silent (at its teardown, say).
    if (watched->facts.unanswered != watched->seen) return false;
  }
  return x11::Answers(display);
}

}  // namespace x11
