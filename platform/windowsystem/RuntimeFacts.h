// Inside the platform layer only: what the runtime and the program's half tell each other of an
// SDL window, as plain data. Both binaries call the one SDL library, so the program's half keeps
// this in the window's data (SDL_SetWindowData under kRuntimeFactsKey) from the window's making to
// the program's end. The runtime writes what it saw (a wait that ran out, a commit, a frame
// callback); the program's half decides what that means (minimized, lost) in its own event
// handling. Facts that need an answer at once (the runtime's frames leave the window, the
// connection is lost) the runtime also pushes as an SDL event of `eventType`, which the program's
// half's event watch runs as it is pushed. A runtime used without the program's half (its tests)
// finds no facts and tells nothing.
#pragma once

#include <cstdint>

#include <SDL.h>

namespace windowsystem {

inline constexpr const char* kRuntimeFactsKey = "project1.runtime.facts";

// SDL_UserEvent::code of an event of RuntimeFacts::eventType; data1 is the SDL_Window.
enum RuntimeEvent : std::int32_t {
  // The runtime's swap chain for the window goes, and the frame it showed there with it: told
  // before its buffers go.
  kFramesGone = 1,
  // The runtime found the connection to the display broken.
  kDisplayLost = 2,
};

struct RuntimeFacts {
  // --- told by the program's half ---
  // The SDL event type (SDL_RegisterEvents) the runtime pushes its RuntimeEvents as; 0: none.
  std::uint32_t eventType = 0;
  // Counts the commits of the program's half's own into the window's surface (Wayland), after
  // which the surface holds something other than the runtime's last frame.
  std::uint32_t ownCommits = 0;

  // --- told by the runtime ---
  // Counts the times a wait of the runtime on the display ran out of time while frames went to
  // this window: from each, the display shows none of them until it answers again, and the
  // runtime leaves them out meanwhile.
  std::uint32_t unanswered = 0;
  // Wayland: counts the runtime's commits of frames into the window's surface.
  std::uint32_t commits = 0;
  // Wayland: counts the frame callbacks that came for those commits.
  std::uint32_t callbacks = 0;
  // Wayland: SDL_GetTicks64() at the oldest commit still waiting for its frame callback; 0 while
  // none waits.
  std::uint64_t awaitedSince = 0;
  // Wayland: SDL_GetTicks64() at the last frame presented to the window.
  std::uint64_t presented = 0;
};

inline RuntimeFacts* RuntimeFactsOf(SDL_Window* window) {
  return window ? static_cast<RuntimeFacts*>(SDL_GetWindowData(window, kRuntimeFactsKey)) : nullptr;
}

// Pushes `what` of `window` for the program's half, where it asked for such events.
inline void Tell(SDL_Window* window, RuntimeEvent what) {
  const RuntimeFacts* facts = RuntimeFactsOf(window);
  if (!facts || facts->eventType == 0 || SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event event{};
  event.type = facts->eventType;
  event.user.timestamp = SDL_GetTicks();
  event.user.windowID = SDL_GetWindowID(window);
  event.user.code = what;
  event.user.data1 = window;
  SDL_PushEvent(&event);
}

}  // namespace windowsystem
