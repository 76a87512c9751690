// Inside the platform layer only: what the runtime tells the program's half of an SDL window, as
// plain data. Both binaries call the one SDL library, so the program's half keeps this in the
// window's data (SDL_SetWindowData under kRuntimeFactsKey) from the window's making to the
// program's end; the runtime writes facts into it and the program's half decides what they mean
// in its own event handling. A runtime used without the program's half (its tests) finds none
// and tells nothing.
#pragma once

#include <cstdint>

#include <SDL.h>

namespace windowsystem {

inline constexpr const char* kRuntimeFactsKey = "project1.runtime.facts";

struct RuntimeFacts {
  // Counts the times a wait of the runtime on the display ran out of time while frames went to
  // this window: from each, the display shows none of them until it answers again, and the
  // runtime leaves them out meanwhile.
  std::uint32_t unanswered = 0;
};

inline RuntimeFacts* RuntimeFactsOf(SDL_Window* window) {
  return window ? static_cast<RuntimeFacts*>(SDL_GetWindowData(window, kRuntimeFactsKey)) : nullptr;
}

}  // namespace windowsystem
