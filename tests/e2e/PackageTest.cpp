// The Debian package as a package manager gets it: made by cpack from this build, unpacked with
// dpkg-deb into a folder of the test's own (never installed), then its name and control fields,
// its files and link, its menu entry and metainfo, the checkers Debian has for them, and the
// program run from the unpacked tree. And the package made as a newcomer makes it, in a fresh
// build folder: ./run's build step, then cpack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"
#include "ProgramSession.h"
#include "XSession.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kCpackConfig = E2E_CPACK_CONFIG;
const fs::path kSourceDir = E2E_SOURCE_DIR;
constexpr char kCpack[] = E2E_CPACK;
constexpr char kVersion[] = E2E_VERSION;
constexpr char kAppId[] = E2E_APP_ID;

// Runs `argv` to its end, its stdout and stderr in `log`. Gives "" when it exits with status 0,
// else what went wrong with the log's text.
std::string RunToEnd(std::vector<std::string> argv, const fs::path& log,
                     Clock::duration timeout = 120s, const fs::path& cwd = {}) {
  Launch launch;
  launch.argv = std::move(argv);
  launch.output = log;
  launch.cwd = cwd;
  launch.unsetEnv = {"DESTDIR"};  // an install step must stay inside cpack's own folder
  std::string error;
  auto process = Process::Start(launch, error);
  if (!process) return error;
  const auto status = process->WaitFor(timeout);
  if (status && ExitedWith(*status, 0)) return "";
  return launch.argv[0] + (status ? " ended with " + DescribeStatus(*status) : " did not end") +
         ":\n" + ReadFile(log);
}

// The output of a command that must succeed, without its final newline; a fatal failure with
// the reason otherwise.
std::string Output(std::vector<std::string> argv, const fs::path& log) {
  fs::remove(log);  // the output goes at its end
  const std::string error = RunToEnd(std::move(argv), log, 30s);
  if (!error.empty()) {
    [&] { FAIL() << error; }();
    return "";
  }
  std::string text = ReadFile(log);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// What cpack needs to make the package, or "" when this machine has it all.
std::string MissingPackageTool() {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
    if (FindInPath(tool).empty())
      return std::string("making the package needs ") + tool +
             " (Debian: dpkg-dev, file; see PACKAGE_PACKAGES in scripts/packages.sh)";
  }
  return "";
}

// The package made once for the whole binary, and the tree it unpacks to.
struct BuiltPackage {
  TempDir folder{"project1-package-"};
  fs::path deb;
  fs::path root;
  std::string skip;     // a tool this machine lacks
  std::string failure;  // cpack or dpkg-deb failed
};

class PackageTest : public ProgramSession {
 protected:
  static void SetUpTestSuite() {
    built_ = std::make_unique<BuiltPackage>();
    BuiltPackage& p = *built_;
    p.skip = MissingPackageTool();
    if (!p.skip.empty()) return;
    const fs::path out = p.folder.path() / "out";
    p.failure =
        RunToEnd({kCpack, "--config", kCpackConfig.string(), "-G", "DEB", "-B", out.string()},
                 p.folder.path() / "cpack.log", 300s);
    if (!p.failure.empty()) return;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() != ".deb") continue;
      if (!p.deb.empty()) p.failure = "cpack made more than one package";
      p.deb = entry.path();
    }
    if (p.deb.empty()) {
      p.failure = "cpack made no package:\n" + ReadFile(p.folder.path() / "cpack.log");
      return;
    }
    p.root = p.folder.path() / "root";
    p.failure =
        RunToEnd({"dpkg-deb", "-x", p.deb.string(), p.root.string()}, p.folder.path() / "x.log");
  }
  static void TearDownTestSuite() { built_.reset(); }

  // No display unless a test asks for one.
  void SetUp() override {
    if (!built_->skip.empty()) GTEST_SKIP() << built_->skip;
    ASSERT_TRUE(built_->failure.empty()) << built_->failure;
  }

  static const fs::path& Deb() { return built_->deb; }
  static const fs::path& Root() { return built_->root; }
  static fs::path MetainfoFile() {
    return Root() / "usr/share/metainfo" / (std::string(kAppId) + ".metainfo.xml");
  }

  // One control field of the package, through dpkg-deb.
  std::string Field(const std::string& name) {
    return Output({"dpkg-deb", "--field", Deb().string(), name}, logs_.path() / "field.log");
  }

  static std::unique_ptr<BuiltPackage> built_;
};

std::unique_ptr<BuiltPackage> PackageTest::built_;

