// Signals around a modal box through a self-pipe, and a dialog program waited for as a box.
// The handler only writes the signal's number into the pipe (async-signal-safe); everything else
// happens in the box's loop, which polls the pipe beside its own descriptors.
#include "Modal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

extern char** environ;

namespace windowsystem {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT};

// The pipe's write end while a catcher lives, for the handler.
volatile sig_atomic_t writeEnd = -1;
struct sigaction previous[std::size(kEndingSignals)];
bool installed[std::size(kEndingSignals)];

void OnEndingSignal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  if (writeEnd >= 0) {
    [[maybe_unused]] const auto written = write(writeEnd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

SignalCatcher::SignalCatcher() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  writeEnd = pipe_[1];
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
}

SignalCatcher::~SignalCatcher() {
  if (pipe_[0] < 0) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (installed[i]) sigaction(kEndingSignals[i], &previous[i], nullptr);
  writeEnd = -1;
  close(pipe_[0]);
  close(pipe_[1]);
}

int SignalCatcher::Caught() {
  if (pipe_[0] < 0) return caught_;
  unsigned char bytes[16];
  for (;;) {
    const ssize_t got = read(pipe_[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (caught_ == 0) caught_ = bytes[0];
  }
  return caught_;
}

namespace {

// Waits up to `milliseconds` (-1: for good) for the child behind `pidfd` to end.
bool WaitForEnd(int pidfd, int milliseconds) {
  pollfd child{pidfd, POLLIN, 0};
  int ready;
  do ready = poll(&child, 1, milliseconds);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

BoxResult RunDialogProgram(const std::vector<std::string>& argv, SignalCatcher& signals,
                           int connection) {
  if (argv.empty()) return {};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  // The child answers SIGTERM, whatever the program was started with or has installed.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kEndingSignals) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &files, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (failed) return {};

  // Through syscall(): this C library's header declares pidfd_open for C alone.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Cannot be waited for beside the signals: no box.
    kill(pid, SIGTERM);
    Reap(pid);
    return {};
  }
  BoxResult result{true, 0};
  for (;;) {
    result.signal = signals.Caught();
    // The connection is watched for its hang-up alone (no events asked for): what arrives on it
    // stays there for its reader.
    pollfd waits[3] = {{pidfd, POLLIN, 0}, {connection, 0, 0}, {signals.fd(), POLLIN, 0}};
    const bool hungUp = connection >= 0 && poll(&waits[1], 1, 0) > 0;
    if (result.signal != 0 || hungUp) {
      // Our own child, not reaped yet: its pid is still its own.
      kill(pid, SIGTERM);
      if (!WaitForEnd(pidfd, 1000)) kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(waits, 3, -1);  // a negative descriptor is left out
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && waits[0].revents) break;
  }
  Reap(pid);
  close(pidfd);
  return result;
}

}  // namespace windowsystem
