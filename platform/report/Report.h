// One line on standard error for every report the program and its runtime make.
//
// Provides: report::Line, the one way to tell the user something on stderr that no window can
// show (no display, a lost display, a runtime that cannot be used, a screen no device can be made
// on). The line names the program, as command-line tools do:
//
//   report::Line("lost the connection to display \"%s\"", name);
//     -> Project1: lost the connection to display ":0"
//
// The text is printf's format and arguments, without the program's name, a trailing full stop
// or a newline. Each line goes out in a single write, so that other output to stderr does not
// break into it, and is flushed at once, so it is there even if the process ends next.
// Both binaries use it: the runtime's lines name the program that loaded it.
// Leaves out: translations, levels and any log file; nothing is kept once written.
#pragma once

namespace report {

// Writes "<program>: <text>\n" on standard error, the text formatted as printf formats it.
[[gnu::format(printf, 1, 2)]] void Line(const char* format, ...);

// The same line under `name` instead of the program's, for a report that speaks for something
// else: a message box's caption and text when no box can be shown, the runtime library's account
// of the objects left alive when it is unloaded.
[[gnu::format(printf, 2, 3)]] void LineAs(const char* name, const char* format, ...);

}  // namespace report
