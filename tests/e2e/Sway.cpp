/*
 * Starts sway with its headless backend from a config written into the runtime folder, and waits
 * up to 20 s for its Wayland and IPC sockets to appear there. A failure at any step leaves its
 * reason in error_ and returns early. When the process runs as root, setpriv switches sway to the
 * user nobody. Command sends one sway command through a swaymsg process to the IPC socket found at
 * start-up, and the destructor ends sway's session.
 */
#include "Sway.h"

#include <unistd.h>

#include <fstream>

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

Sway::Sway(const fs::path& logFolder, int width, int height)
    : Compositor("project1-sway-"), log_(logFolder / "sway.log") {
  // Both are needed: sway is the compositor, and Command runs swaymsg.
  if (FindInPath("sway").empty() || FindInPath("swaymsg").empty()) {
    error_ = "sway is not installed (scripts/packages.sh lists it)";
    return;
  }
  const bool root = geteuid() == 0;
  const fs::path config = runtime_.path() / "config";
  std::ofstream(config) << "output HEADLESS-1 resolution " << width << "x" << height << "\n"
                        << "default_border none\n"
                        << "for_window [app_id=\"Project1\"] floating enable\n"
                        << "xwayland disable\n";
  // As root, sway runs as nobody, which must own the folder to write its config-adjacent sockets
  // there.
  if (root && chown(runtime_.path().c_str(), kNobody, kNobody) != 0) {
    error_ = "cannot give the runtime folder to the user nobody";
    return;
  }
  Launch launch;
  if (root)
    launch.argv = {"setpriv", "--reuid=" + std::to_string(kNobody),
                   "--regid=" + std::to_string(kNobody), "--clear-groups"};
  launch.argv.insert(launch.argv.end(), {"sway", "-c", config.string()});
  launch.setEnv = {"XDG_RUNTIME_DIR=" + runtime_.path().string(),
                   "HOME=" + runtime_.path().string(), "WLR_BACKENDS=headless",
                   "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  // Unset so that none of the caller's displays or sockets reach sway.
  launch.unsetEnv = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "SWAYSOCK"};
  if (!StartInSession(launch, log_, sway_)) return;
  // Ready once its Wayland socket and its IPC socket are there.
  PollUntil(
      [&] {
        // A sway that has died ends the poll at once; the check below then quotes its log.
        if (!sway_->Running()) return true;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(runtime_.path(), ignored)) {
          const std::string name = entry.path().filename().string();
          // The lock file shares the wayland- prefix and is skipped, so socket_ holds the socket's
          // name.
          if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = name;
          if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) ipc_ = entry.path();
        }
        return !socket_.empty() && !ipc_.empty();
      },
      20s);
  if (socket_.empty() || ipc_.empty()) {
    error_ =
        std::string(sway_->Running() ? "sway made no sockets: " : "sway ended at its start: ") +
        LastLines(log_);
  }
}

Sway::~Sway() { EndSessionOf(sway_); }

bool Sway::Command(const std::string& command) {
  Launch launch;
  launch.argv = {"swaymsg", "-s", ipc_.string(), command};
  launch.output = runtime_.path() / "swaymsg.out";
  std::string error;
  auto swaymsg = Process::Start(launch, error);
  if (!swaymsg) return false;
  // A swaymsg that does not exit with 0 within 10 s counts as a command not carried out.
  const auto status = swaymsg->WaitFor(10s);
  return status && ExitedWith(*status, 0);
}

}  // namespace e2e
