// Inside the platform layer only: reading window properties on an Xlib connection.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace x11 {

// The format-32 items of `window`'s property `name` of `type` (Xlib hands them over as longs),
// or nothing when it is not set or has another format. A name the server has never seen is on
// no window, and is not created by asking.
std::optional<std::vector<long>> ReadProperty(Display* display, Window window, const char* name,
                                              Atom type);

// The atom called `name`, made if the server has none yet.
Atom AtomOf(Display* display, const char* name);

}  // namespace x11
