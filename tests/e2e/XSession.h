// A private X display for the end-to-end tests (Xvfb, as a rule with openbox as window manager)
// and an Xlib client that looks at and drives windows on it the way a user or a window manager
// would, and follows what the program does to its window as the X server sees it happen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"

// Xlib stays in XSession.cpp: its macros (None, Status, Bool) clash with GoogleTest's names.
struct _XDisplay;
union _XEvent;

namespace e2e {

using Window = unsigned long;  // an X window id

// The ICCCM WM_STATE values.
enum WindowState { kWithdrawn = 0, kNormal = 1, kIconic = 3 };

// How a VirtualDisplay is made beyond the usual: arguments added after Xvfb's own (a font path
// without fonts, -auth with a cookie file, another -screen 0), whether a window manager runs on
// it and which one (its command line, openbox unless said otherwise), the screen's depth, and
// how the server is started and reached.
struct DisplayOptions {
  std::vector<std::string> xvfbArguments;
  bool windowManager = true;
  std::vector<std::string> windowManagerCommand = {"openbox", "--sm-disable"};
  int depth = 24;  // bits per pixel: 8, 15, 16, 24 or 30
  // A command Xvfb is started through, its arguments following (unshare --ipc: a server that
  // cannot attach the test's shared memory).
  std::vector<std::string> launcher = {};
  // The server listens on TCP as well, letting in only holders of a cookie of its own
  // (authority()), and name() is 127.0.0.1:N.
  bool overTcp = false;
};

// Xvfb on a display number of its own choosing (-displayfd), a session bus for it, and a window
// manager on it (openbox unless the options say otherwise). When one of them cannot be had, ok()
// is false and error() says why; the display goes when this object goes.
//
// The session bus is what a desktop gives its clients: without one, a client of an X display
// (SDL, GTK) starts a bus of its own through dbus-launch where dbus-x11 is installed, and that
// bus outlives the test. So while this object lives, DBUS_SESSION_BUS_ADDRESS in the test
// process names its bus, for the test's own SDL and every process it starts. The bus is a
// dbus-daemon with the session bus's rules but no services to start, so it starts nothing
// else; it is ended by its pid with the display. Where dbus-daemon is not installed nobody can
// start a bus, and the display goes without.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& logFolder,
                          const DisplayOptions& options = {});
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }  // ":N"
  // The authority file its clients need (XAUTHORITY) where it listens on TCP; else empty.
  const std::filesystem::path& authority() const { return authority_; }
  // Kills the X server, as a crash would end it, and waits for it to go. Clients on the
  // display must be closed before: Xlib ends a process whose connection is lost.
  void KillServer();
  pid_t server() const { return xvfb_ ? xvfb_->pid() : -1; }

 private:
  // Starts the session bus and names it in the environment; false, with error_ set, on failure.
  bool StartSessionBus(const std::filesystem::path& logFolder);

  std::string error_;
  std::string name_;
  std::filesystem::path authority_;
  std::string busAddress_;                       // empty while this display has no bus
  std::optional<std::string> addressBeforeBus_;  // the variable's value before, if it was set
  std::optional<Process> xvfb_;                  // declared first: it goes last
  std::optional<Process> bus_;
  std::optional<Process> windowManager_;
};

// How many fonts the X server on `display` lists for the XLFD `pattern`; nothing when the
// display cannot be opened.
std::optional<int> CountFonts(const std::string& display, const std::string& pattern);

// Writes an X authority file holding one MIT-MAGIC-COOKIE-1 of random bytes, for any display.
// An X server started with `-auth` on it lets in only clients that present this cookie.
bool WriteCookieFile(const std::filesystem::path& path);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct FrameExtents {
  long left = 0, right = 0, top = 0, bottom = 0;
};

// Pixels as 0xRRGGBB, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// The bounding box of the pixels of `colour` (0xRRGGBB) in `picture`, when they fill it whole.
std::optional<Rect> FilledArea(const Picture& picture, std::uint32_t colour);

// A window's pixels as the server holds them, and how its visual lays them out.
struct RawPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  bool directColour = false;  // the colour map maps each channel's values
};

// The pixel a window with these masks holds for the 8-bit colour `rgb`, by the rule the runtime
// and the form's background follow: a narrower channel keeps the value's top bits, a wider one
// takes the nearest value.
std::uint32_t PixelOf(const RawPicture& picture, std::uint32_t rgb);
// The colour a direct-colour map with exact ramps shows for `pixel`: each channel's value scaled
// from its own width to the nearest 8-bit value.
std::uint32_t ColourOf(const RawPicture& picture, std::uint32_t pixel);

