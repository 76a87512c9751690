// The program's message box on X11.
//
// What it is: a top-level dialog window, transient for its owner, of the dialog type, in the
// modal state, at a fixed size, with hints that leave the window manager only moving and closing
// it (no minimize, maximize or resize). It shows the caption as its title, the text wrapped to
// lines, and an OK button. Return, keypad Enter, Space, Escape, a click on the button and the
// window manager's close all dismiss it.
//
// Where it goes: placed before it is mapped, so that it never shows anywhere else. Over a shown
// owner its client area is centred on the owner's, read once the window manager has finished
// putting the owner back (openbox animates a restore: until its frame has grown back to the
// window's size again, the window is on its way), otherwise on the screen; either way moved to
// lie wholly on the screen, frame and all. Its size hints ask for static gravity, so that the
// window manager puts the client area where it is asked to and builds its frame around it.
//
// How it waits: on SDL's own connection, taking from the queue only the events of its own
// window, so that everything meant for SDL's windows stays queued for SDL; poll() on the
// connection beside the self-pipe of SIGTERM and SIGINT. Reading the connection is also where a
// lost display is noticed: Xlib's I/O error handler (X11ProgramHalf.cpp) then ends the program.
// What reached the owner as input while the box was up (keys, buttons, pointer motion, the window
// manager's close) is taken out of the queue before the box goes, so that it is never acted on;
// input that comes once the box has gone stays.
#include "MessageBox.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "../../windowsystem/program/Modal.h"
#include "Properties.h"

namespace x11 {

Point BoxCorner(const Area& over, int width, int height, const FrameExtents& frame,
                const Area& screen) {
  const auto place = [](int centre, int size, int low, int high) {
    // min before max: where the box does not fit, the low end (its frame's corner) wins.
    return std::max(std::min(centre - size / 2, high), low);
  };
  return {place(over.x + over.width / 2, width, screen.x + frame.left,
                screen.x + screen.width - frame.right - width),
          place(over.y + over.height / 2, height, screen.y + frame.top,
                screen.y + screen.height - frame.bottom - height)};
}

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `word` no wider than `maxWidth`, one character at least, ending between
// two UTF-8 sequences.
std::size_t FittingStart(std::string_view word, int maxWidth,
                         const std::function<int(std::string_view)>& widthOf) {
  std::size_t fits = 0;
  for (std::size_t end = 1; end <= word.size(); ++end) {
    if (end < word.size() && IsContinuation(word[end])) continue;
    if (fits != 0 && widthOf(word.substr(0, end)) > maxWidth) break;
    fits = end;
  }
  return fits;
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(std::string_view)>& widthOf) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view paragraph = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    std::string line;
    bool started = false;  // a paragraph of its own, even an empty one, is a line
    while (!paragraph.empty()) {
      const std::size_t space = std::min(paragraph.find(' '), paragraph.size());
      std::string_view word = paragraph.substr(0, space);
      paragraph.remove_prefix(std::min(space + 1, paragraph.size()));
      if (word.empty()) continue;
      std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (widthOf(joined) <= maxWidth) {
        line = std::move(joined);
        continue;
      }
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      while (widthOf(word) > maxWidth) {
        const std::size_t fits = FittingStart(word, maxWidth, widthOf);
        lines.emplace_back(word.substr(0, fits));
        word.remove_prefix(fits);
      }
      line = std::string(word);
      started = true;
    }
    if (!line.empty() || !started) lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// X core fonts, tried in turn: the server's basic fonts as Debian installs them (xfonts-base),
// which cover Unicode, then any Latin-1 font of that size. A server with only its built-in fonts
// has none of these: no box can be drawn there, and the report goes to standard error.
constexpr const char* kFonts[] = {
    "-misc-fixed-medium-r-normal--13-120-*-*-c-*-iso10646-1",
    "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-1",
};

// The layout, in pixels.
constexpr int kMargin = 12;         // around the text and the button
constexpr int kMaxTextWidth = 400;  // where the text wraps, on a screen wide enough
constexpr int kMinTextWidth = 120;  // where it wraps at the least, however small the screen
constexpr int kButtonMinWidth = 80;
constexpr int kButtonPaddingX = 16;
constexpr int kButtonPaddingY = 6;

// How long the window manager gets to estimate the box's frame, and to finish putting a
// restored owner back (openbox's restore takes about 170 ms on an idle machine).
constexpr auto kExtentsWait = 200ms;
constexpr auto kSettleWait = 1s;
constexpr auto kSettleStep = 15ms;

// Waits up to `wait` for a signal; false when one has come.
bool PauseUnlessSignalled(windowsystem::SignalCatcher& signals, Clock::duration wait) {
  pollfd pipe{signals.fd(), POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  poll(&pipe, 1, static_cast<int>(std::max<long long>(ms, 0)));
  return signals.Caught() == 0;
}

// Requests about other clients' windows (the owner's frame, which the window manager may destroy
// at any moment) may fail; Xlib's default handler would end the program. Errors of requests
// made before the box go to the program's handler, which is back once the box has gone.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(IgnoreErrors);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

// The client area of `window` on the root window, while it is viewable.
std::optional<Area> ViewableArea(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  Area area{0, 0, attributes.width, attributes.height};
  Window child;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y,
                             &child))
    return std::nullopt;
  return area;
}

