// The window system under SDL's video driver: what the framework, the Win32 calls and the
// Direct3D 8 runtime need of it beyond SDL's own calls. The backend is chosen from SDL's video
// driver, after SDL's video subsystem has started: the program's half once, the first time it is
// asked for, and the runtime's for each caller that opens one:
//  - x11 (platform/x11/): every Xlib and xcb call of the program and of the runtime;
//  - wayland (platform/wayland/);
//  - a plain one for every other driver (SDL's dummy driver in the tests), which answers
//    "cannot tell" where it cannot and shows frames through SDL's window framebuffer
//    (platform/windowsystem/program/ and runtime/, beside the choice of backend).
// vcl, win32 and d3d8 call only this; none of them includes a window system's headers.
//
// The interface has two halves because the program and the runtime library are two binaries,
// each with a copy of the backends it uses: the program's half (`ProgramHalf`: windows, boxes, a
// lost display) and the runtime's (`RuntimeHalf`: the screen's depth, and presenting frames).
// Each backend keeps them apart too: its program/ folder goes into the program, its runtime/
// folder into D3d8.dll.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "../pixels/PixelFormat.h"
#include "../pixels/Rect.h"

struct SDL_Window;

namespace windowsystem {

using pixels::PixelFormat;
using pixels::Pixels;

// --- the program's half ----------------------------------------------------------------------

// How a message box ended.
struct BoxResult {
  bool shown = false;  // false: no box could be shown (no fonts, no dialog program)
  int signal = 0;      // SIGTERM or SIGINT when one ended the box, else 0
};

class ProgramHalf {
 public:
  virtual ~ProgramHalf() = default;

  // Gives the window a background of `rgb` (0x00BBGGRR), which the window system paints
  // wherever the window comes into view holding nothing: where nobody has drawn since it was
  // mapped or grew. What was drawn stays where the window is covered, where the window system
  // can keep it.
  virtual void SetBackground(SDL_Window* window, std::uint32_t rgb) = 0;

  // Shows the hidden window with its outer frame centred on the screen, and returns once it is
  // mapped.
  virtual void ShowCentred(SDL_Window* window) = 0;

  // Whether the window is minimized right now; nothing when the window system cannot tell.
  virtual std::optional<bool> Minimized(SDL_Window* window) = 0;

  // Reads what the runtime has told of `window` (RuntimeFacts.h) since the last call, and
  // reports what it means as SDL window events: a display that stopped answering shows nothing of
  // the window, which counts as minimized until the display answers again. Returns the
  // milliseconds after which to call again though no event has come, or -1 when nothing needs it.
  virtual int ReadRuntimeFacts(SDL_Window* window) {
    static_cast<void>(window);
    return -1;
  }

  // Whether the display answers now, within the time any wait on it has. Where it does not,
  // nothing may wait on it any more: SDL's closing of windows and of its video subsystem is left
  // out, and the server cleans up after the program once it has gone.
  virtual bool Answers(SDL_Window* window) {
    static_cast<void>(window);
    return !DisplayLost();
  }

  // From now on, a lost connection to the display prints one line naming the display on
  // standard error, calls `beforeEnd`, and ends the process with status 1.
  virtual void EndOnLostDisplay(void (*beforeEnd)()) = 0;
  // Whether the display has been lost; nothing may touch it any more once it has.
  virtual bool DisplayLost() const = 0;

  // A modal box owned by `owner` (may be null) with `caption`, `text` and an OK button, shown
  // until the user dismisses it or SIGTERM or SIGINT arrives. Returns without a box where none
  // can be shown, and otherwise once the box has gone, with whatever the window system sent
  // SDL's windows meanwhile left for SDL to read: the caller (MessageBoxA) drops the owner's
  // input of that time from SDL's queue, for every backend alike.
  virtual BoxResult ShowMessageBox(SDL_Window* owner, const char* caption, const char* text) = 0;
};

// The backend for SDL's current video driver.
ProgramHalf& CurrentProgramHalf();

// --- the runtime's half ----------------------------------------------------------------------

// An image of a swap chain, for the device to draw a frame into.
struct SwapImage {
  Pixels pixels;  // none: there is no image for this frame
  // Tells the images of one swap chain apart, and changes whenever an image is made anew or
  // something other than the device's drawing writes into it: while an image keeps its id, it
  // holds what the device last drew into it. Never 0 for an image.
  std::uint64_t id = 0;
};

// Shows frames in the window it was made for, one after another.
//
// Each frame is either drawn straight into an image the swap chain offers for it (Acquire),
// which Present then shows as it was drawn, or into the device's own back buffer, which Present
// copies: stretched where the window's drawing area has another size, converted where the
// window's pixels have another format.
//
// Present is told the frame's shape (pixels::FrameShape): its background and the box outside
// which it is that background. The swap chain sends the window only what may differ from the
// frame it last sent there (pixels::Changed), and the whole frame where it knows nothing of what
// the window holds: its first frame, and after an expose, a resize or a restore. Every image it
// sends holds the whole frame exactly.
class SwapChain {
 public:
  virtual ~SwapChain() = default;

  // The image to draw the coming frame into: the size given to RuntimeHalf::CreateSwapChain, in
  // any PixelFormat (the device draws in each), holding whatever it held when it was last drawn
  // into while it keeps its id. Waits until the window system has finished reading it. No pixels
  // when there is none for this frame: the swap chain offers none, or the window's drawing area
  // has another size just now; the device then draws into a back buffer of its own. Reads the
  // drawing area's size for the frame, which its Present keeps to. Called again before Present,
  // gives the same image.
  virtual SwapImage Acquire() { return {}; }

  // Whether an image with this id is still one of the swap chain's, so that what the device
  // keeps about it is worth keeping.
  virtual bool Holds(std::uint64_t id) const {
    static_cast<void>(id);
    return false;
  }

  // Shows the frame, shaped `shape`, over the whole drawing area: the image Acquire gave, as
  // drawn, when `own` is null; else `own`, pixels of the device's own that stay the device's,
  // copied (stretched where the sizes differ, converted where the formats differ). The drawing
  // area's size is the one Acquire read, or, when nothing was acquired this frame, the one it has
  // now. What the frame shown last holds stays as it is, for the device to read, until the next
  // Acquire or Present. False when the display or the window's framebuffer has gone.
  virtual bool Present(const Pixels* own, const pixels::FrameShape& shape) = 0;

  // True where frames are queued to the display without waiting for each one.
  virtual bool Queued() const = 0;
};

class RuntimeHalf {
 public:
  virtual ~RuntimeHalf() = default;

  // The depth in bits of the screen SDL's windows go to, where SDL cannot describe its pixels;
  // 0 when this window system cannot tell.
  virtual int Depth() = 0;

  // The fastest path this window system has for frames of width x height in `window`. Throws
  // std::bad_alloc.
  virtual std::unique_ptr<SwapChain> CreateSwapChain(SDL_Window* window, int width, int height) = 0;
};

// The backend for SDL's current video driver, one per caller (a Direct3D object).
std::unique_ptr<RuntimeHalf> OpenRuntimeHalf();

// Frames into `window` through SDL's window framebuffer, which waits for the display at every
// frame: the path for video drivers without one of our own. `native` is false where SDL has no
// framebuffer of its own for the window and backs the surface with one of its renderers. Throws
// std::bad_alloc.
std::unique_ptr<SwapChain> CreateSdlSwapChain(SDL_Window* window, bool native);

// True when the environment variable D3D8_PRESENT is "sdl": SDL's path everywhere, for tests and
// measurements.
bool SdlPresentationForced();

}  // namespace windowsystem
