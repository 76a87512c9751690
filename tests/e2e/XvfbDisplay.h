// Displays the shared VirtualDisplay does not make: Xvfb started with options of the test's own
// (a font path without fonts, access control by cookie), with or without openbox on it. And the
// two things such tests need to know about a display: which fonts it offers, and a cookie file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

namespace e2e {

class XvfbDisplay {
 public:
  // Xvfb on a display number of its own choosing, with `options` after the usual ones; openbox
  // on it when `windowManager`. When either cannot be had, ok() is false and error() says why.
  XvfbDisplay(const std::filesystem::path& logFolder, const std::vector<std::string>& options,
              bool windowManager);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }  // ":N"

 private:
  std::string error_;
  std::string name_;
  std::optional<Process> xvfb_;  // declared first: it goes last
  std::optional<Process> openbox_;
};

// How many fonts the X server on `display` lists for the XLFD `pattern`; nothing when the
// display cannot be opened.
std::optional<int> CountFonts(const std::string& display, const std::string& pattern);

// Writes an X authority file holding one MIT-MAGIC-COOKIE-1 of random bytes, for any display.
// An X server started with `-auth` on it lets in only clients that present this cookie.
bool WriteCookieFile(const std::filesystem::path& path);

}  // namespace e2e
