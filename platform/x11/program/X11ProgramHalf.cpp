// The program's backend on X11, through SDL's own Xlib connection and the windows SDL made.
//
// Provides: a form's background pixel, painted by the server, and its pixels kept by the server
// while it is mapped (backing store, where the server offers it); the outer frame centred on the
// screen (Placement.h); whether the window manager keeps a window minimized (WM_STATE or
// _NET_WM_STATE_HIDDEN), or a display that stopped answering the runtime keeps it so
// (DisplayWatch.h); the end of the program on a lost connection (one line, status 1);
// message boxes of its own (MessageBox.cpp), in the middle of the screen or of their shown owner.
// Leaves out: more than one screen (the window's own screen is the one centred on), and a box
// without an owner (SDL hands out its connection only with a window).
#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "../../pixels/PixelFormat.h"
#include "../../pixels/Ramps.h"
#include "../../windowsystem/Backends.h"
#include "../../windowsystem/program/LostDisplay.h"
#include "../XWindow.h"
#include "DisplayWatch.h"
#include "MessageBox.h"
#include "Placement.h"
#include "Properties.h"

namespace x11 {
namespace {

// Xlib calls this once it has found a connection broken, and calls exit() itself if this
// returns. exit() would run the atexit handlers and static destructors, which close windows and
// the display on the dead connection and so come back here. So this never returns.
[[noreturn]] int OnLostConnection(Display* connection) {
  const char* name = std::getenv("DISPLAY");
  if ((!name || !*name) && connection) name = DisplayString(connection);
  windowsystem::EndForLostDisplay(name);
}

// Whether one of `items` is `wanted` (only the first with `firstOnly`).
bool HasItem(const std::optional<std::vector<long>>& items, long wanted, bool firstOnly) {
  if (!items) return false;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if ((*items)[i] == wanted) return true;
    if (firstOnly) break;
  }
  return false;
}

// Loads the colour map of a direct-colour window with the exact ramps (Ramps.h).
void StoreExactRamps(Display* display, const XWindowAttributes& attributes) {
  static_assert(DoRed == 1 && DoGreen == 2 && DoBlue == 4, "the flags ExactRamps sets");
  const Visual* visual = attributes.visual;
  std::vector<XColor> cells = pixels::ExactRamps<XColor>(
      static_cast<std::uint32_t>(visual->red_mask), static_cast<std::uint32_t>(visual->green_mask),
      static_cast<std::uint32_t>(visual->blue_mask), visual->bits_per_rgb);
  XStoreColors(display, attributes.colormap, cells.data(), static_cast<int>(cells.size()));
}

class X11ProgramHalf final : public windowsystem::ProgramHalf {
 public:
  void SetBackground(SDL_Window* window, std::uint32_t rgb) override;
  void ShowCentred(SDL_Window* window) override;
  std::optional<bool> Minimized(SDL_Window* window) override;
  void EndOnLostDisplay(void (*beforeEnd)()) override {
    windowsystem::EndOnLostDisplay(beforeEnd);
    XSetIOErrorHandler(OnLostConnection);
  }
  bool DisplayLost() const override { return windowsystem::DisplayWasLost(); }
  int ReadRuntimeFacts(SDL_Window* window) override {
    const auto x = XWindowOf(window);
    return x && !DisplayLost() ? watch_.Read(window, x->display, x->window) : -1;
  }
  bool Answers(SDL_Window* window) override {
    if (DisplayLost()) return false;
    const auto x = XWindowOf(window);
    return !x || watch_.Answers(window, x->display);
  }
  windowsystem::BoxResult ShowMessageBox(SDL_Window* owner, const char* caption,
                                         const char* text) override;

 private:
  // The atoms that say whether a window is minimized, made once: a restore then waits for one
  // round trip, not one for each name and each property.
  bool HaveStateAtoms(Display* display);