// What the program's window looked like when it was first mapped.
struct FirstMapping {
  Window window = 0;
  std::string title;
  // The title is the one the window had at the map: it was read before the title changed
  // again. A client that takes the window in only after it was mapped reads it later.
  bool exact = false;
};

// A change of a followed window's title, in the order the X server made the changes.
struct TitleChange {
  unsigned long time = 0;  // the X server's time of the change, in milliseconds
  std::string title;       // read as soon as the change was taken
  // The title read is the one this change set: the read reached the server before the next
  // change did. A read that comes after the next change gives that one's title.
  bool exact = false;
};

// Where a window was when it first came into view.
struct FirstView {
  Window window = 0;
  Rect area;  // its client area on the root window
};

// What XClient::WatchForColour saw of a colour in a window; times from the watch's `from`.
struct ColourWatch {
  int captures = 0;  // captures taken
  int showing = 0;   // of them, those with pixels of the colour
  long mostPixels = 0;
  Clock::duration firstShown{};
  // Parts of the window whose pixels the server lost, so that it painted the window's
  // background there: each an Expose that came from the server, and when it was read.
  std::vector<Clock::duration> exposures;
  int exposuresBefore = 0;  // those read before `from`
};

// The size hints a window gives the window manager (WM_NORMAL_HINTS); 0 where not given.
struct SizeHints {
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  int gravity = 0;        // an X gravity, such as StaticGravity (10)
  bool position = false;  // a position of the program's or the user's choosing
};

class XClient {
 public:
  // Gives nothing when the display cannot be opened.
  static std::optional<XClient> Connect(const std::string& display);
  XClient(XClient&& other) noexcept;
  XClient& operator=(XClient&& other) noexcept;
  ~XClient();

  Window root() const { return root_; }

  // The name openbox (or another EWMH window manager) gives itself, or "" while none runs.
  std::string WindowManager();
  // Maps a window of its own and waits for the window manager to take it on.
  bool ProbeWindowManager(Clock::duration timeout);
  bool HasXTest();

  // Every window below the root, frames and unmapped windows included.
  std::vector<Window> AllWindows();
  // The window whose _NET_WM_PID is `pid`.
  std::optional<Window> WindowOfProcess(pid_t pid);
  // A mapped window whose WM_NAME is `name` (the program's message boxes carry no pid).
  std::optional<Window> ViewableNamed(const std::string& name);

  std::string Title(Window window);   // _NET_WM_NAME, else WM_NAME
  std::string WmName(Window window);  // WM_NAME alone, what the program's message boxes set
  bool Viewable(Window window);
  int WmState(Window window);  // a WindowState, or -1 while unmanaged
  std::optional<Rect> RootGeometry(Window window);
  std::optional<FrameExtents> Extents(Window window);
  std::optional<Picture> Capture(Window window);
  std::optional<RawPicture> CaptureRaw(Window window);
  // The colours the window's colour map shows for `pixels`, 0xRRGGBB, each 16-bit intensity
  // rounded to 8 bits.
  std::vector<std::uint32_t> ShownColours(Window window, const std::vector<std::uint32_t>& pixels);
  Window FocusedWindow();
  // What a dialog says about itself: the window it is transient for (0 if none), the names of
  // the atoms in an ATOM property, the format-32 items of any property, its size hints.
  Window TransientFor(Window window);
  std::vector<std::string> AtomNames(Window window, const char* property);
  std::vector<long> Longs(Window window, const char* property);
  std::optional<SizeHints> NormalHints(Window window);

  // Input focus on `window`, as `xdotool windowfocus --sync` gives it.
  bool Focus(Window window, Clock::duration timeout);
  // Press and release through XTest: the key goes to the focused window. `keysym` is an
  // X keysym such as XK_Escape.
  void TapKey(unsigned long keysym);
  // The pointer moved to (x, y) on the root window, through XTest.
  void MovePointer(int x, int y);
  // The first button pressed and released at (x, y) on the root window, through XTest.
  void Click(int x, int y);
  // The requests a pager or a title-bar button sends to the window manager.
  void Iconify(Window window);
  void Activate(Window window);
  // Activate, then waits until the window manager names `window` its active window and shows it
  // (fluxbox names it before it maps it), as `xdotool windowactivate --sync` means to; false when
  // it has not within `timeout`.
  bool ActivateAndWait(Window window, Clock::duration timeout);
  void RequestClose(Window window);
  // The close a window manager sends on that request (WM_DELETE_WINDOW), sent to the window
  // straight away: it reaches the window's client before anything this client does next.
  void SendClose(Window window);
  // What `wmctrl -ir WIN -b add,maximized_vert,maximized_horz` sends.
  void RequestMaximize(Window window);
  void Resize(Window window, int width, int height);
  void Move(Window window, int x, int y);