// The size of the top-level window that holds `window`: the window manager's frame, or the
// window itself without one.
std::optional<Area> TopLevelSize(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  for (;;) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    window = parent;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  return Area{0, 0, attributes.width, attributes.height};
}

// Where the owner's client area is once the window manager has done with it: viewable, not
// iconic, its frame as large as the window and the frame's extents (while openbox animates a
// restore, the frame is smaller and moves), and at the same place on two reads in a row. Nothing
// when the owner is not shown, or when a signal came. After kSettleWait the last place read.
std::optional<Area> SettledOwnerArea(Display* display, Window owner,
                                     windowsystem::SignalCatcher& signals, bool& signalled) {
  const Atom wmState = AtomOf(display, "WM_STATE");
  const auto deadline = Clock::now() + kSettleWait;
  std::optional<Area> previous;
  for (;;) {
    const auto area = ViewableArea(display, owner);
    if (!area) return std::nullopt;
    const auto state = ReadProperty(display, owner, "WM_STATE", wmState);
    if (state && !state->empty() && state->front() == IconicState) return std::nullopt;
    bool settled = !state || (!state->empty() && state->front() == NormalState);
    if (const auto frame = ReadFrameExtents(display, owner)) {
      const auto top = TopLevelSize(display, owner);
      settled = settled && top && top->width >= area->width + frame->left + frame->right &&
                top->height >= area->height + frame->top + frame->bottom;
    }
    if (settled && previous && previous->x == area->x && previous->y == area->y &&
        previous->width == area->width && previous->height == area->height)
      return area;
    previous = settled ? area : std::nullopt;
    if (Clock::now() >= deadline) return area;
    if (!PauseUnlessSignalled(signals, kSettleStep)) {
      signalled = true;
      return std::nullopt;
    }
  }
}

// The font's glyphs for UTF-8 text; what the font lacks shows as '?'.
std::vector<XChar2b> Glyphs(const XFontStruct* font, std::string_view text) {
  const unsigned int last = font->max_byte1 == 0 ? font->max_char_or_byte2 : 0xFFFF;
  std::vector<XChar2b> glyphs;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    unsigned int code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    std::size_t at = i + 1;
    for (; at < text.size() && at < i + length && IsContinuation(text[at]); ++at)
      code = (code << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    if (at != i + length || code > last) code = '?';
    i = at;
    glyphs.push_back({static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)});
  }
  return glyphs;
}

