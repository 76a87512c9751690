// Inside the platform layer only: what the program's half and the runtime's half share about the
// wl_surface of one SDL window on Wayland. Both binaries call the one SDL library, so the
// program's half keeps this in the window's data (SDL_SetWindowData under kSurfaceShareKey) from
// the window's making to the program's end, and the runtime finds it there; a runtime used
// without the program's half (its tests) finds none and shares nothing.
//
// The surface's contents are the runtime's from its first frame there until its swap chain goes,
// and the program's half's (the form's colour) at every other time: a Wayland surface with no
// buffer is never shown, so something must always be attached to a shown window.
#pragma once

struct SDL_Window;

namespace wayland {

inline constexpr const char* kSurfaceShareKey = "project1.wayland.surface";

struct SurfaceShare {
  // True from the runtime's first commit into the surface until its swap chain goes or the window
  // is hidden; while it is, the program's half leaves the surface's contents alone.
  bool drawn = false;
  // The program's half's: called by the runtime when its swap chain goes after drawing into the
  // surface, before its buffers go, so that the form's colour shows there instead.
  void (*released)(SDL_Window* window) = nullptr;
  // The program's half's: called by the runtime when it finds the connection broken. The
  // program's half ends the program there, with its report of the lost display, where the program
  // asked for that; when it returns, the runtime reports the loss itself.
  void (*lost)() = nullptr;
  // The program's half's: called by the runtime when the compositor, which had been sending frame
  // callbacks, has sent none for a while although a frame waits for one: it no longer shows the
  // window. The program's half counts the window as minimized until the compositor shows it again.
  void (*hidden)(SDL_Window* window) = nullptr;
};

}  // namespace wayland