  // A plain window of one colour (0xRRGGBB) over `where`, mapped above everything without the
  // window manager's say, as a menu or a tooltip is; and its removal.
  Window MapCover(const Rect& where, std::uint32_t rgb);
  void DestroyCover(Window cover);

  // From now on this client hears of every part of `window` whose pixels the server has lost,
  // for WatchForColour. The server paints the window's background there first.
  void SelectExposures(Window window);
  // Captures `window` back to back until `until`, counting those that show pixels of the colour
  // `rgb` (0xRRGGBB) and the exposures of the window that come, from `from` on (the exposures
  // before are only counted); other events meanwhile are passed over.
  ColourWatch WatchForColour(Window window, std::uint32_t rgb, Clock::time_point from,
                             Clock::time_point until);

  // Whether `window`'s _NET_WM_STATE holds the state named `state`, such as
  // "_NET_WM_STATE_HIDDEN".
  bool HasNetWmState(Window window, const char* state);

  // Call before the program starts: from then on every new top-level window is followed.
  void WatchNewWindows();
  // Follows the windows created since WatchNewWindows until the one of `pid` is mapped, and
  // gives its title as it was then. That window stays followed (Follow).
  std::optional<FirstMapping> WaitForFirstMapping(pid_t pid, Clock::duration timeout);
  // Does `action`, then follows `window` until it has been unmapped and mapped again, or
  // `timeout` has passed: gives whether it was unmapped, and whether it came back after.
  std::pair<bool, bool> UnmappedAndMappedAgain(Window window, const std::function<void()>& action,
                                               Clock::duration timeout);
  // Follows the windows created since WatchNewWindows until one whose WM_NAME is `name` comes
  // into view (its own map, or its window manager's frame's), and gives where it is right then.
  std::optional<FirstView> WaitForFirstView(const std::string& name, Clock::duration timeout);

  // From now on the changes of `window`'s properties are kept, in the server's order, for
  // NextTitleChange.
  void Follow(Window window);
  // The next change of a followed window's title (_NET_WM_NAME), or nothing when none comes
  // within `timeout`. Other changes on the way are passed over.
  std::optional<TitleChange> NextTitleChange(Window window, Clock::duration timeout);
  // Sends `window` the window manager's _NET_WM_PING and waits for the answer, which an SDL
  // program gives as it reads its events. The X server hands a client its events in order, so
  // by its answer the program has read every event it was sent before the ping. Changes of
  // followed windows that came before the answer are passed over: what follows came after.
  bool Ping(Window window, Clock::duration timeout);
  // The same in two halves, for a caller that watches for something else meanwhile: SendPing
  // gives the ping's number, and each WaitForPong waits up to `timeout` for its answer. Until
  // the answer has come, this client selects the root window's substructure events.
  long SendPing(Window window);
  bool WaitForPong(Window window, long ping, Clock::duration timeout);

 private:
  explicit XClient(_XDisplay* display);
  unsigned long Intern(const char* name);  // an Atom
  // The next event, or false at the deadline.
  bool WaitForEvent(_XEvent& event, Clock::time_point deadline);
  // Whether an event still queued is a change of one of `properties` on `window` that the server
  // made before it handled this client's request number `request`.
  bool ChangedBefore(Window window, const std::vector<unsigned long>& properties,
                     unsigned long request);
  bool MapQueued(Window window);
  void SelectOnRoot(long mask, bool on);
  std::optional<std::vector<unsigned char>> Property(Window window, unsigned long property,
                                                     unsigned long type, int format,
                                                     unsigned long* count);
  std::optional<unsigned long> Cardinal(Window window, const char* property);
  // A 32-bit client message `type` about `window`: to the window manager through the root, as
  // a pager asks, or to the client that made `window`.
  void SendToWindowManager(Window window, const char* type, std::initializer_list<long> data);
  void SendToClient(Window window, const char* type, std::initializer_list<long> data);
  void SendClientMessage(Window to, long mask, Window window, const char* type,
                         std::initializer_list<long> data);

  _XDisplay* display_ = nullptr;
  Window root_ = 0;
  long rootMask_ = 0;              // the events this client selects on the root window
  long pings_ = 0;                 // each ping carries its own number
  bool pingSelectedRoot_ = false;  // a ping waits for its answer on the root window
};

}  // namespace e2e
