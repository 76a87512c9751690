// The runtime library is taken from the program's own folder and from nowhere else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Lines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("loader-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "program");
    fs::create_directories(root / "elsewhere");
    fs::copy_file(LOADER_PROBE, root / "program" / "probe");
    fs::permissions(root / "program" / "probe", fs::perms::owner_all);
    fs::copy_file(EXIT_PROBE, root / "program" / "exit_probe");
    fs::permissions(root / "program" / "exit_probe", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the probe from the folder `elsewhere`, with that folder on the library search path too,
  // and returns what it printed on standard output (and, with `errors`, standard error after it).
  std::string Probe(const char* mode = nullptr, bool errors = false, const char* name = "probe") {
    const fs::path out = root / "out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors)
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, (root / "elsewhere").c_str());
    const std::string mark = "PROJECT1_TEST_MARK=" + (root / "mark").string();
    const std::string path = "LD_LIBRARY_PATH=" + (root / "elsewhere").string() + ":.";
    const std::string program = (root / "program" / name).string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode), nullptr};
    char video[] = "SDL_VIDEODRIVER=dummy";
    // The "leak" mode leaks on purpose; under AddressSanitizer that must not fail the probe.
    char leaks[] = "ASAN_OPTIONS=detect_leaks=0";
    char* envp[] = {const_cast<char*>(mark.c_str()), const_cast<char*>(path.c_str()), video, leaks,
                    nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "crashed";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Marked() const { return fs::exists(root / "mark"); }

  fs::path root;
};

// The one line the DirectX unit writes on stderr when the runtime cannot be used.
constexpr char kMissingLine[] = "probe: cannot use the Direct3D 8 runtime D3d8.dll: ";

using test_support::Lines;

TEST_F(Loader, NeverLoadsALibraryOfThatNameFromTheCurrentFolderOrTheSearchPath) {
  fs::copy_file(PLANTED_WITH_ENTRY, root / "elsewhere" / "D3d8.dll");
  EXPECT_EQ(Probe(), "none\n");
  EXPECT_FALSE(Marked()) << "the planted library ran";
}

TEST_F(Loader, LoadsTheRuntimeBesideTheProgram) {
  fs::copy_file(RUNTIME_LIBRARY, root / "program" / "D3d8.dll");
  EXPECT_EQ(Probe(), "object\n");
}

TEST_F(Loader, AnObjectLeftAliveIsReportedWhenTheRuntimeUnloads) {
  fs::copy_file(RUNTIME_LIBRARY, root / "program" / "D3d8.dll");
  EXPECT_EQ(Probe(nullptr, true), "object\n") << "nothing to report after a clean run";
  EXPECT_EQ(Probe("leak", true),
            "object\nD3d8.dll: 1 object(s) still alive at unload: 1 Direct3D object\n");
}

// Whatever is wrong, the program gets no object, and stderr gets one line saying why.
// However the program ends, its form lets its objects go while the runtime is still loaded:
// nothing left alive at unload, and no crash from calling into a library already gone.
TEST_F(Loader, TheFormGoesBeforeTheRuntimeOnEveryWayOut) {
  fs::copy_file(RUNTIME_LIBRARY, root / "program" / "D3d8.dll");
  for (const char* way : {"return", "exit"})
    EXPECT_EQ(Probe(way, true, "exit_probe"), "released\n") << way;
}

TEST_F(Loader, ABadFileBesideTheProgramGivesNoObjectAndOneLineWhy) {
  struct Case {
    const char* what;
    std::string library;  // copied in as D3d8.dll; empty: a text file instead
    const char* why;      // part of the reason given
  };
  const Case cases[] = {
      {"not a library", "", "D3d8.dll"},
      {"no entry point", PLANTED_WITHOUT_ENTRY, "Direct3DCreate8 not found"},
      // The headers whole, the segments they describe cut off by an interrupted copy.
      {"cut short", "cut", "file cut short"},
  };
  for (const Case& c : cases) {
    const fs::path target = root / "program" / "D3d8.dll";
    fs::remove_all(target);
    if (c.library.empty()) {
      std::ofstream(target) << "this is not a shared object\n";
    } else if (c.library == "cut") {
      std::ifstream in(RUNTIME_LIBRARY, std::ios::binary);
      std::string start(8192, '\0');
      in.read(start.data(), static_cast<std::streamsize>(start.size()));
      std::ofstream(target, std::ios::binary).write(start.data(), in.gcount());
    } else {
      fs::copy_file(c.library, target);
    }
    const auto lines = Lines(Probe(nullptr, true));
    ASSERT_EQ(lines.size(), 2u) << c.what << ": " << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(kMissingLine, 0), 0u) << c.what << ": " << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << c.what << ": " << lines[0];
    EXPECT_EQ(lines[1], "none") << c.what;
  }
  // A folder of that name cannot be loaded either.
  fs::remove_all(root / "program" / "D3d8.dll");
  fs::create_directories(root / "program" / "D3d8.dll");
  EXPECT_EQ(Probe(), "none\n");
}

}  // namespace