  DisplayWatch watch_;
  Atom wmState_ = None, netWmState_ = None, hidden_ = None;
};

// SDL creates its windows with no background, so the X server leaves whatever was on the
// screen in a part of the window that comes into view (a closed message box, a window that
// passed over it) until the program draws there again. With a background pixel the server
// paints those parts itself, when they come into view and at no other time: frames presented
// into the window are never cleared between, so the colour shows only where nobody has drawn
// since.
//
// With backing store (at every depth but 30 bits) the server keeps what was drawn while the
// window is mapped, also where it
// is covered or hidden by its frame (a window manager that animates a restore shows only the
// frame at first), and shows it again there: the background is painted only where the window
// holds nothing, when it is mapped anew (the server keeps no pixels of an unmapped window) or
// grows.
void X11ProgramHalf::SetBackground(SDL_Window* window, std::uint32_t rgb) {
  const auto x = XWindowOf(window);
  if (!x) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x->display, x->window, &attributes)) return;
  // 0x00BBGGRR to 0x00RRGGBB.
  const std::uint32_t colour = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  unsigned long pixel = 0;
  const Visual* visual = attributes.visual;
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    // SDL may take a direct-colour visual (it does on Xvfb), with a colour map of its own whose
    // every cell it owns and fills with straight ramps, so no cell can be allocated there: the
    // pixel is the colour's channels put into the visual's masks by the frames' rule
    // (PixelFormat.h), as on a true-colour visual.
    const pixels::ChannelLayout layout{
        pixels::ChannelOfMask(static_cast<std::uint32_t>(visual->red_mask)),
        pixels::ChannelOfMask(static_cast<std::uint32_t>(visual->green_mask)),
        pixels::ChannelOfMask(static_cast<std::uint32_t>(visual->blue_mask))};
    pixel = pixels::Encode(layout, colour);
    // SDL's own ramps are not exact at every depth (at 16 bits blue 0 shows as 8); the exact
    // ones make the pixel show the colour it encodes, as the runtime's frames do.
    if (visual->c_class == DirectColor) {
      StoreExactRamps(x->display, attributes);
      // A channel narrower than any pixel format frames come in (5 bits: an 8-bit screen, 3-3-2)
      // keeps the colour too far off (the form's grey shows light blue), and no frame is ever
      // shown in such a window: the pixel's own cells get the colour itself.
      if (std::min({layout.red.bits, layout.green.bits, layout.blue.bits}) < 5) {
        XColor exact = ColourOf(colour);
        exact.pixel = pixel;
        XStoreColor(x->display, attributes.colormap, &exact);
      }
    }
  } else {
    XColor color = ColourOf(colour);
    if (!XAllocColor(x->display, attributes.colormap, &color)) return;  // the nearest it has
    pixel = color.pixel;
  }
  XSetWindowAttributes kept{};
  kept.background_pixel = pixel;
  // At 30 bits the server's copies out of the pixels it keeps cost it several times a frame's
  // own work (docs/benchmark.md): the window keeps none there.
  kept.backing_store = attributes.depth > 24 && attributes.depth != 32 ? NotUseful : WhenMapped;
  XChangeWindowAttributes(x->display, x->window, CWBackPixel | CWBackingStore, &kept);
  XClearWindow(x->display, x->window);
  XFlush(x->display);
}

void X11ProgramHalf::ShowCentred(SDL_Window* window) {
  if (const auto x = XWindowOf(window)) {
    HaveStateAtoms(x->display);  // before the window can be minimized
    x11::ShowCentred(x->display, x->window, window);
  } else
    SDL_ShowWindow(window);
}

std::optional<bool> X11ProgramHalf::Minimized(SDL_Window* window) {
  if (windowsystem::DisplayWasLost()) return std::nullopt;
  const auto x = XWindowOf(window);
  if (!x) return std::nullopt;
  if (watch_.Paused(window)) return true;
  // A display that does not answer in time keeps the window minimized, as a pause that ends
  // when it answers again.
  bool answered = HaveStateAtoms(x->display);
  if (answered) {
    // Both asked for at once. ICCCM: WM_STATE's first item is the state, IconicState while
    // iconified.
    PropertyRead state(x->display, x->window, wmState_, AnyPropertyType);
    PropertyRead netState(x->display, x->window, netWmState_, XA_ATOM);
    if (HasItem(state.Await(answered), IconicState, true)) return true;
    if (answered && HasItem(netState.Await(answered), static_cast<long>(hidden_), false))
      return true;
  }
  if (answered) return false;
  watch_.Unanswered(window);
  return true;
}

bool X11ProgramHalf::HaveStateAtoms(Display* display) {
  if (hidden_ != None) return true;
  static constexpr const char* kNames[] = {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"};
  Atom atoms[std::size(kNames)] = {};
  if (!MakeAtoms(display, kNames, atoms, std::size(kNames))) return false;
  wmState_ = atoms[0];
  netWmState_ = atoms[1];
  hidden_ = atoms[2];
  return true;
}

windowsystem::BoxResult X11ProgramHalf::ShowMessageBox(SDL_Window* owner, const char* caption,
                                                       const char* text) {
  if (windowsystem::DisplayWasLost()) return {};
  const auto x = XWindowOf(owner);
  if (!x) return {};
  return x11::ShowMessageBox(x->display, x->window, caption, text);
}

}  // namespace

std::unique_ptr<windowsystem::ProgramHalf> CreateProgramHalf() {
  return std::make_unique<X11ProgramHalf>();
}

}  // namespace x11
