// A private X display for the end-to-end tests (Xvfb, as a rule with openbox as window manager)
// and an
// Xlib client that looks at and drives windows on it the way a user or a window manager would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

// Xlib stays in XSession.cpp: its macros (None, Status, Bool) clash with GoogleTest's names.
struct _XDisplay;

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

// Xvfb on a display number of its own choosing (-displayfd), and a window manager on it (openbox
// unless the options say otherwise). When either cannot be had, ok() is false and error() says why;
// the display goes when this object goes.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& logFolder,
                          const DisplayOptions& options = {});
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }  // ":N"
  // The authority file its clients need (XAUTHORITY) where it listens on TCP; else empty.
  const std::filesystem::path& authority() const { return authority_; }
  // Kills the X server, as a crash would end it, and waits for it to go. Clients on the
  // display must be closed before: Xlib ends a process whose connection is lost.
  void KillServer();

 private:
  std::string error_;
  std::string name_;
  std::filesystem::path authority_;
  std::optional<Process> xvfb_;  // declared first: it goes last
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

// A window's pixels as the server holds them, and how its visual lays them out.
struct RawPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  bool directColour = false;  // the colour map maps each channel's values
};

// What the program's window looked like when it was first mapped.
struct FirstMapping {
  Window window = 0;
  std::string title;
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
  // A mapped window whose WM_NAME is `name` (SDL's message boxes carry no pid).
  std::optional<Window> ViewableNamed(const std::string& name);

  std::string Title(Window window);   // _NET_WM_NAME, else WM_NAME
  std::string WmName(Window window);  // WM_NAME alone, what SDL's message boxes set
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

  // Input focus on `window`, as `xdotool windowfocus --sync` gives it.
  bool Focus(Window window, Clock::duration timeout);
  // Press and release through XTest: the key goes to the focused window. `keysym` is an
  // X keysym such as XK_Escape.
  void TapKey(unsigned long keysym);
  // The pointer moved to (x, y) on the root window, through XTest.
  void MovePointer(int x, int y);
  // The requests a pager or a title-bar button sends to the window manager.
  void Iconify(Window window);
  void Activate(Window window);
  void RequestClose(Window window);
  // What `wmctrl -ir WIN -b add,maximized_vert,maximized_horz` sends.
  void RequestMaximize(Window window);
  void Resize(Window window, int width, int height);
  void Move(Window window, int x, int y);

  // A plain window of one colour (0xRRGGBB) over `where`, mapped above everything without the
  // window manager's say, as a menu or a tooltip is; and its removal.
  Window MapCover(const Rect& where, std::uint32_t rgb);
  void DestroyCover(Window cover);

  // Call before the program starts: from then on every new top-level window is followed.
  void WatchNewWindows();
  // Follows the windows created since WatchNewWindows until the one of `pid` is mapped, and
  // gives its title read right then.
  std::optional<FirstMapping> WaitForFirstMapping(pid_t pid, Clock::duration timeout);

 private:
  explicit XClient(_XDisplay* display);
  unsigned long Intern(const char* name);  // an Atom
  std::optional<std::vector<unsigned char>> Property(Window window, unsigned long property,
                                                     unsigned long type, int format,
                                                     unsigned long* count);
  std::optional<unsigned long> Cardinal(Window window, const char* property);
  void SendToWindowManager(Window window, const char* message, long l0, long l1);

  _XDisplay* display_ = nullptr;
  Window root_ = 0;
};

}  // namespace e2e
