// The program's event queue around a modal box: what waits in it, and what goes from it once
// the box is gone.
#include "BoxInput.h"

#include <vector>

namespace win32 {

bool QuitRequested() {
  SDL_PumpEvents();  // turns a signal SDL has caught into its SDL_QUIT
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

int QueuedEvents() {
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

namespace {

bool IsInputFor(const SDL_Event& event, Uint32 owner) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return event.key.windowID == owner;
    case SDL_TEXTEDITING:
      return event.edit.windowID == owner;
    case SDL_TEXTINPUT:
      return event.text.windowID == owner;
    case SDL_MOUSEMOTION:
      return event.motion.windowID == owner;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return event.button.windowID == owner;
    case SDL_MOUSEWHEEL:
      return event.wheel.windowID == owner;
    case SDL_WINDOWEVENT:
      return event.window.windowID == owner && event.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_QUIT:
      // While the box was up, signals came to the box's catcher, not to SDL: a quit here is the
      // close of the owner, the last window.
      return true;
    default:
      return false;
  }
}

}  // namespace

void DiscardInputFor(SDL_Window* owner, int keep) {
  const Uint32 id = SDL_GetWindowID(owner);
  const int queued = QueuedEvents();
  if (id == 0 || queued <= keep) return;
  // Taken out whole and put back without what goes, so that the order stays.
  std::vector<SDL_Event> events(static_cast<std::size_t>(queued));
  const int got =
      SDL_PeepEvents(events.data(), queued, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  std::vector<SDL_Event> kept;
  for (int i = 0; i < got; ++i)
    if (i < keep || !IsInputFor(events[static_cast<std::size_t>(i)], id))
      kept.push_back(events[static_cast<std::size_t>(i)]);
  SDL_PeepEvents(kept.data(), static_cast<int>(kept.size()), SDL_ADDEVENT, 0, 0);
}

}  // namespace win32