int TextWidth(XFontStruct* font, std::string_view text) {
  const auto glyphs = Glyphs(font, text);
  return XTextWidth16(font, glyphs.data(), static_cast<int>(glyphs.size()));
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The atoms the box sets and reads.
struct Atoms {
  explicit Atoms(Display* d)
      : protocols(AtomOf(d, "WM_PROTOCOLS")),
        deleteWindow(AtomOf(d, "WM_DELETE_WINDOW")),
        utf8(AtomOf(d, "UTF8_STRING")),
        netName(AtomOf(d, "_NET_WM_NAME")),
        type(AtomOf(d, "_NET_WM_WINDOW_TYPE")),
        dialog(AtomOf(d, "_NET_WM_WINDOW_TYPE_DIALOG")),
        state(AtomOf(d, "_NET_WM_STATE")),
        modal(AtomOf(d, "_NET_WM_STATE_MODAL")),
        functionHints(AtomOf(d, "_MOTIF_WM_HINTS")) {}
  Atom protocols, deleteWindow, utf8, netName, type, dialog, state, modal, functionHints;
};

// What a predicate for XCheckIfEvent looks at.
struct Windows {
  Window box;
  Window owner;
  const Atoms* atoms;
};

Bool IsForBox(Display*, XEvent* event, XPointer arg) {
  return event->xany.window == reinterpret_cast<const Windows*>(arg)->box;
}

Bool IsInputForOwner(Display*, XEvent* event, XPointer arg) {
  const auto* windows = reinterpret_cast<const Windows*>(arg);
  if (event->xany.window != windows->owner) return False;
  switch (event->type) {
    case KeyPress:
    case KeyRelease:
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
      return True;
    case ClientMessage:
      return event->xclient.message_type == windows->atoms->protocols &&
             static_cast<Atom>(event->xclient.data.l[0]) == windows->atoms->deleteWindow;
    default:
      return False;
  }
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
  FrameExtents EstimateFrame(bool& signalled, windowsystem::SignalCatcher& signals);
  unsigned long Colour(std::uint32_t rgb, unsigned long fallback);
  void Draw();
  // Handles one of the box's events; true once it dismisses the box.
  bool Handle(const XEvent& event);
  bool InButton(int x, int y) const {
    return x >= button_.x && x < button_.x + button_.width && y >= button_.y &&
           y < button_.y + button_.height;
  }

  Display* display_;
  Window owner_;
  XFontStruct* font_;
  Atoms atoms_;
  Windows windows_{};
  int screen_;
  Window box_ = 0;
  GC gc_ = nullptr;
  std::vector<std::string> lines_;
  int width_ = 0, height_ = 0;
  Area button_;
  std::vector<unsigned long> allocated_;
  unsigned long background_ = 0, face_ = 0, pressedFace_ = 0, border_ = 0, ink_ = 0;
  std::vector<long> supported_;  // what the window manager supports; empty without one
  unsigned int pressedKey_ = 0;  // the keycode of a dismissing key pressed in the box
  bool buttonHeld_ = false, pointerInButton_ = false;
  bool mapped_ = false;
};

Box::Box(Display* display, Window owner, XFontStruct* font, const char* caption, const char* text)
    : display_(display), owner_(owner), font_(font), atoms_(display) {
  XWindowAttributes ownerAttributes;
  screen_ = owner && XGetWindowAttributes(display, owner, &ownerAttributes)
                ? XScreenNumberOfScreen(ownerAttributes.screen)
                : DefaultScreen(display);
  const Window root = RootWindow(display_, screen_);
  supported_ = SupportedByWindowManager(display_);

  // Wrapped for the screen: a small one gets narrower lines.
  const int screenWidth = DisplayWidth(display_, screen_);
  const int wrapAt =
      std::clamp(screenWidth - 4 * kMargin, kMinTextWidth, std::max(kMinTextWidth, kMaxTextWidth));
  const auto widthOf = [this](std::string_view s) { return TextWidth(font_, s); };
  lines_ = WrapText(text, wrapAt, widthOf);
  int textWidth = 0;
  for (const auto& line : lines_) textWidth = std::max(textWidth, widthOf(line));
  const int lineHeight = font_->ascent + font_->descent;
  button_.width = std::max(kButtonMinWidth, widthOf("OK") + 2 * kButtonPaddingX);
  button_.height = lineHeight + 2 * kButtonPaddingY;
  // Wide enough for the title too, as far as the lines may go.
  const int titleWidth = std::min(widthOf(caption) + 4 * kMargin, wrapAt);
  width_ = std::max({textWidth, button_.width, titleWidth}) + 2 * kMargin;
  const int textHeight = static_cast<int>(lines_.size()) * lineHeight;
  height_ = kMargin + textHeight + (lines_.empty() ? 0 : kMargin) + button_.height + kMargin;
  button_.x = (width_ - button_.width) / 2;
  button_.y = height_ - kMargin - button_.height;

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
  box_ = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(width_),
                       static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  windows_ = {box_, owner_, &atoms_};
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
  XColor colour{};
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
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
  size->width = size->min_width = size->max_width = width_;
  size->height = size->min_height = size->max_height = height_;
  size->win_gravity = StaticGravity;
  XSetWMNormalHints(display_, box_, size);
  XFree(size);
}

void Box::SetProperties(const char* caption) {
  const auto setText = [&](Atom property, Atom type, std::string_view value) {
    XChangeProperty(display_, box_, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  };
  const Atom textType = IsAscii(caption) ? XA_STRING : atoms_.utf8;
  setText(XA_WM_NAME, textType, caption);
  setText(XA_WM_ICON_NAME, textType, caption);
  setText(atoms_.netName, atoms_.utf8, caption);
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
  Atom protocols[] = {atoms_.deleteWindow};
  XSetWMProtocols(display_, box_, protocols, 1);
  if (owner_) XSetTransientForHint(display_, box_, owner_);
  const long type = static_cast<long>(atoms_.dialog);
  XChangeProperty(display_, box_, atoms_.type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const long state = static_cast<long>(atoms_.modal);
  XChangeProperty(display_, box_, atoms_.state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&state), 1);
  // The hints property window managers read for a window's decorations and functions: flags
  // (functions and decorations given), functions (move and close), decorations (border, title
  // and window menu), input mode and status unused.
  const long functions[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  XChangeProperty(display_, box_, atoms_.functionHints, atoms_.functionHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(functions), 5);
}

FrameExtents Box::EstimateFrame(bool& signalled, windowsystem::SignalCatcher& signals) {
  if (Supports(display_, supported_, "_NET_REQUEST_FRAME_EXTENTS")) {
    RequestFrameExtents(display_, box_);
    const auto deadline = Clock::now() + kExtentsWait;
    while (Clock::now() < deadline) {
      if (const auto extents = ReadFrameExtents(display_, box_)) return *extents;
      if (!PauseUnlessSignalled(signals, 2ms)) {
        signalled = true;
        return {};
      }
    }
  }
  // A window manager that does not estimate: its frame around the owner, if any.
  if (owner_)
    if (const auto extents = ReadFrameExtents(display_, owner_)) return *extents;
  return {};
}

void Box::Draw() {
  XClearWindow(display_, box_);
  const int lineHeight = font_->ascent + font_->descent;
  XSetForeground(display_, gc_, ink_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto glyphs = Glyphs(font_, lines_[i]);
    XDrawString16(display_, box_, gc_, kMargin,
                  kMargin + font_->ascent + static_cast<int>(i) * lineHeight, glyphs.data(),
                  static_cast<int>(glyphs.size()));
  }
  const bool pressed = (buttonHeld_ && pointerInButton_) || pressedKey_ != 0;
  XSetForeground(display_, gc_, pressed ? pressedFace_ : face_);
  XFillRectangle(display_, box_, gc_, button_.x, button_.y, static_cast<unsigned>(button_.width),
                 static_cast<unsigned>(button_.height));
  XSetForeground(display_, gc_, border_);
  XDrawRectangle(display_, box_, gc_, button_.x, button_.y,
                 static_cast<unsigned>(button_.width - 1),
                 static_cast<unsigned>(button_.height - 1));
  XSetForeground(display_, gc_, ink_);
  const auto label = Glyphs(font_, "OK");
  const int shift = pressed ? 1 : 0;
  XDrawString16(display_, box_, gc_,
                button_.x + (button_.width - TextWidth(font_, "OK")) / 2 + shift,
                button_.y + kButtonPaddingY + font_->ascent + shift, label.data(),
                static_cast<int>(label.size()));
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
      return event.xclient.message_type == atoms_.protocols &&
             static_cast<Atom>(event.xclient.data.l[0]) == atoms_.deleteWindow;
    default:
      return false;
  }
}

int Box::Run(windowsystem::SignalCatcher& signals) {
  bool signalled = false;
  const FrameExtents frame = EstimateFrame(signalled, signals);
  const auto ownerArea =
      signalled || !owner_ ? std::nullopt : SettledOwnerArea(display_, owner_, signals, signalled);
  if (signalled) return signals.Caught();
  const Area screen{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
  const Point corner = BoxCorner(ownerArea.value_or(screen), width_, height_, frame, screen);
  XMoveWindow(display_, box_, corner.x, corner.y);
  SetSizeHints(corner);
  Window focusBefore = 0;
  int revert = 0;
  XGetInputFocus(display_, &focusBefore, &revert);
  XMapRaised(display_, box_);
  mapped_ = true;

  int signal = 0;
  for (bool done = false; !done;) {
    XEvent event;
    while (!done &&
           XCheckIfEvent(display_, &event, IsForBox, reinterpret_cast<XPointer>(&windows_)))
      done = Handle(event);
    if (done) break;
    pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    const int ready = poll(waits, 2, -1);
    if ((signal = signals.Caught()) != 0) break;
    // Reads what has come; a connection found broken ends the program in Xlib's I/O error
    // handler.
    if (ready > 0 && waits[0].revents) XEventsQueued(display_, QueuedAfterReading);
  }

  // Everything the server sent while the box was up is in the queue after the round trip;
  // the owner's input among it goes before the box does.
  XSync(display_, False);
  XEvent dropped;
  while (
      XCheckIfEvent(display_, &dropped, IsInputForOwner, reinterpret_cast<XPointer>(&windows_))) {
  }
  XDestroyWindow(display_, box_);
  box_ = 0;
  if (supported_.empty() && focusBefore == owner_ && ViewableArea(display_, owner_))
    XSetInputFocus(display_, owner_, RevertToParent, CurrentTime);
  XFlush(display_);
  return signal;
}

}  // namespace

windowsystem::BoxResult ShowMessageBox(Display* display, Window owner, const char* caption,
                                       const char* text) {
  XFontStruct* font = nullptr;
  for (const char* name : kFonts)
    if ((font = XLoadQueryFont(display, name)) != nullptr) break;
  if (!font) return {};
  windowsystem::BoxResult result;
  {
    windowsystem::SignalCatcher signals;
    const ErrorTrap trap(display);
    Box box(display, owner, font, caption, text);
    result.signal = box.Run(signals);
    result.shown = box.Mapped();
    result.inputDropped = true;
  }
  XFreeFont(display, font);
  XFlush(display);
  return result;
}

}  // namespace x11
