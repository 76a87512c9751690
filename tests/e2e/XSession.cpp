/*
 * X11 helpers for the end-to-end tests. VirtualDisplay starts Xvfb and reads its display number
 * from a pipe; it can also start a session bus and a window manager, which counts as ready only
 * once it has managed a probe window. XClient wraps one Xlib connection and offers property reads,
 * walks of the window tree, captures with colour conversion, XTest input, EWMH messages and waits
 * on events. Its shared state is `rootMask_`, the input selected on the root, which SelectOnRoot
 * adds bits to and removes bits from; `pings_`, a ping counter; and `pingSelectedRoot_`, which
 * tells WaitForPong to undo a selection that SendPing made. Connect installs a process-wide
 * handler that ignores every X error, so a failed request shows up as false, empty or nothing.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

namespace e2e {

namespace {

// Windows of other clients come and go at any time (a message box closes, the program ends);
// a request on one that has just gone is expected here and is not a reason to exit.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The first line a child writes to the pipe `fd`, without its newline; nothing when none comes
// within `timeout` or the child closes the pipe first.
std::optional<std::string> ReadFirstLine(int fd, Clock::duration timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    // The time left is recomputed on each round, so several partial reads share the one deadline
    // instead of each getting the full timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    // A signal that interrupts poll is retried with the time still left; a timeout (0) or any
    // other error gives nothing.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    // A read can take more than one line in one go, so the loop tests for a newline anywhere in
    // what has gathered.
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // Xvfb ended without a display
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Everything from the first newline on is dropped, including bytes of later lines read in the
  // same chunk: "7\n" gives "7".
  text.erase(text.find('\n'));
  return text;
}

// Whether `text` is a display number, as Xvfb writes it to the pipe given to -displayfd once it
// accepts connections.
bool IsDisplayNumber(const std::string& text) {
  // "12" passes; "", "12 " and "-1" do not.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Starts `launch` with the write end of a new pipe as its descriptor 3, and reads the first line
// it writes there, waiting up to 20 s (nothing in `line` when none comes). Gives no process, and
// says why in `error`, where it cannot start.
std::optional<Process> StartAndReadLine(Launch launch, std::string& error,
                                        std::optional<std::string>& line) {
  int pipeFds[2];
  // Both ends are close-on-exec, so neither leaks into programs this process starts; the write end
  // reaches the child only through passFd.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = "pipe: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  launch.passFd = pipeFds[1];
  auto process = Process::Start(launch, error);
  // The parent's copy of the write end is closed before reading, so a child that exits without
  // writing gives end of file at once instead of a 20 s wait.
  close(pipeFds[1]);
  if (process) line = ReadFirstLine(pipeFds[0], 20s);
  close(pipeFds[0]);
  return process;
}

}  // namespace

// The bounding box of the pixels of `colour`, given only when they fill it exactly. On a 4x4
// picture, matches at (1,1), (2,1), (1,2) and (2,2) give {1, 1, 2, 2}. With (2,2) a different
// colour, 3 matches fall short of the box's 4 and nothing is given; no match at all also gives
// nothing.
std::optional<Rect> FilledArea(const Picture& picture, std::uint32_t colour) {
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  long count = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.At(x, y) == colour) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        ++count;
      }
  // The width is widened to long before multiplying, so the box's area cannot overflow int on a
  // large picture.
  if (count == 0 || count != long{right - left + 1} * (bottom - top + 1)) return std::nullopt;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

// --- VirtualDisplay ----------------------------------------------------------------------------

VirtualDisplay::VirtualDisplay(const std::filesystem::path& logFolder,
                               const DisplayOptions& options) {
  std::vector<std::string> needed = {"Xvfb"};
  // A window manager is started only when one is asked for and a command is given; only the
  // command's first word is looked up on PATH.
  const bool withWindowManager = options.windowManager && !options.windowManagerCommand.empty();
  const std::string windowManager =
      withWindowManager ? options.windowManagerCommand.front() : std::string{};
  if (withWindowManager) needed.push_back(windowManager);
  for (const std::string& program : needed) {
    if (FindInPath(program).empty()) {
      error_ = program + " is not installed (scripts/packages.sh lists it)";
      return;
    }
  }
  const auto xvfbLog = logFolder / "xvfb.log";
  std::string startError;
  Launch xvfb;
  // `options.launcher` comes first, so Xvfb runs under whatever program it names; an empty
  // launcher runs Xvfb directly.
  xvfb.argv = options.launcher;
  // With -displayfd 3, Xvfb picks a free display and writes its number to descriptor 3, which
  // StartAndReadLine connects to its pipe; -noreset keeps the server from resetting when its last
  // client leaves.
  xvfb.argv.insert(xvfb.argv.end(), {"Xvfb", "-displayfd", "3", "-screen", "0",
                                     "1280x1024x" + std::to_string(options.depth), "-noreset"});
  if (options.overTcp) {
    // Reachable from the network, so only with the cookie.
    authority_ = logFolder / "tcp-cookie";
    if (!WriteCookieFile(authority_)) {
      error_ = "cannot write " + authority_.string();
      return;
    }
    xvfb.argv.insert(xvfb.argv.end(), {"-listen", "tcp", "-auth", authority_.string()});
  } else {
    xvfb.argv.insert(xvfb.argv.end(), {"-nolisten", "tcp"});
  }
  // Appended last, so a "-screen 0" given here comes after the default 1280x1024 one.
  xvfb.argv.insert(xvfb.argv.end(), options.xvfbArguments.begin(), options.xvfbArguments.end());
  xvfb.output = xvfbLog;
  std::optional<std::string> number;
  xvfb_ = StartAndReadLine(xvfb, startError, number);
  if (!xvfb_) {
    error_ = startError;
    return;
  }
  if (!number || !IsDisplayNumber(*number)) {
    error_ = "Xvfb gave no display: " + LastLines(xvfbLog);
    return;
  }
  name_ = (options.overTcp ? "127.0.0.1:" : ":") + *number;
  // The bus address is put into this process's environment before the window manager starts; a
  // failed bus leaves `error_` set.
  if (!StartSessionBus(logFolder)) return;
  // Without a window manager the display is ready here, with `error_` empty.
  if (!withWindowManager) return;

  const auto windowManagerLog = logFolder / (windowManager + ".log");
  // A home of its own, so that no window manager reads or writes the user's settings.
  const auto home = logFolder / (windowManager + "-home");
  std::filesystem::create_directories(home);
  Launch launch;
  launch.argv = options.windowManagerCommand;
  launch.setEnv = {"DISPLAY=" + name_, "HOME=" + home.string()};
  launch.output = windowManagerLog;
  // `startError` is reused here; Xvfb's start succeeded, so it holds nothing from that.
  windowManager_ = Process::Start(launch, startError);
  if (!windowManager_) {
    error_ = startError;
    return;
  }
  auto client = XClient::Connect(name_);
  if (!client) {
    error_ = "cannot connect to Xvfb on " + name_;
    return;
  }
  // openbox announces itself on the root window early in its start, before it handles map
  // requests reliably: a window mapped right then (a message box at the program's start) can
  // stay unmapped for good. So it is ready once it has managed a window of ours.
  if (!PollUntil([&] { return !client->WindowManager().empty() || !windowManager_->Running(); },
                 20s) ||
      !windowManager_->Running() || !client->ProbeWindowManager(20s)) {
    // Reached when no valid check property appeared within 20 s, when the manager exited, or when
    // it managed no probe window; the last lines of its log tell which.
    error_ = windowManager + " did not take over " + name_ + ": " + LastLines(windowManagerLog);
    return;
  }
}

VirtualDisplay::~VirtualDisplay() {
  // The variable goes back to what it was, unless a display made after this one has named its
  // own bus meanwhile.
  const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (busAddress_.empty() || !now || now != busAddress_) return;
  // The earlier value is restored if there was one; if the variable was unset before, it is unset
  // again.
  if (addressBeforeBus_)
    setenv("DBUS_SESSION_BUS_ADDRESS", addressBeforeBus_->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool VirtualDisplay::StartSessionBus(const std::filesystem::path& logFolder) {
  // Without dbus-daemon on PATH the display goes on without a bus, and this still succeeds.
  if (FindInPath("dbus-daemon").empty()) return true;
  const auto folder = logFolder / "session-bus";
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (failed) {
    error_ = "cannot prepare a session bus in " + logFolder.string();
    return false;
  }
  const auto log = logFolder / "session-bus.log";
  Launch launch;
  // The session bus's rules, with no service to start (scripts/session-bus.conf).
  launch.argv = {"dbus-daemon",
                 "--nofork",
                 "--nopidfile",
                 "--config-file=" E2E_SESSION_BUS_CONFIG,
                 "--address=unix:dir=" + folder.string(),
                 "--print-address=3"};
  launch.output = log;
  std::string startError;
  std::optional<std::string> address;
  // `--print-address=3` makes dbus-daemon write its address to descriptor 3, the pipe that
  // StartAndReadLine reads.
  bus_ = StartAndReadLine(launch, startError, address);
  if (!bus_) {
    error_ = startError;
    return false;
  }
  if (!address || address->empty()) {
    error_ = "dbus-daemon gave no address: " + LastLines(log);
    return false;
  }
  busAddress_ = *address;
  // The earlier value is kept only when the variable was set, so the destructor can tell "unset"
  // from "set to something".
  if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) addressBeforeBus_ = before;
  setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  return true;
}

void VirtualDisplay::KillServer() {
  // Does nothing when Xvfb never started; otherwise it waits up to 5 s for the killed server to be
  // reaped.
  if (!xvfb_) return;
  xvfb_->Signal(SIGKILL);
  xvfb_->WaitFor(5s);
}

// Counts the fonts whose names match `pattern`, up to 100000, over a connection of its own; gives
// nothing when the display cannot be opened.
std::optional<int> CountFonts(const std::string& display, const std::string& pattern) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return std::nullopt;
  int count = 0;
  char** names = XListFonts(connection, pattern.c_str(), 100000, &count);
  if (names) XFreeFontNames(names);
  XCloseDisplay(connection);
  return count;
}

// The layout of an X authority record (Xau): a 16-bit family, then address, display number,
// protocol name and data, each a 16-bit big-endian length followed by its bytes.
bool WriteCookieFile(const std::filesystem::path& path) {
  constexpr std::uint16_t kFamilyWild = 0xFFFF;  // any address, any display number
  const std::string protocol = "MIT-MAGIC-COOKIE-1";
  std::random_device random;
  std::string cookie(16, '\0');
  // Each of the 16 cookie bytes is the low byte of one random_device draw.
  for (char& byte : cookie) byte = static_cast<char>(random() & 0xFF);

  std::string record;
  // Big-endian: the 18-character protocol name's length is written as the bytes 0x00 0x12.
  const auto put16 = [&](std::size_t value) {
    record.push_back(static_cast<char>((value >> 8) & 0xFF));
    record.push_back(static_cast<char>(value & 0xFF));
  };
  const auto putCounted = [&](const std::string& bytes) {
    put16(bytes.size());
    record += bytes;
  };
  put16(kFamilyWild);
  putCounted("");  // address
  putCounted("");  // display number
  putCounted(protocol);
  putCounted(cookie);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  // True only when both the write and the flush left the stream good.
  return static_cast<bool>(out.flush());
}

// --- XClient -----------------------------------------------------------------------------------

std::optional<XClient> XClient::Connect(const std::string& display) {
  // The handler is process-wide in Xlib, so it covers every connection this process opens,
  // including those of Weston and CountFonts.
  XSetErrorHandler(IgnoreXErrors);
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return std::nullopt;
  return XClient(connection);
}

XClient::XClient(_XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {}

XClient::XClient(XClient&& other) noexcept
    : display_(other.display_),
      root_(other.root_),
      rootMask_(other.rootMask_),
      pings_(other.pings_),
      pingSelectedRoot_(other.pingSelectedRoot_) {
  // The moved-from object gives up the connection, so only one destructor closes it.
  other.display_ = nullptr;
}

XClient& XClient::operator=(XClient&& other) noexcept {
  if (this != &other) {
    // An assigned-to object closes its own connection first, so that connection is not leaked.
    if (display_) XCloseDisplay(display_);
    display_ = other.display_;
    root_ = other.root_;
    rootMask_ = other.rootMask_;
    pings_ = other.pings_;
    pingSelectedRoot_ = other.pingSelectedRoot_;
    other.display_ = nullptr;
  }
  return *this;
}

XClient::~XClient() {
  if (display_) XCloseDisplay(display_);
}

unsigned long XClient::Intern(const char* name) { return XInternAtom(display_, name, False); }

std::optional<std::vector<unsigned char>> XClient::Property(Window window, unsigned long property,
                                                            unsigned long type, int format,
                                                            unsigned long* count) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length argument counts 32-bit units, so at most 256 KiB of a value is read.
  if (XGetWindowProperty(display_, window, property, 0, 1 << 16, False, type, &actualType,
                         &actualFormat, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned char>> bytes;
  // Gives nothing when the property is absent (type None) or its format differs from the one
  // asked: asking format 32 of an 8-bit string gives nothing.
  if (data && actualType != None && actualFormat == format) {
    // Xlib hands format-32 items over as longs.
    const std::size_t size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.emplace(data, data + items * size);
    if (count) *count = items;
  }
  if (data) XFree(data);
  return bytes;
}

std::optional<unsigned long> XClient::Cardinal(Window window, const char* property) {
  unsigned long count = 0;
  const auto bytes = Property(window, Intern(property), AnyPropertyType, 32, &count);
  // Only the first item is read; a property with no items gives nothing.
  if (!bytes || count == 0) return std::nullopt;
  long value;
  std::memcpy(&value, bytes->data(), sizeof value);
  return static_cast<unsigned long>(value);
}

std::string XClient::WindowManager() {
  const auto check = Cardinal(root_, "_NET_SUPPORTING_WM_CHECK");
  if (!check) return {};
  const auto self = Cardinal(static_cast<Window>(*check), "_NET_SUPPORTING_WM_CHECK");
  // The check window must carry the same property pointing at itself; after a killed manager, the
  // root still names a window that no longer answers.
  if (!self || *self != *check) return {};  // a stale property of a window manager that left
  const std::string name = Title(static_cast<Window>(*check));
  // A manager whose check window has no title still counts as present, since "unnamed" is not
  // empty.
  return name.empty() ? "unnamed" : name;
}

bool XClient::ProbeWindowManager(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  bool managed = false;
  while (!managed && Clock::now() < deadline) {
    // A map request that arrives while openbox is still starting may be dropped, so each try
    // maps a fresh window.
    const Window probe =
        XCreateSimpleWindow(display_, root_, 0, 0, 16, 16, 0, 0, WhitePixel(display_, 0));
    XMapWindow(display_, probe);
    XSync(display_, False);
    // Each try waits up to 300 ms, polling every 10 ms, for the manager to give the probe the
    // normal state and map it; the probe is then destroyed whatever the outcome.
    managed = PollUntil([&] { return WmState(probe) == kNormal && Viewable(probe); }, 300ms, 10ms);
    XDestroyWindow(display_, probe);
    XSync(display_, False);
  }
  return managed;
}

bool XClient::HasXTest() {
  int eventBase, errorBase, major, minor;
  return XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
}

// A depth-first walk with an explicit stack, giving every descendant of the root but not the root
// itself.
std::vector<Window> XClient::AllWindows() {
  std::vector<Window> windows;
  std::vector<Window> pending{root_};
  while (!pending.empty()) {
    const Window parent = pending.back();
    pending.pop_back();
    Window rootReturn, parentReturn;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window destroyed during the walk makes XQueryTree fail; the ignored error just skips that
    // window.
    if (!XQueryTree(display_, parent, &rootReturn, &parentReturn, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) {
      windows.push_back(children[i]);
      pending.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  return windows;
}

std::optional<Window> XClient::WindowOfProcess(pid_t pid) {
  for (const Window window : AllWindows()) {
    const auto owner = Cardinal(window, "_NET_WM_PID");
    // The first match in AllWindows order wins; windows without _NET_WM_PID are passed over.
    if (owner && *owner == static_cast<unsigned long>(pid)) return window;
  }
  return std::nullopt;
}

std::optional<Window> XClient::ViewableNamed(const std::string& name) {
  for (const Window window : AllWindows())
    if (WmName(window) == name && Viewable(window)) return window;
  return std::nullopt;
}

// WM_NAME as it is stored: SDL writes it as UTF8_STRING, which XFetchName turns down.
std::string XClient::WmName(Window window) {
  const auto bytes = Property(window, XA_WM_NAME, AnyPropertyType, 8, nullptr);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{};
}

std::string XClient::Title(Window window) {
  const auto utf8 = Property(window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, nullptr);
  // _NET_WM_NAME in UTF8_STRING is preferred, with WM_NAME as the fallback; neither gives an empty
  // string.
  return utf8 ? std::string(utf8->begin(), utf8->end()) : WmName(window);
}

bool XClient::Viewable(Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

int XClient::WmState(Window window) {
  const Atom wmState = Intern("WM_STATE");
  unsigned long count = 0;
  const auto bytes = Property(window, wmState, wmState, 32, &count);
  // -1 means no WM_STATE at all, which is not a value a manager writes there.
  if (!bytes || count == 0) return -1;
  long state;
  std::memcpy(&state, bytes->data(), sizeof state);
  return static_cast<int>(state);
}

std::optional<Rect> XClient::RootGeometry(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  // Translating the origin to the root gives absolute coordinates even when a window manager has
  // reparented the window into a frame.
  if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

std::optional<FrameExtents> XClient::Extents(Window window) {
  unsigned long count = 0;
  const auto bytes = Property(window, Intern("_NET_FRAME_EXTENTS"), AnyPropertyType, 32, &count);
  // The four items are left, right, top and bottom, in that order; fewer than four give nothing.
  if (!bytes || count < 4) return std::nullopt;
  long values[4];
  std::memcpy(values, bytes->data(), sizeof values);
  return FrameExtents{values[0], values[1], values[2], values[3]};
}

// Turns 0xRRGGBB into a pixel of the picture's visual. For the 5-bit red mask 0xF800, 0xFF >> 3
// gives 31, which shifted by 11 is 0xF800. A 10-bit channel is scaled up with rounding instead:
// 255 gives (260865 + 127) / 255 = 1023.
std::uint32_t PixelOf(const RawPicture& picture, std::uint32_t rgb) {
  const auto channel = [](std::uint32_t value, std::uint32_t mask) {
    const int bits = std::popcount(mask);
    const std::uint32_t full = (std::uint32_t{1} << bits) - 1;
    return (bits <= 8 ? value >> (8 - bits) : (value * full + 127) / 255) << std::countr_zero(mask);
  };
  return channel(rgb >> 16 & 0xFF, picture.redMask) | channel(rgb >> 8 & 0xFF, picture.greenMask) |
         channel(rgb & 0xFF, picture.blueMask);
}

// The reverse of PixelOf, rounding to the nearest 8-bit value: on a 5-bit channel, 31 gives (7905
// + 15) / 31 = 255 and 16 gives 4095 / 31 = 132.
std::uint32_t ColourOf(const RawPicture& picture, std::uint32_t pixel) {
  const auto channel = [pixel](std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t full = mask >> shift, value = (pixel & mask) >> shift;
    return (value * 255 + full / 2) / full;
  };
  return channel(picture.redMask) << 16 | channel(picture.greenMask) << 8 |
         channel(picture.blueMask);
}

std::optional<RawPicture> XClient::CaptureRaw(Window window) {
  XWindowAttributes attributes;
  // Only a viewable window is captured, since XGetImage cannot read an unmapped one.
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
    return std::nullopt;
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  RawPicture picture;
  picture.width = image->width;
  picture.height = image->height;
  picture.redMask = static_cast<std::uint32_t>(attributes.visual->red_mask);
  picture.greenMask = static_cast<std::uint32_t>(attributes.visual->green_mask);
  picture.blueMask = static_cast<std::uint32_t>(attributes.visual->blue_mask);
  picture.directColour = attributes.visual->c_class == DirectColor;
  picture.pixels.reserve(static_cast<std::size_t>(image->width) *
                         static_cast<std::size_t>(image->height));
  // Pixels are stored row by row, so (x, y) is at index y * width + x.
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
  XDestroyImage(image);
  return picture;
}

std::optional<Picture> XClient::Capture(Window window) {
  auto raw = CaptureRaw(window);
  if (!raw) return std::nullopt;
  const auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
    // Scaled to 8 bits whatever the visual's channel depth, so that only a full channel gives
    // 255: on a 10-bit channel 0x3FC is not full red, though its top 8 bits are.
    if (mask == 0) return std::uint32_t{0};
    const std::uint32_t full = mask >> std::countr_zero(mask);
    const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
    // The scaling truncates: on a 10-bit channel 0x3FC gives 1020 * 255 / 1023 = 254. The 64-bit
    // product keeps wide channels from overflowing.
    return static_cast<std::uint32_t>(std::uint64_t{value} * 255 / full);
  };
  // Only the pixel vector is moved out of `raw`; its masks stay valid for the loop below.
  Picture picture{raw->width, raw->height, std::move(raw->pixels)};
  for (std::uint32_t& pixel : picture.pixels)
    pixel = channel(pixel, raw->redMask) << 16 | channel(pixel, raw->greenMask) << 8 |
            channel(pixel, raw->blueMask);
  return picture;
}

std::vector<std::uint32_t> XClient::ShownColours(Window window,
                                                 const std::vector<std::uint32_t>& pixels) {
  XWindowAttributes attributes;
  // No pixels, or a window that cannot be read, gives an empty result without querying the
  // colormap.
  if (pixels.empty() || !XGetWindowAttributes(display_, window, &attributes)) return {};
  std::vector<XColor> colours(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) colours[i].pixel = pixels[i];
  XQueryColors(display_, attributes.colormap, colours.data(), static_cast<int>(colours.size()));
  std::vector<std::uint32_t> shown;
  const auto eight = [](unsigned short value) {
    // 16-bit colormap values are rounded to 8 bits: 0xFFFF gives 255, and 32768 gives 8388607 /
    // 65535 = 128.
    return static_cast<std::uint32_t>((value * 255u + 32767u) / 65535u);
  };
  for (const XColor& colour : colours)
    shown.push_back(eight(colour.red) << 16 | eight(colour.green) << 8 | eight(colour.blue));
  return shown;
}

Window XClient::FocusedWindow() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

bool XClient::Focus(Window window, Clock::duration timeout) {
  // Each round checks first and only then asks for focus and syncs, so focus taken away by another
  // client is asked for again until the timeout.
  return PollUntil(
      [&] {
        if (FocusedWindow() == window) return true;
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
        return FocusedWindow() == window;
      },
      timeout);
}

void XClient::TapKey(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  // A press and a release of the keysym's keycode, flushed by the sync so they reach the server
  // before this returns.
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XClient::MovePointer(int x, int y) {
  // x and y are root coordinates on the default screen, not relative to any window.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

void XClient::Click(int x, int y) {
  // The pointer is moved first so that the button press lands at (x, y).
  MovePointer(x, y);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

Window XClient::TransientFor(Window window) {
  Window owner = 0;
  // 0 when the window has no WM_TRANSIENT_FOR hint.
  return XGetTransientForHint(display_, window, &owner) ? owner : 0;
}

std::vector<long> XClient::Longs(Window window, const char* property) {
  unsigned long count = 0;
  const auto bytes = Property(window, Intern(property), AnyPropertyType, 32, &count);
  // Empty when the property is absent or not of format 32.
  std::vector<long> items(bytes ? count : 0);
  if (!items.empty()) std::memcpy(items.data(), bytes->data(), count * sizeof(long));
  return items;
}

std::vector<std::string> XClient::AtomNames(Window window, const char* property) {
  std::vector<std::string> names;
  for (const long atom : Longs(window, property)) {
    char* name = XGetAtomName(display_, static_cast<Atom>(atom));
    // Names come in property order; an atom with no name gives an empty string, which keeps the
    // list aligned with Longs.
    names.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  return names;
}

std::optional<SizeHints> XClient::NormalHints(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return std::nullopt;
  SizeHints result;
  // Fields whose flag is not set keep SizeHints' own defaults.
  if (hints.flags & PMinSize) {
    result.minWidth = hints.min_width;
    result.minHeight = hints.min_height;
  }
  if (hints.flags & PMaxSize) {
    result.maxWidth = hints.max_width;
    result.maxHeight = hints.max_height;
  }
  if (hints.flags & PWinGravity) result.gravity = hints.win_gravity;
  // True when either the user or the program gave a position.
  result.position = (hints.flags & (USPosition | PPosition)) != 0;
  return result;
}

void XClient::SendClientMessage(Window to, long mask, Window window, const char* type,
                                std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = Intern(type);
  event.xclient.format = 32;
  // At most five longs fit into a client message; the rest stay zero from the zero-initialised
  // event.
  std::copy(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 5),
            event.xclient.data.l);
  XSendEvent(display_, to, False, mask, &event);
}

void XClient::SendToWindowManager(Window window, const char* type,
                                  std::initializer_list<long> data) {
  // Sent to the root with the substructure masks, so it reaches the window manager, which selects
  // substructure redirection there.
  SendClientMessage(root_, SubstructureRedirectMask | SubstructureNotifyMask, window, type, data);
  XSync(display_, False);
}

void XClient::SendToClient(Window window, const char* type, std::initializer_list<long> data) {
  // No event mask: the event goes to the client that made the window.
  SendClientMessage(window, NoEventMask, window, type, data);
}

void XClient::Iconify(Window window) {
  // XIconifyWindow asks the window manager to iconify through WM_CHANGE_STATE; the sync only makes
  // sure the request is sent.
  XIconifyWindow(display_, window, DefaultScreen(display_));
  XSync(display_, False);
}

// Source indication 2: the request comes from a pager, which window managers obey at once.
void XClient::Activate(Window window) {
  SendToWindowManager(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
}

void XClient::RequestClose(Window window) {
  // For _NET_CLOSE_WINDOW the time comes first and the source indication second, the reverse of
  // _NET_ACTIVE_WINDOW.
  SendToWindowManager(window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

void XClient::SendClose(Window window) {
  // The WM_DELETE_WINDOW protocol message, as a window manager sends it when the user closes a
  // window.
  SendToClient(window, "WM_PROTOCOLS",
               {static_cast<long>(Intern("WM_DELETE_WINDOW")), CurrentTime});
  XSync(display_, False);
}

void XClient::RequestMaximize(Window window) {
  // _NET_WM_STATE_ADD, both maximized states, from a pager (as wmctrl says).
  SendToWindowManager(window, "_NET_WM_STATE",
                      {1, static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_VERT")),
                       static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
}

void XClient::Resize(Window window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

Window XClient::MapCover(const Rect& where, std::uint32_t rgb) {
  XSetWindowAttributes attributes{};
  // Override-redirect keeps any window manager from framing or moving the cover, and it is raised
  // above every other window.
  attributes.override_redirect = True;
  attributes.background_pixel = rgb;  // the 24-bit TrueColor visual of the test's Xvfb
  const Window cover =
      XCreateWindow(display_, root_, where.x, where.y, static_cast<unsigned>(where.width),
                    static_cast<unsigned>(where.height), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display_, cover);
  XSync(display_, False);
  return cover;
}

void XClient::DestroyCover(Window cover) {
  XDestroyWindow(display_, cover);
  XSync(display_, False);
}

void XClient::Move(Window window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  XSync(display_, False);
}

bool XClient::HasNetWmState(Window window, const char* state) {
  unsigned long count = 0;
  // The property is a list of atoms; any one equal to `state` counts, and an absent property gives
  // false.
  const auto bytes = Property(window, Intern("_NET_WM_STATE"), XA_ATOM, 32, &count);
  if (!bytes) return false;
  const Atom wanted = Intern(state);
  for (unsigned long i = 0; i < count; ++i) {
    long atom;
    std::memcpy(&atom, bytes->data() + i * sizeof atom, sizeof atom);
    if (static_cast<Atom>(atom) == wanted) return true;
  }
  return false;
}

void XClient::SelectOnRoot(long mask, bool on) {
  // `rootMask_` accumulates, so turning one mask off keeps the others that are selected.
  rootMask_ = on ? rootMask_ | mask : rootMask_ & ~mask;
  XSelectInput(display_, root_, rootMask_);
  XSync(display_, False);
}

bool XClient::WaitForEvent(XEvent& event, Clock::time_point deadline) {
  for (;;) {
    // Events already queued come first; the connection is polled only when the queue is empty.
    if (XPending(display_)) {
      XNextEvent(display_, &event);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // Each wait lasts at most 1 s, after which the loop checks XPending, which reads whatever has
    // arrived, and the deadline again.
    poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
}

namespace {

// What ChangedBefore looks for among the queued events, which Xlib shows it one by one.
struct ChangeSearch {
  Window window;
  const std::vector<unsigned long>* properties;
  // Only events whose serial is below this request count, so changes made after the caller's read
  // are ignored.
  unsigned long request;
  bool found = false;
};

// Takes no event out of the queue: it only looks.
Bool LookForChange(Display*, XEvent* event, XPointer argument) {
  auto* search = reinterpret_cast<ChangeSearch*>(argument);
  // An event's serial is the last request of this client the server had handled when it made
  // the event.
  if (event->type == PropertyNotify && event->xproperty.window == search->window &&
      event->xproperty.serial < search->request &&
      std::find(search->properties->begin(), search->properties->end(), event->xproperty.atom) !=
          search->properties->end())
    search->found = true;
  return False;
}

struct MapSearch {
  Window window;
  bool found = false;
};

Bool LookForMap(Display*, XEvent* event, XPointer argument) {
  auto* search = reinterpret_cast<MapSearch*>(argument);
  if (event->type == MapNotify && event->xmap.window == search->window) search->found = true;
  return False;
}

}  // namespace

bool XClient::ChangedBefore(Window window, const std::vector<unsigned long>& properties,
                            unsigned long request) {
  ChangeSearch search{window, &properties, request};
  XEvent unused;
  // The predicate never matches, so XCheckIfEvent shows it each queued event and removes none.
  XCheckIfEvent(display_, &unused, LookForChange, reinterpret_cast<XPointer>(&search));
  return search.found;
}

bool XClient::MapQueued(Window window) {
  MapSearch search{window};
  XEvent unused;
  XCheckIfEvent(display_, &unused, LookForMap, reinterpret_cast<XPointer>(&search));
  return search.found;
}

void XClient::WatchNewWindows() { SelectOnRoot(SubstructureNotifyMask, true); }

std::optional<FirstMapping> XClient::WaitForFirstMapping(pid_t pid, Clock::duration timeout) {
  const Atom pidAtom = Intern("_NET_WM_PID");
  const std::vector<unsigned long> titles = {XA_WM_NAME, Intern("_NET_WM_NAME")};
  Intern("UTF8_STRING");  // known from here on, so that reading a title is one request
  std::set<Window> candidates;
  Window program = 0;
  std::optional<FirstMapping> mapping;
  // Read once the map has reached this client, the title is the one at the map unless it
  // changed between the two, which the queue then shows.
  const auto readTitle = [&](bool mappedBeforeFollowed) {
    // This is the serial of the title read below. A queued title change with a lower serial
    // happened before the read, so the title read is not the one at the map.
    const unsigned long request = NextRequest(display_);
    mapping = FirstMapping{program, Title(program), false};
    // A window mapped before it was followed has no map event to bound its title, so such a
    // mapping is never exact.
    mapping->exact = !mappedBeforeFollowed && !ChangedBefore(program, titles, request);
  };
  const auto identify = [&](Window window) {
    const auto owner = Cardinal(window, "_NET_WM_PID");
    // Windows of another process, or without the pid yet, are left; a pid set later arrives as a
    // PropertyNotify of a candidate.
    if (!owner || *owner != static_cast<unsigned long>(pid)) return;
    program = window;
    // Mapped before this client followed it, when no map of it waits in the queue.
    if (Viewable(program) && !MapQueued(program)) readTitle(true);
  };
  const auto deadline = Clock::now() + timeout;
  XEvent event;
  while (!mapping && WaitForEvent(event, deadline)) {
    switch (event.type) {
      case CreateNotify:
        // Followed from its creation on, so that its map cannot be missed; SDL sets the pid
        // right after creating the window, which may be before or after this selection.
        if (event.xcreatewindow.parent != root_ || program) break;
        // Followed before identify looks at the pid, so a pid set just after that look still
        // arrives as an event.
        Follow(event.xcreatewindow.window);
        candidates.insert(event.xcreatewindow.window);
        identify(event.xcreatewindow.window);
        break;
      case PropertyNotify:
        if (!program && event.xproperty.atom == pidAtom && candidates.count(event.xproperty.window))
          identify(event.xproperty.window);
        break;
      case MapNotify:
        if (program && event.xmap.window == program) readTitle(false);
        break;
      case DestroyNotify:
        // When the identified window is destroyed before it maps, a later pid change on another
        // candidate can identify a new one.
        if (event.xdestroywindow.window == program) program = 0;
        break;
      default:
        break;
    }
  }
  // Stop following the others: later requests on this connection should not queue events
  // nobody reads.
  SelectOnRoot(SubstructureNotifyMask, false);
  for (const Window window : candidates)
    if (!mapping || window != mapping->window) XSelectInput(display_, window, NoEventMask);
  XSync(display_, False);
  return mapping;
}

void XClient::Follow(Window window) {
  // Interned here so that a later Title of this window takes no extra round trip to resolve the
  // atoms.
  Intern("_NET_WM_NAME");
  Intern("UTF8_STRING");
  XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
  XSync(display_, False);
}

std::optional<TitleChange> XClient::NextTitleChange(Window window, Clock::duration timeout) {
  const std::vector<unsigned long> name = {Intern("_NET_WM_NAME")};
  const auto deadline = Clock::now() + timeout;
  XEvent event;
  while (WaitForEvent(event, deadline)) {
    // Other events read here are discarded, not requeued.
    if (event.type != PropertyNotify || event.xproperty.window != window ||
        event.xproperty.atom != name.front())
      continue;
    TitleChange change;
    change.time = event.xproperty.time;
    const unsigned long request = NextRequest(display_);
    change.title = Title(window);
    // Exact unless another _NET_WM_NAME change of this window, handled before the title read, is
    // still queued.
    change.exact = !ChangedBefore(window, name, request);
    return change;
  }
  return std::nullopt;
}

bool XClient::Ping(Window window, Clock::duration timeout) {
  return WaitForPong(window, SendPing(window), timeout);
}

long XClient::SendPing(Window window) {
  // The answer goes to the root window, for whoever selects its substructure.
  if (!(rootMask_ & SubstructureNotifyMask)) {
    SelectOnRoot(SubstructureNotifyMask, true);
    pingSelectedRoot_ = true;
  }
  // The serial goes where a window manager puts its time stamp.
  SendToClient(window, "WM_PROTOCOLS",
               {static_cast<long>(Intern("_NET_WM_PING")), ++pings_, static_cast<long>(window)});
  // XFlush rather than XSync: the ping goes out without a round trip, and the answer is collected
  // by WaitForPong.
  XFlush(display_);
  return pings_;
}

namespace {

struct PongSearch {
  Window root, window;
  Atom protocols, ping;
  long serial;
};

// Matches the answer to one ping, so that it alone is taken out of the queue.
Bool IsPong(Display*, XEvent* event, XPointer argument) {
  const auto& p = *reinterpret_cast<const PongSearch*>(argument);
  // The client answers by sending the same message back to the root, with the ping atom, the
  // serial and the window unchanged.
  return event->type == ClientMessage && event->xclient.window == p.root &&
         event->xclient.message_type == p.protocols &&
         event->xclient.data.l[0] == static_cast<long>(p.ping) &&
         event->xclient.data.l[1] == p.serial &&
         event->xclient.data.l[2] == static_cast<long>(p.window);
}

}  // namespace

bool XClient::WaitForPong(Window window, long ping, Clock::duration timeout) {
  PongSearch search{root_, window, Intern("WM_PROTOCOLS"), Intern("_NET_WM_PING"), ping};
  bool answered = false;
  const auto deadline = Clock::now() + timeout;
  // Every other event stays queued, in order, for whoever waits for it next.
  XEvent event;
  while (
      !(answered = XCheckIfEvent(display_, &event, IsPong, reinterpret_cast<XPointer>(&search)))) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // When data has arrived, XEventsQueued reads it into the queue so that the next XCheckIfEvent
    // can see it.
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) > 0)
      XEventsQueued(display_, QueuedAfterReading);
  }
  // Only a root selection that SendPing itself made is undone, and only once the answer has come.
  if (answered && pingSelectedRoot_) {
    SelectOnRoot(SubstructureNotifyMask, false);
    pingSelectedRoot_ = false;
  }
  return answered;
}

std::pair<bool, bool> XClient::UnmappedAndMappedAgain(Window window,
                                                      const std::function<void()>& action,
                                                      Clock::duration timeout) {
  // Selected before `action` runs, so an unmap caused by the action cannot come before the
  // selection.
  XSelectInput(display_, window, StructureNotifyMask);
  XSync(display_, False);
  action();
  bool unmapped = false, mappedAgain = false;
  const auto deadline = Clock::now() + timeout;
  while (!mappedAgain && Clock::now() < deadline) {
    while (!mappedAgain && XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      // Events of other windows are discarded; a map counts only after an unmap, so {true, false}
      // means the window went but did not come back in time.
      if (event.xany.window != window) continue;
      if (event.type == UnmapNotify) unmapped = true;
      if (event.type == MapNotify && unmapped) mappedAgain = true;
    }
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // Between drains the connection is polled for 10 ms, so the deadline is checked at least that
    // often.
    if (!mappedAgain) poll(&p, 1, 10);
  }
  // This replaces the whole selection of this client on the window, including one made earlier by
  // Follow.
  XSelectInput(display_, window, NoEventMask);
  XSync(display_, False);
  return {unmapped, mappedAgain};
}

std::optional<FirstView> XClient::WaitForFirstView(const std::string& name,
                                                   Clock::duration timeout) {
  // CreateNotify events of the root's children reach this client only while the root's
  // substructure is selected, as WatchNewWindows does; that selection is turned off at the end.
  std::set<Window> candidates;
  std::optional<FirstView> view;
  // Looked at on each map: the window's own, or its frame's (a child of the root) under a window
  // manager, whichever brings it into view last.
  const auto look = [&] {
    for (const Window window : candidates) {
      if (WmName(window) != name || !Viewable(window)) continue;
      if (const auto area = RootGeometry(window)) view = FirstView{window, *area};
      // The search stops at the first candidate with this name that is viewable, in window-id
      // order, even when its geometry cannot be read.
      return;
    }
  };
  const auto deadline = Clock::now() + timeout;
  while (!view && Clock::now() < deadline) {
    while (!view && XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root_ &&
          !event.xcreatewindow.override_redirect) {
        // Each new top-level window is selected so that its MapNotify arrives here; the sync makes
        // sure the selection is in place before look() checks it.
        XSelectInput(display_, event.xcreatewindow.window, StructureNotifyMask);
        XSync(display_, False);
        candidates.insert(event.xcreatewindow.window);
        look();  // mapped before it was selected
      } else if (event.type == MapNotify) {
        look();
      }
    }
    if (view) break;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, 10);
  }
  SelectOnRoot(SubstructureNotifyMask, false);
  for (const Window window : candidates) XSelectInput(display_, window, NoEventMask);
  XSync(display_, False);
  return view;
}

}  // namespace e2e