TEST_F(PackageTest, IsNamedAndDescribedFromTheProjectWithDependenciesFromItsBinaries) {
  std::string architecture;
  STEP(architecture = Output({"dpkg", "--print-architecture"}, logs_.path() / "arch.log"));
  EXPECT_EQ(Deb().filename().string(),
            std::string("project1_") + kVersion + "_" + architecture + ".deb");

  const struct {
    const char* field;
    std::string pattern;
  } expected[] = {
      {"Package", "project1"},
      {"Version", std::regex_replace(kVersion, std::regex(R"(\.)"), R"(\.)")},
      {"Architecture", architecture},
      {"Maintainer", R"([^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>)"},
      {"Section", "[a-z0-9-]+"},
      // A synopsis line, then an extended description: lines that start with a space.
      {"Description", R"([^\n]+(\n [^\n]+)+)"},
      // What the program and D3d8.dll link against, as dpkg-shlibdeps finds it: the C library
      // and SDL at least, with versions.
      {"Depends", R"((.*, )?libc6 \(>= [^)]+\)(, .*)?)"},
      {"Depends", R"((.*, )?libsdl2-2\.0-0 \(>= [^)]+\)(, .*)?)"},
  };
  for (const auto& [field, pattern] : expected) {
    std::string value;
    STEP(value = Field(field));
    EXPECT_TRUE(std::regex_match(value, std::regex(pattern)))
        << field << ": \"" << value << "\" does not match " << pattern;
  }
}

