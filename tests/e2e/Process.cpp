/*
 * Starts test children with fork and execvpe and tracks each one by its pid until its status is
 * taken. A failed start is reported back through a close-on-exec pipe: a successful exec closes it
 * unread, while a failure writes the child's errno into it. Exited only peeks with WNOWAIT, so an
 * ended child stays a zombie and its pid, which is also its process-group id, cannot be reused.
 * Only Reap takes the status, and it kills the group first, so Signal, WaitFor and Stop always
 * address the group they started. The file also holds helpers for wait statuses, temporary
 * folders, logs, PATH lookup and suspending another process.
 */
#include "Process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

extern char** environ;

namespace e2e {

namespace {

std::string NameOf(const std::string& assignment) {
  // An entry without '=' is its own name: find gives npos, and substr then takes the whole string.
  return assignment.substr(0, assignment.find('='));
}

// Builds the inherited environment without every name in unsetEnv or assigned by setEnv, then
// appends setEnv. For example, with FOO=1 inherited and setEnv {"FOO=2"}, the result holds FOO=2
// once, at the end.
std::vector<std::string> ChildEnvironment(const Launch& launch) {
  std::vector<std::string> removed = launch.unsetEnv;
  for (const auto& assignment : launch.setEnv) removed.push_back(NameOf(assignment));
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string assignment = *entry;
    bool keep = true;
    for (const auto& name : removed) keep = keep && NameOf(assignment) != name;
    if (keep) env.push_back(assignment);
  }
  env.insert(env.end(), launch.setEnv.begin(), launch.setEnv.end());
  return env;
}

// The pointers point into `strings`, so that vector must outlive them and must not be resized. The
// list ends with the null entry that execvpe expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls from here on: the child of a fork.
[[noreturn]] void FailInChild(int reportFd) {
  // errno is saved before write can change it; the parent reads exactly these sizeof(int) bytes as
  // the failure code.
  const int code = errno;
  [[maybe_unused]] const auto written = write(reportFd, &code, sizeof code);
  _exit(127);
}

}  // namespace

std::optional<Process> Process::Start(const Launch& launch, std::string& error) {
  if (launch.argv.empty()) {
    error = "nothing to start";
    return std::nullopt;
  }
  std::vector<std::string> argvStrings = launch.argv;
  std::vector<std::string> envStrings = ChildEnvironment(launch);
  std::vector<char*> argv = Pointers(argvStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const std::string cwd = launch.cwd.string();
  const std::string output = launch.output.empty() ? "/dev/null" : launch.output.string();

  // Every descriptor here is close-on-exec. dup2 onto 0, 1 and 2 makes copies without the flag, so
  // only those survive the exec. The pipe's write end closes at a successful exec, which the
  // parent reads as end of file.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int report[2];
  if (in < 0 || out < 0 || pipe2(report, O_CLOEXEC) != 0) {
    error = "cannot prepare the child's files: " + std::string(std::strerror(errno));
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return std::nullopt;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A session leader leads its own process group too, whose id is its pid.
    if (launch.ownSession)
      setsid();
    else
      setpgid(0, 0);
    // Nothing may outlive the test process, not even when it is killed itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended between fork and prctl, the death signal would never come; a changed
    // parent pid shows that.
    if (getppid() != parent) _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Whatever the test was started with (a shell's `&` ignores SIGINT), the child starts with
    // the signals a program started from a terminal has.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) FailInChild(report[1]);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) FailInChild(report[1]);
    if (launch.passFd >= 0) {
      if (launch.passFd == 3) {
        // dup2(3, 3) would leave the close-on-exec flag set, so the flag is cleared directly
        // instead.
        if (fcntl(3, F_SETFD, 0) != 0) FailInChild(report[1]);
      } else if (dup2(launch.passFd, 3) < 0) {
        FailInChild(report[1]);
      }
    }
    execvpe(argv[0], argv.data(), envp.data());
    // execvpe returns only on failure.
    FailInChild(report[1]);
  }
  close(in);
  close(out);
  // The parent must close its write end, or the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  if (pid < 0) {
    error = "fork: " + std::string(std::strerror(errno));
    close(report[0]);
    return std::nullopt;
  }
  // Also from here, so that a signal sent right away reaches the group. Not for a session of
  // its own: a group leader could not start one.
  if (!launch.ownSession) setpgid(pid, pid);
  int code = 0;
  ssize_t got;
  // Blocks until exec succeeds (got is 0) or the child reports its errno (got is sizeof code).
  do got = read(report[0], &code, sizeof code);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  Process process(pid);
  if (got == static_cast<ssize_t>(sizeof code)) {
    // The child has already exited with 127; waiting reaps it, so the destructor's Stop finds a
    // status and sends nothing.
    process.WaitFor(5s);
    error = "cannot start " + launch.argv[0] + ": " + std::strerror(code);
    return std::nullopt;
  }
  return process;
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // Sets the moved-from pid to -1 so that its destructor's Stop does nothing.
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child this object held is ended before it takes the other one.
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() { Stop(); }

bool Process::Exited() {
  if (status_) return true;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;
  return info.si_pid == pid_;
}

void Process::Reap() {
  if (status_) return;
  // The leader is a zombie now, so its group id cannot have been handed to anybody else.
  killpg(pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  do reaped = waitpid(pid_, &status, 0);
  while (reaped < 0 && errno == EINTR);
  // If waitpid fails, for example with ECHILD, the status becomes kLostStatus, so status_ is
  // always set after Reap.
  status_ = reaped == pid_ ? status : kLostStatus;
}

bool Process::Running() { return pid_ > 0 && !Exited(); }

std::optional<int> Process::WaitFor(Clock::duration timeout) {
  // A moved-from object gives whatever status it already had, possibly none.
  if (pid_ <= 0) return status_;
  if (!PollUntil([this] { return Exited(); }, timeout, 5ms)) return std::nullopt;
  Reap();
  return status_;
}

void Process::Signal(int sig) {
  if (pid_ > 0 && !status_) killpg(pid_, sig);
}

void Process::Stop(Clock::duration grace) {
  if (pid_ <= 0 || status_) return;
  Signal(SIGTERM);
  if (WaitFor(grace)) return;
  // Whatever did not answer SIGTERM in time.
  Signal(SIGKILL);
  // If the child is still not gone after 10 s, Reap blocks until it is.
  if (!WaitFor(10s)) Reap();
}

std::string DescribeStatus(int status) {
  std::ostringstream text;
  if (status == kLostStatus)
    text << "no status (reaped elsewhere)";
  else if (WIFEXITED(status))
    text << "exit status " << WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    text << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
  else
    text << "wait status " << status;
  return text.str();
}

bool ExitedWith(int status, int code) {
  // A lost status never counts as an exit with any code.
  return status != kLostStatus && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                            std::error_code(errno, std::generic_category()));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastLines(const std::filesystem::path& log) {
  std::string text = ReadFile(log);
  // A 1000-byte log gives "..." followed by its last 600 bytes.
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  return text.empty() ? "(no output)" : text;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
  // stopped_ is set only when SIGSTOP was delivered, so Continue sends SIGCONT only then, and
  // std::exchange makes it send SIGCONT at most once.
  stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0;
}

void StoppedProcess::Continue() {
  if (std::exchange(stopped_, false)) kill(pid_, SIGCONT);
}

}  // namespace e2e
