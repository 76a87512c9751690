/*
 * Holds the lost-display state: EndOnLostDisplay arms the end with a handler, and
 * EndForLostDisplay reports once, runs that handler and exits with status 1.
 */
#include "LostDisplay.h"

#include <unistd.h>

#include <atomic>

#include "../../report/Report.h"

namespace windowsystem {
namespace {

void (*endHandler)() = nullptr;
bool ends = false;
std::atomic<bool> lost{false};

}  // namespace

void EndOnLostDisplay(void (*beforeEnd)()) {
  endHandler = beforeEnd;
  ends = true;
}

bool EndsOnLostDisplay() { return ends; }

bool DisplayWasLost() { return lost.load(); }

void EndForLostDisplay(const char* name) {
  // A second loss, such as one the handler itself meets, exits at once.
  if (lost.exchange(true)) _exit(1);
  report::Line("lost the connection to display \"%s\"", name ? name : "");
  if (endHandler) endHandler();
  _exit(1);
}

}  // namespace windowsystem
