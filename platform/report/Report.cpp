/*
 * Formats a printf-style report as one "name: text" line and sends it to stderr in a single write.
 * Line names it after the program, LineAs after a given name, and both pass their arguments to
 * Write.
 */
#include "Report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace report {
namespace {

void Write(const char* name, const char* format, va_list arguments) {
  std::string line = name;
  line += ": ";
  va_list again;
  // The length is measured on a copy, because a va_list can be read only once and the real write
  // needs the original.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  // An empty text or a format error leaves just "name: ".
  if (length > 0) {
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(length) + 1);  // room for vsnprintf's NUL
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, arguments);
    // Drops the NUL vsnprintf wrote, which would otherwise go into the output.
    line.pop_back();
  }
  line += '\n';
  // stderr is unbuffered, so the whole line leaves in one write.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write(program_invocation_short_name, format, arguments);
  va_end(arguments);
}

void LineAs(const char* name, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write(name, format, arguments);
  va_end(arguments);
}

}  // namespace report
