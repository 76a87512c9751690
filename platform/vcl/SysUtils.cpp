// Format: printf formatting with the user's decimal separator.
#include "SysUtils.h"

#include <locale.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// The user's numeric conventions, resolved from the environment the way setlocale(LC_NUMERIC,
// "") would, without changing the process-wide locale. Falls back to "C" when the named locale
// is not installed.
locale_t UserNumericLocale() {
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    return user ? user : newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

}  // namespace

std::string Format(const char* format, ...) {
  const locale_t previous = uselocale(UserNumericLocale());
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  uselocale(previous);
  return text;
}
