#include "Compositor.h"

#include <dirent.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

std::vector<pid_t> ProcessesInSession(pid_t session) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (!proc) return members;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // /proc/PID/stat: pid (comm) state ppid pgrp session ...; comm may hold spaces and
    // parentheses, so the fields are read after its last ')'.
    const std::string stat = ReadFile(fs::path("/proc") / entry->d_name / "stat");
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = 0;
    long parent = 0, group = 0, sessionId = 0;
    if (!(fields >> state >> parent >> group >> sessionId)) continue;
    if (sessionId == session && state != 'Z' && state != 'X')
      members.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return members;
}

void EndSessionOf(std::optional<Process>& leader) {
  if (!leader) return;
  // The leader stays a zombie until it is reaped below, so its session id cannot be handed on
  // meanwhile: every live process in that session is one of its own.
  const pid_t session = leader->pid();
  for (const int sig : {SIGTERM, SIGKILL}) {
    for (const pid_t pid : ProcessesInSession(session)) kill(pid, sig);
    if (PollUntil([&] { return ProcessesInSession(session).empty(); }, 3s)) break;
  }
  leader->Stop();
  leader.reset();
}

bool Compositor::StartInSession(Launch launch, const std::filesystem::path& log,
                                std::optional<Process>& process) {
  launch.output = log;
  launch.ownSession = true;
  std::string startError;
  process = Process::Start(launch, startError);
  if (!process) error_ = startError;
  return process.has_value();
}

}  // namespace e2e
