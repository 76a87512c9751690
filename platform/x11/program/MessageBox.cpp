// The program's message box on X11: its window, its drawing and its loop.
//
// What it is: a top-level dialog window, transient for its owner, of the dialog type, in the
// modal state, at a fixed size, with hints that leave the window manager only moving and closing
// it (no minimize, maximize or resize). It shows the caption as its title, the text wrapped to
// lines (BoxLayout.h), and an OK button. Return, keypad Enter, Space, Escape, a click on the
// button and the window manager's close all dismiss it.
//
// Where it goes: placed before it is mapped (BoxPlacement.h), so that it never shows anywhere
// else. Its size hints ask for static gravity, so that the window manager puts the client area
// where it is asked to and builds its frame around it.
//
// How it waits: on SDL's own connection, taking from the queue only the events of its own
// window, so that everything meant for SDL's windows stays queued for SDL, the owner's input
// among it (the caller drops that once the box has gone); poll() on the connection beside the
// self-pipe of SIGTERM and SIGINT. Reading the connection is also where a lost display is
// noticed: Xlib's I/O error handler (X11ProgramHalf.cpp) then ends the program.
#include "MessageBox.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../../windowsystem/program/Modal.h"
#include "BoxLayout.h"
#include "BoxPlacement.h"
#include "Placement.h"
#include "Properties.h"

namespace x11 {

namespace {

// X core fonts, tried in turn: the server's basic fixed font as Debian installs it (xfonts-base),
// then any Latin-1 font of that size. A server with only its built-in fonts has none of these:
// no box can be drawn there, and the report goes to standard error.
constexpr const char* kFonts[] = {
    "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1",
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1",
};

int TextWidth(XFontStruct* font, std::string_view text) {
  return XTextWidth(font, text.data(), static_cast<int>(text.size()));
}

Bool IsForBox(Display*, XEvent* event, XPointer box) {
  return event->xany.window == *reinterpret_cast<const Window*>(box);
}

class Box {
 public:
  Box(Display* display, Window owner, XFontStruct* font, const char* caption, const char* text);
  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Placed and shown until dismissed; gives the signal that ended it, or 0.
  int Run(windowsystem::SignalCatcher& signals);
  // Whether it was shown: a signal may end it before.
  bool Mapped() const { return mapped_; }

 private:
  void SetProperties(const char* caption);
  // Fixed size at a place of the program's choosing, which is that of the client area.
  void SetSizeHints(Point corner);
  unsigned long Colour(std::uint32_t rgb, unsigned long fallback);
  void DrawText(Point at, std::string_view text);
  void Draw();
  // Handles one of the box's events; true once it dismisses the box.
  bool Handle(const XEvent& event);
  bool InButton(int x, int y) const {
    const Area& b = layout_.button;
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
  }

