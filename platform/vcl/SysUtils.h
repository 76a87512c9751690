// GUI framework stand-in, text formatting: Format.
//
// Provides: printf-style formatting whose decimal separator is the user's, as the C library
// resolves LC_ALL, LC_NUMERIC and LANG (read once, like the framework's format settings).
// Leaves out: the framework's own directives (%s on variants, %m, %n); the format string is
// printf's.
#pragma once

#include <string>

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
