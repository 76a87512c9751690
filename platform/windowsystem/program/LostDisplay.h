// Inside the platform layer only: the program's end on a lost display, the same under every
// window system: one line naming the display, the program's own handler, status 1.
#pragma once

namespace windowsystem {

// From now on a lost display ends the program (EndForLostDisplay), calling `beforeEnd` (may be
// null) on the way: ProgramHalf::EndOnLostDisplay.
void EndOnLostDisplay(void (*beforeEnd)());
// Whether EndOnLostDisplay has been called.
bool EndsOnLostDisplay();
// Whether the display has been found lost.
bool DisplayWasLost();
// Writes "lost the connection to display \"NAME\"" on stderr, calls the handler and ends the
// process with status 1 by _exit: exit() would run static destructors that touch the dead
// connection. Lost again on the way (the handler closed something): ends at once.
[[noreturn]] void EndForLostDisplay(const char* name);

}  // namespace windowsystem