  Display* display_;
  Window owner_;
  XFontStruct* font_;
  Atom protocols_, deleteWindow_;
  int screen_;
  Window box_ = 0;
  GC gc_ = nullptr;
  BoxLayout layout_;
  std::vector<unsigned long> allocated_;
  unsigned long background_ = 0, face_ = 0, pressedFace_ = 0, border_ = 0, ink_ = 0;
  std::vector<long> supported_;  // what the window manager supports; empty without one
  unsigned int pressedKey_ = 0;  // the keycode of a dismissing key pressed in the box
  bool buttonHeld_ = false, pointerInButton_ = false;
  bool mapped_ = false;
};

Box::Box(Display* display, Window owner, XFontStruct* font, const char* caption, const char* text)
    : display_(display),
      owner_(owner),
      font_(font),
      protocols_(AtomOf(display, "WM_PROTOCOLS")),
      deleteWindow_(AtomOf(display, "WM_DELETE_WINDOW")) {
  XWindowAttributes ownerAttributes;
  screen_ = owner && XGetWindowAttributes(display, owner, &ownerAttributes)
                ? XScreenNumberOfScreen(ownerAttributes.screen)
                : DefaultScreen(display);
  supported_ = SupportedByWindowManager(display_);
  layout_ = LayOutBox(
      caption, text, DisplayWidth(display_, screen_),
      {font_->ascent, font_->descent, [this](std::string_view s) { return TextWidth(font_, s); }});

  background_ = Colour(0xDCDCDC, WhitePixel(display_, screen_));
  face_ = Colour(0xF0F0F0, WhitePixel(display_, screen_));
  pressedFace_ = Colour(0xC0C0C0, background_);
  border_ = Colour(0x606060, BlackPixel(display_, screen_));
  ink_ = BlackPixel(display_, screen_);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = background_;
  attributes.border_pixel = border_;
  attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                          ButtonReleaseMask | ButtonMotionMask | StructureNotifyMask;
  box_ = XCreateWindow(display_, RootWindow(display_, screen_), 0, 0,
                       static_cast<unsigned>(layout_.width), static_cast<unsigned>(layout_.height),
                       0, CopyFromParent, InputOutput, CopyFromParent,
                       CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  gc_ = XCreateGC(display_, box_, 0, nullptr);
  XSetFont(display_, gc_, font_->fid);
  SetProperties(caption);
  SetSizeHints({0, 0});
}

Box::~Box() {
  if (gc_) XFreeGC(display_, gc_);
  if (box_) XDestroyWindow(display_, box_);
  if (!allocated_.empty())
    XFreeColors(display_, DefaultColormap(display_, screen_), allocated_.data(),
                static_cast<int>(allocated_.size()), 0);
  XFlush(display_);
}

unsigned long Box::Colour(std::uint32_t rgb, unsigned long fallback) {
  XColor colour = ColourOf(rgb);
  if (!XAllocColor(display_, DefaultColormap(display_, screen_), &colour)) return fallback;
  allocated_.push_back(colour.pixel);
  return colour.pixel;
}

void Box::SetSizeHints(Point corner) {
  XSizeHints* size = XAllocSizeHints();
  if (!size) return;
  size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
  size->x = corner.x;
  size->y = corner.y;
  size->width = size->min_width = size->max_width = layout_.width;
  size->height = size->min_height = size->max_height = layout_.height;
  size->win_gravity = StaticGravity;
  XSetWMNormalHints(display_, box_, size);
  XFree(size);
}

void Box::SetProperties(const char* caption) {
  XStoreName(display_, box_, caption);
  XSetIconName(display_, box_, caption);
  // ASCII is UTF-8 as it stands.
  XChangeProperty(display_, box_, AtomOf(display_, "_NET_WM_NAME"), AtomOf(display_, "UTF8_STRING"),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(caption),
                  static_cast<int>(std::string_view(caption).size()));
  if (XWMHints* hints = XAllocWMHints()) {
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display_, box_, hints);
    XFree(hints);
  }
  XClassHint classHint{const_cast<char*>(program_invocation_short_name),
                       const_cast<char*>("Project1")};
  XSetClassHint(display_, box_, &classHint);
  Atom protocols[] = {deleteWindow_};
  XSetWMProtocols(display_, box_, protocols, 1);
  if (owner_) XSetTransientForHint(display_, box_, owner_);
  const auto setAtom = [&](const char* property, const char* value) {
    const auto atom = static_cast<long>(AtomOf(display_, value));
    XChangeProperty(display_, box_, AtomOf(display_, property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atom), 1);
  };
  setAtom("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG");
  setAtom("_NET_WM_STATE", "_NET_WM_STATE_MODAL");
  // The hints property window managers read for a window's decorations and functions: flags
  // (functions and decorations given), functions (move and close), decorations (border, title
  // and window menu), input mode and status unused.
  const Atom motifHints = AtomOf(display_, "_MOTIF_WM_HINTS");
  const long functions[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  XChangeProperty(display_, box_, motifHints, motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(functions), 5);
}

void Box::DrawText(Point at, std::string_view text) {
  XDrawString(display_, box_, gc_, at.x, at.y, text.data(), static_cast<int>(text.size()));
}

void Box::Draw() {
  XClearWindow(display_, box_);
  XSetForeground(display_, gc_, ink_);
  for (std::size_t i = 0; i < layout_.lines.size(); ++i)
    DrawText({layout_.firstLine.x, layout_.firstLine.y + static_cast<int>(i) * layout_.lineHeight},
             layout_.lines[i]);
  const Area& button = layout_.button;
  const bool pressed = (buttonHeld_ && pointerInButton_) || pressedKey_ != 0;
  XSetForeground(display_, gc_, pressed ? pressedFace_ : face_);
  XFillRectangle(display_, box_, gc_, button.x, button.y, static_cast<unsigned>(button.width),
                 static_cast<unsigned>(button.height));
  XSetForeground(display_, gc_, border_);
  XDrawRectangle(display_, box_, gc_, button.x, button.y, static_cast<unsigned>(button.width - 1),
                 static_cast<unsigned>(button.height - 1));
  XSetForeground(display_, gc_, ink_);
  const int shift = pressed ? 1 : 0;
  DrawText({layout_.label.x + shift, layout_.label.y + shift}, "OK");
}

bool Box::Handle(const XEvent& event) {
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) Draw();
      return false;
    case MapNotify:
      // With no window manager to give it the keyboard, the box takes it itself.
      if (supported_.empty()) XSetInputFocus(display_, box_, RevertToParent, CurrentTime);
      return false;
    case UnmapNotify:
      // Minimized by the window manager (openbox offers that for any dialog, whatever its
      // hints say): a program whose one way on is hidden looks hung, so the box comes back.
      XMapRaised(display_, box_);
      return false;
    case KeyPress: {
      XKeyEvent key = event.xkey;
      const KeySym sym = XLookupKeysym(&key, 0);
      if (sym == XK_Return || sym == XK_KP_Enter || sym == XK_space || sym == XK_Escape) {
        pressedKey_ = key.keycode;
        Draw();
      }
      return false;
    }
    case KeyRelease:
      // Dismissed when a key pressed in the box comes up: a key that went down elsewhere, in
      // the owner say, leaves the box alone.
      return pressedKey_ != 0 && event.xkey.keycode == pressedKey_;
    case ButtonPress:
      if (event.xbutton.button == Button1 && InButton(event.xbutton.x, event.xbutton.y)) {
        buttonHeld_ = pointerInButton_ = true;
        Draw();
      }
      return false;
    case MotionNotify:
      if (buttonHeld_ && InButton(event.xmotion.x, event.xmotion.y) != pointerInButton_) {
        pointerInButton_ = !pointerInButton_;
        Draw();
      }
      return false;
    case ButtonRelease:
      if (event.xbutton.button != Button1 || !buttonHeld_) return false;
      buttonHeld_ = false;
      if (InButton(event.xbutton.x, event.xbutton.y)) return true;
      Draw();
      return false;
    case ClientMessage:
      return event.xclient.message_type == protocols_ &&
             static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_;
    default:
      return false;
  }
}

int Box::Run(windowsystem::SignalCatcher& signals) {
  const auto corner =
      PlaceBox(display_, box_, owner_, screen_, layout_.width, layout_.height, supported_, signals);
  if (!corner) return signals.Caught();
  XMoveWindow(display_, box_, corner->x, corner->y);
  SetSizeHints(*corner);
  Window focusBefore = 0;
  int revert = 0;
  XGetInputFocus(display_, &focusBefore, &revert);
  XMapRaised(display_, box_);
  mapped_ = true;

  int signal = 0;
  for (bool done = false; !done;) {
    XEvent event;
    while (!done && XCheckIfEvent(display_, &event, IsForBox, reinterpret_cast<XPointer>(&box_)))
      done = Handle(event);
    if (done) break;
    pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    const int ready = poll(waits, 2, -1);
    if ((signal = signals.Caught()) != 0) break;
    // Reads what has come; a connection found broken ends the program in Xlib's I/O error
    // handler.
    if (ready > 0 && waits[0].revents) XEventsQueued(display_, QueuedAfterReading);
  }

  XDestroyWindow(display_, box_);
  box_ = 0;
  // A server that does not answer is asked nothing more: the program may be ending.
  if (!Answers(display_)) return signal;
  if (supported_.empty() && focusBefore == owner_ && ViewableArea(display_, owner_))
    XSetInputFocus(display_, owner_, RevertToParent, CurrentTime);
  // The round trip after which everything the server sent before it destroyed the box is queued
  // here: what reached the owner while the box was up is all in the queue when this returns.
  Sync(display_);
  return signal;
}

}  // namespace

windowsystem::BoxResult ShowMessageBox(Display* display, Window owner, const char* caption,
                                       const char* text) {
  // Xlib waits for the fonts and the box's first requests with no end: only a server that
  // answers gets a box, and the report otherwise goes to stderr.
  if (!Answers(display)) return {};
  XFontStruct* font = nullptr;
  for (const char* name : kFonts)
    if ((font = XLoadQueryFont(display, name)) != nullptr) break;
  if (!font) return {};
  windowsystem::BoxResult result;
  {
    windowsystem::SignalCatcher signals;
    // Requests about other clients' windows (the owner's frame, which the window manager may
    // destroy at any moment) may fail while the box is up.
    const ErrorTrap trap(display);
    Box box(display, owner, font, caption, text);
    result.signal = box.Run(signals);
    result.shown = box.Mapped();
  }
  XFreeFont(display, font);
  XFlush(display);
  return result;
}

}  // namespace x11
