/*
 * Starts an Xvfb server that chooses its own display number and reports it on a pipe, and
 * optionally starts openbox on it, waiting until an X client sees a window manager. Each stage
 * stores a message in error_ and returns early on failure, so name_ and the processes after it
 * stay unset. The free functions count a display's fonts through Xlib and write a one-record X
 * authority file.
 */
#include "XvfbDisplay.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>

#include "XSession.h"

namespace e2e {

namespace {

// Xvfb writes its display number to the -displayfd pipe once it accepts connections.
std::optional<std::string> ReadDisplayNumber(int fd, Clock::duration timeout) {
  std::string text;
  // The deadline is fixed once, so retries after EINTR or partial reads do not extend the total
  // wait.
  const auto deadline = Clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Milliseconds round down: under 1 ms left counts as timed out.
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means poll timed out; any other error ends the wait too.
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // Xvfb ended without a display
    // Partial reads accumulate until a newline arrives, e.g. "1" then "7\n" gives "17\n".
    text.append(buffer, static_cast<std::size_t>(got));
  }
  text.erase(text.find('\n'));
  // Only non-empty, all-digit text is accepted, so "17" becomes the name ":17" and anything else
  // is an error.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  return digits ? std::optional<std::string>(text) : std::nullopt;
}

std::string Tail(const std::filesystem::path& log) {
  std::string text = ReadFile(log);
  // Keeps only the last 600 characters, prefixed with "...", so error messages stay short.
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  return text.empty() ? "(no output)" : text;
}

}  // namespace

XvfbDisplay::XvfbDisplay(const std::filesystem::path& logFolder,
                         const std::vector<std::string>& options, bool windowManager) {
  // Both programs are required even when no window manager is asked for.
  for (const char* program : {"Xvfb", "openbox"}) {
    if (FindInPath(program).empty()) {
      error_ = std::string(program) + " is not installed (scripts/packages.sh lists it)";
      return;
    }
  }
  int pipeFds[2];
  // Both ends close on exec, so programs started later do not inherit the pipe.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  const auto xvfbLog = logFolder / "xvfb-with-options.log";
  Launch xvfb;
  xvfb.argv = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
               "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  xvfb.argv.insert(xvfb.argv.end(), options.begin(), options.end());
  xvfb.output = xvfbLog;
  xvfb.passFd = pipeFds[1];
  std::string startError;
  xvfb_ = Process::Start(xvfb, startError);
  // The parent's write end must be closed before reading, or an Xvfb that exits early would leave
  // read waiting for the timeout instead of seeing end of file.
  close(pipeFds[1]);
  const auto number = xvfb_ ? ReadDisplayNumber(pipeFds[0], 20s) : std::nullopt;
  // The read end is closed on every path, before any early return.
  close(pipeFds[0]);
  if (!xvfb_) {
    error_ = startError;
    return;
  }
  if (!number) {
    error_ = "Xvfb gave no display: " + Tail(xvfbLog);
    return;
  }
  name_ = ":" + *number;
  if (!windowManager) return;

  const auto openboxLog = logFolder / "openbox-with-options.log";
  Launch openbox;
  openbox.argv = {"openbox", "--sm-disable"};
  openbox.setEnv = {"DISPLAY=" + name_};
  openbox.output = openboxLog;
  openbox_ = Process::Start(openbox, startError);
  if (!openbox_) {
    error_ = startError;
    return;
  }
  auto client = XClient::Connect(name_);
  if (!client) {
    error_ = "cannot connect to Xvfb on " + name_;
    return;
  }
  // The poll also stops if openbox exits; the second Running check separates that case from a real
  // takeover.
  if (!PollUntil([&] { return !client->WindowManager().empty() || !openbox_->Running(); }, 20s) ||
      !openbox_->Running()) {
    error_ = "openbox did not take over " + name_ + ": " + Tail(openboxLog);
  }
}

std::optional<int> CountFonts(const std::string& display, const std::string& pattern) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return std::nullopt;
  int count = 0;
  // At most 100000 names are asked for; the list is freed and only the count kept.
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
  // Each byte comes from the low 8 bits of one random_device draw.
  for (char& byte : cookie) byte = static_cast<char>(random() & 0xFF);

  std::string record;
  // Big-endian, high byte first: 18, the protocol name's length, becomes 0x00 0x12.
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
  // An existing file is overwritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  // True only if the stream is still good after writing and flushing.
  return static_cast<bool>(out.flush());
}

}  // namespace e2e
