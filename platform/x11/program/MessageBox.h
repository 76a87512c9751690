// Inside the platform layer only: the program's own message box on X11, a dialog window drawn
// with the X core fonts on SDL's connection.
#pragma once

#include <X11/Xlib.h>

#include "../../windowsystem/WindowSystem.h"

namespace x11 {

// A modal box on `display` owned by `owner`, titled `caption`, with `text` (ASCII) and an OK
// button; see MessageBox.cpp. Returns once the user has dismissed it or SIGTERM or SIGINT has
// arrived, and the server has destroyed it: every event the server sent while it was up is then
// queued on the connection, for the caller to drop what was input. shown is false when no font
// for it is installed.
windowsystem::BoxResult ShowMessageBox(Display* display, Window owner, const char* caption,
                                       const char* text);

}  // namespace x11
