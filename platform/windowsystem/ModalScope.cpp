// Signals and input around a modal message box.
//
// SDL shows a box from a forked child and waits for that child, retrying the wait when a signal
// interrupts it, so a signal alone never gets the box off the screen; and the child inherits the
// handlers, so SDL's own quit handler keeps it up too. Here the handler ends the box's children
// itself: the wait returns, and the signal is raised again once the program's own handlers are
// back, so it ends the program on the usual path. Everything the handler does is
// async-signal-safe: open, read, close, kill, getpid and _exit, and no allocation.
#include "ModalScope.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <vector>

namespace windowsystem {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT};

// Set while a box is up, read by the handler.
volatile sig_atomic_t active = 0;
volatile sig_atomic_t caught = 0;
pid_t program = 0;
pid_t boxThread = 0;
// The children the box thread had before the box: they are not the box's.
constexpr int kMaxEarlier = 64;
pid_t earlier[kMaxEarlier];
int earlierCount = 0;

struct sigaction previous[std::size(kEndingSignals)];
bool installed[std::size(kEndingSignals)];

// "/proc/self/task/<tid>/children" into `path`, without the formatting functions of the C
// library, which a signal handler must not call.
void ChildrenPath(pid_t thread, char (&path)[64]) {
  const char head[] = "/proc/self/task/";
  const char tail[] = "/children";
  int at = 0;
  for (const char* c = head; *c; ++c) path[at++] = *c;
  char digits[16];
  int count = 0;
  auto value = static_cast<unsigned long>(thread);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 16);
  while (count > 0) path[at++] = digits[--count];
  for (const char* c = tail; *c; ++c) path[at++] = *c;
  path[at] = '\0';
}

// Calls `each` with every child of the box thread, as the kernel lists them (space-separated
// decimal pids). Gives false when the list cannot be read.
template <class Each>
bool ForEachChild(Each each) {
  char path[64];
  ChildrenPath(boxThread, path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  long pid = 0;
  bool inNumber = false;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        inNumber = true;
      } else if (inNumber) {
        each(static_cast<pid_t>(pid));
        pid = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber) each(static_cast<pid_t>(pid));
  close(fd);
  return true;
}

// Ends every child the box thread started since the box opened. They are not reaped yet (SDL
// waits for them), so their pids cannot belong to anybody else.
void EndBoxChildren() {
  ForEachChild([](pid_t child) {
    for (int i = 0; i < earlierCount; ++i)
      if (earlier[i] == child) return;
    kill(child, SIGKILL);
  });
}

void OnEndingSignal(int sig) {
  const int saved = errno;
  // A box's own forked child inherits this handler: it goes, and its box with it.
  if (getpid() != program) _exit(1);
  caught = sig;
  if (active) EndBoxChildren();
  errno = saved;
}

// A signal that came in just before SDL forked the box's child found nothing to end yet.
void AfterForkInParent() {
  if (active && caught) EndBoxChildren();
}

}  // namespace

ModalScope::ModalScope() {
  static const bool registered = pthread_atfork(nullptr, AfterForkInParent, nullptr) == 0;
  (void)registered;
  program = getpid();
  boxThread = gettid();
  earlierCount = 0;
  ForEachChild([](pid_t child) {
    if (earlierCount < kMaxEarlier) earlier[earlierCount++] = child;
  });
  caught = 0;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    installed[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &previous[i]) != 0) continue;
    // An ignored signal stays ignored, as the program's starter wanted.
    if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
  active = 1;
}

ModalScope::~ModalScope() {
  active = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (installed[i]) sigaction(kEndingSignals[i], &previous[i], nullptr);
}

int ModalScope::Signal() const { return caught; }

}  // namespace windowsystem