TEST_F(PackageTest, HoldsTheProgramBesideItsRuntimeWithARelativeLinkInBin) {
  const std::string metainfo = "usr/share/metainfo/" + std::string(kAppId) + ".metainfo.xml";
  // Everything but folders, with its mode or, for a link, its target.
  const std::map<std::string, std::string> expected = {
      {"usr/bin/Project1", "-> ../lib/project1/Project1"},
      {"usr/lib/project1/Project1", "755"},
      {"usr/lib/project1/D3d8.dll", "644"},
      {"usr/share/applications/Project1.desktop", "644"},
      {"usr/share/icons/hicolor/scalable/apps/Project1.svg", "644"},
      {metainfo, "644"},
      {"usr/share/man/man1/Project1.1.gz", "644"},
      {"usr/share/doc/project1/copyright", "644"},
      {"usr/share/doc/project1/changelog.gz", "644"},
  };
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    const std::string path = entry.path().lexically_relative(Root()).string();
    if (entry.is_symlink()) {
      found[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (!entry.is_directory()) {
      struct stat info {};
      ASSERT_EQ(lstat(entry.path().c_str(), &info), 0) << path;
      std::ostringstream mode;
      mode << std::oct << (info.st_mode & 07777);
      found[path] = entry.is_regular_file() ? mode.str() : "not a regular file";
    }
  }
  EXPECT_EQ(found, expected);

  // The link leads to the program inside the tree it was unpacked to, wherever that is.
  std::error_code error;
  EXPECT_EQ(fs::canonical(Root() / "usr/bin/Project1", error),
            fs::canonical(Root() / "usr/lib/project1/Project1"))
      << error.message();
}

// The value of `key` in the [Desktop Entry] group, or nothing.
std::optional<std::string> DesktopKey(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  bool inEntry = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.front() == '[') inEntry = line == "[Desktop Entry]";
    if (inEntry && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The first match of `pattern`'s group in `text`, or "".
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

TEST_F(PackageTest, MenuEntryMetainfoAndIconNameOneAnother) {
  const std::string entry = ReadFile(Root() / "usr/share/applications/Project1.desktop");
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(DesktopKey(entry, "Type"), "Application");
  EXPECT_EQ(DesktopKey(entry, "Terminal"), "false");
  // The menu runs the command in its Exec line through PATH: the link in usr/bin.
  const auto exec = DesktopKey(entry, "Exec");
  ASSERT_TRUE(exec);
  const std::string command = exec->substr(0, exec->find(' '));
  EXPECT_TRUE(fs::is_symlink(Root() / "usr/bin" / command)) << "Exec=" << *exec;
  // An icon name, looked up in the icon theme, not a path.
  const auto icon = DesktopKey(entry, "Icon");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(
      fs::is_regular_file(Root() / "usr/share/icons/hicolor/scalable/apps" / (*icon + ".svg")))
      << "Icon=" << *icon;

  const std::string metainfo = ReadFile(MetainfoFile());
  ASSERT_FALSE(metainfo.empty()) << MetainfoFile();
  EXPECT_EQ(Find(metainfo, R"(<id>([^<]*)</id>)"), kAppId);
  EXPECT_EQ(Find(metainfo, R"(<launchable type="desktop-id">([^<]*)</launchable>)"),
            "Project1.desktop");
  EXPECT_EQ(Find(metainfo, R"(<binary>([^<]*)</binary>)"), command);
  EXPECT_EQ(Find(metainfo, R"re(<release version="([^"]*)")re"), kVersion);

  // The icon is the program's picture: the red triangle on white.
  const std::string svg = ReadFile(Root() / "usr/share/icons/hicolor/scalable/apps/Project1.svg");
  EXPECT_NE(svg.find(R"(fill="#ffffff")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(fill="#ff0000")"), std::string::npos) << svg;
}

// The checkers Debian has for what the package holds, each on the unpacked or whole package.
struct Checker {
  const char* name;
  const char* tool;
  std::vector<std::string> arguments;  // "{root}" and "{deb}" stand for the package's paths
  const char* debianPackage;
};

class PackageCheckTest : public PackageTest, public testing::WithParamInterface<Checker> {};

TEST_P(PackageCheckTest, FindsNothingWrong) {
  const Checker& checker = GetParam();
  const std::string tool = FindInPath(checker.tool);
  if (tool.empty())
    GTEST_SKIP() << checker.tool << " is not installed (Debian: " << checker.debianPackage << ")";
  std::vector<std::string> argv = {tool};
  for (std::string argument : checker.arguments) {
    argument = std::regex_replace(argument, std::regex(R"(\{root\})"), Root().string());
    argument = std::regex_replace(argument, std::regex(R"(\{deb\})"), Deb().string());
    argv.push_back(argument);
  }
  const std::string error = RunToEnd(argv, logs_.path() / "check.log", 180s);
  EXPECT_TRUE(error.empty()) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, PackageCheckTest,
    testing::Values(Checker{"DesktopEntry",
                            "desktop-file-validate",
                            {"{root}/usr/share/applications/Project1.desktop"},
                            "desktop-file-utils"},
                    Checker{"Metainfo",
                            "appstreamcli",
                            {"validate", "--no-net", "--pedantic",
                             "{root}/usr/share/metainfo/" + std::string(kAppId) + ".metainfo.xml"},
                            "appstream"},
                    // Every tag fails, pedantic ones too, but two that the package keeps on
                    // purpose: the compiler's .comment section, which cpack's strip leaves in
                    // (the binaries are still stripped of their symbols), and the program in
                    // /usr/lib/project1 beside the runtime it loads from its own folder.
                    Checker{"Lintian",
                            "lintian",
                            {"--pedantic", "--display-info", "--fail-on",
                             "error,warning,info,pedantic", "--suppress-tags",
                             "binary-has-unneeded-section,executable-in-usr-lib", "{deb}"},
                            "lintian"}),
    [](const testing::TestParamInfo<Checker>& info) { return std::string(info.param.name); });

TEST_F(PackageTest, UnpackedProgramShowsTheRateAndClosesOnEscape) {
  STEP(OpenDisplay({}));
  Launch launch;
  launch.cwd = "/";  // anywhere but the tree
  launch.setEnv = {"LC_ALL=C"};
  Window main = 0;
  STEP(main = StartDrawing(Root() / "usr/bin/Project1", launch));
  STEP(PressEscape(main));
  ExpectEndsWithStatusZero(5s);
}

// The README's sequence in a fresh build folder: ./run's build step as ./run runs it (a first
// configuration, then the program's target), then `cpack -G DEB` inside the folder. The package
// must come out whole, its compressed documents too: the build step makes them with the program.
TEST(PackageFlowTest, RunsBuildStepThenCpackGivesThePackage) {
  if (const std::string missing = MissingPackageTool(); !missing.empty()) GTEST_SKIP() << missing;
  for (const char* tool : {"bash", "cmake", "cpack"})
    if (FindInPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const TempDir folder{"project1-flow-"};
  const fs::path build = folder.path() / "build";
  std::string error =
      RunToEnd({"bash", "-c", "set -euo pipefail; . scripts/build-program.sh; build_program \"$1\"",
                "build-program", build.string()},
               folder.path() / "build.log", 1200s, kSourceDir);
  ASSERT_TRUE(error.empty()) << "./run's build step failed: " << error;
  error = RunToEnd({"cpack", "-G", "DEB"}, folder.path() / "cpack.log", 300s, build);
  ASSERT_TRUE(error.empty()) << error;

  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(build))
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u) << "packages in " << build << ":\n"
                             << ReadFile(folder.path() / "cpack.log");
  std::string architecture;
  STEP(architecture = Output({"dpkg", "--print-architecture"}, folder.path() / "arch.log"));
  EXPECT_EQ(debs[0].filename().string(),
            std::string("project1_") + kVersion + "_" + architecture + ".deb");
  std::string contents;
  STEP(contents = Output({"dpkg-deb", "--contents", debs[0].string()}, folder.path() / "list.log"));
  for (const char* path :
       {"./usr/lib/project1/Project1", "./usr/lib/project1/D3d8.dll",
        "./usr/share/man/man1/Project1.1.gz", "./usr/share/doc/project1/changelog.gz"})
    EXPECT_NE(contents.find(path), std::string::npos) << path << " is not in the package:\n"
                                                      << contents;
}

}  // namespace
}  // namespace e2e
