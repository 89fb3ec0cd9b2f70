// The README's commands as a newcomer types them, against the sample
// management cluster that examples/start-emulator starts; and the demo, on a
// terminal, saying what its build costs and showing the build's progress.
#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "e2e/commands_fixture.h"
#include "e2e/harness/terminal.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Block {
  std::string info;   // the fence's info string ("sh", "yaml", "")
  std::string after;  // the last heading before it
  std::vector<std::string> lines;
};

// Walks the text once, with `open` telling whether the current line is inside a fence. A fence
// line flips that state and is not stored itself. A fence that never closes takes in the rest of
// the file, and an unreadable README throws, which fails the calling test.
std::vector<Block> ReadmeBlocks() {
  auto text = util::ReadFile(SourceDir() + "/README.md");
  if (!text) throw std::runtime_error(text.error().Text());
  std::vector<Block> blocks;
  std::string heading;
  Block* open = nullptr;
  for (const auto& line : util::Split(*text, "\n")) {
    // Headings count only outside a fence, so a shell comment starting with "## " stays block
    // content. Deeper headings such as "### " do not match, so their blocks are filed under the
    // enclosing "## " section.
    if (open == nullptr && line.starts_with("## ")) heading = line.substr(3);
    if (line.starts_with("```")) {
      if (open != nullptr) {
        open = nullptr;
      } else {
        blocks.push_back({.info = line.substr(3), .after = heading, .lines = {}});
        // The pointer into the vector stays valid because nothing is pushed while a block is open:
        // the next push_back comes only after the closing fence has reset it.
        open = &blocks.back();
      }
      continue;
    }
    if (open != nullptr) open->lines.push_back(line);
  }
  return blocks;
}

// The sample clusters of examples/, stopped at the end of the test.
class SampleClusters {
 public:
  // Throwing on a non-zero exit keeps a test from going on without its clusters. Standard output
  // and standard error are kept apart because the first is run as shell code and the second is
  // only compared as text.
  SampleClusters() : dir_("drel-readme") {
    auto r = e2e::Run(SourceDir() + "/examples/start-emulator",
                      {.args = {dir_.Path() + "/run"},
                       .env = {{"KUBE_EMULATOR", KubeEmulator()}},
                       .timeout = std::chrono::milliseconds(60000)});
    if (r.exitCode != 0) throw std::runtime_error("start-emulator: " + r.err);
    env_ = r.out;
    said_ = r.err;
  }
  // The pid files are still readable here, since dir_ is destroyed only after this body ends. stoi
  // stops at the first non-digit, so a trailing newline in the file does no harm. A missing file
  // is skipped.
  ~SampleClusters() {
    for (const char* name : {"management", "workload"}) {
      auto pid = util::ReadFile(dir_.Path() + "/run/" + name + ".pid");
      if (pid) ::kill(std::stoi(*pid), SIGTERM);
    }
  }
  // The environment lines start-emulator printed, for eval.
  const std::string& Env() const { return env_; }
  // What it said on standard error.
  const std::string& Said() const { return said_; }
  std::string Dir() const { return dir_.Path() + "/run"; }

 private:
  TempDir dir_;
  std::string env_;
  std::string said_;
};

// The environment lines run ahead of the script in the same bash, after `set -euo pipefail`, so a
// failure in either one ends up in the exit code. The working directory is the source tree, which
// lets the README's relative paths resolve.
RunResult Shell(const std::string& script, const SampleClusters& clusters) {
  return e2e::Run("/bin/bash", {.args = {"-c", "set -euo pipefail\n" + clusters.Env() + script},
                                .env = {{"PATH", BinDir() + ":/usr/bin:/bin"}},
                                .cwd = SourceDir(),
                                .timeout = std::chrono::milliseconds(120000)});
}

TEST(ReadmeTest, EveryTarnAddonBlockRunsAsShown) {
  SampleClusters clusters;
  int ran = 0;
  for (const Block& b : ReadmeBlocks()) {
    // The first line alone decides whether a block is run. Its lines then each get a shell of
    // their own, so every line must be a complete command, and only what a command changes in the
    // clusters or on disk carries over to the next.
    if (b.info != "sh" || b.lines.empty() || !b.lines[0].starts_with("tarn-addon ")) continue;
    SCOPED_TRACE(b.after);
    for (const auto& line : b.lines) {
      SCOPED_TRACE(line);
      auto r = Shell(line + "\n", clusters);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_FALSE(r.out.empty() && r.err.empty());
      ran++;
    }
  }
  // The tour: five commands.
  EXPECT_GE(ran, 5);
  // The tour leaves the sample cluster as it found it.
  auto r = Shell(
      "tarn-addon install list --cluster-name staging-1 -n team-apps --show-internal "
      "-o json\n",
      clusters);
  EXPECT_THAT(r.out, Not(HasSubstr("cert-manager")));
}

TEST(ReadmeTest, TheTourEndsByStoppingTheClustersAndPuttingTheShellBack) {
  SampleClusters clusters;
  // start-emulator says on standard error what eval would swallow.
  std::string pids;
  for (const char* name : {"management", "workload"}) {
    // Joined in the order management, workload: pids 101 and 102 give "101 102", and the message
    // must then contain "kill 101 102)".
    pids += (pids.empty() ? "" : " ") +
            util::TrimSpace(util::ReadFile(clusters.Dir() + "/" + name + ".pid").value());
  }
  EXPECT_THAT(clusters.Said(), HasSubstr("management cluster: ready https://"));
  EXPECT_THAT(clusters.Said(), HasSubstr("stop_emulator"));
  EXPECT_THAT(clusters.Said(), HasSubstr("kill " + pids + ")"));
  // The README's last step.
  std::string last;
  for (const Block& b : ReadmeBlocks()) {
    // Each match overwrites the one before, which leaves the last line of the section's last
    // non-empty sh block.
    if (b.after == "A first tour" && b.info == "sh" && !b.lines.empty()) last = b.lines.back();
  }
  ASSERT_THAT(last, ::testing::StartsWith("stop_emulator"));
  // The values set here differ from the test's own environment on purpose. The final echo must
  // show what start-emulator saw, so "/home/before" in the output would be a failure.
  // `${VAR-unset}` tells an unset variable from an empty one and keeps `set -u` from aborting.
  auto r =
      e2e::Run("/bin/bash",
               {.args = {"-c", "set -euo pipefail\n" + clusters.Env() + last +
                                   "\necho \"$HOME|${TARN_CONFIG-unset}|${KUBECONFIG-unset}\"\n"},
                .env = {{"PATH", BinDir() + ":/usr/bin:/bin"},
                        {"HOME", "/home/before"},
                        {"TARN_CONFIG", std::nullopt},
                        {"KUBECONFIG", "/kube/before"}},
                .cwd = SourceDir()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The environment start-emulator saw was this test's own.
  EXPECT_EQ(r.out, std::string(::getenv("HOME")) + "|" +
                       (::getenv("TARN_CONFIG") ? ::getenv("TARN_CONFIG") : "unset") + "|" +
                       (::getenv("KUBECONFIG") ? ::getenv("KUBECONFIG") : "unset") + "\n");
  for (const auto& pid : util::Split(pids, " ")) {
    // Gone (or a zombie) once it has handled the signal.
    auto gone = [&] {
      // In /proc stat the state letter follows the command name in parentheses, so ") Z " marks a
      // process that has exited but has not been reaped by its parent.
      auto stat = util::ReadFile("/proc/" + pid + "/stat");
      return !stat || stat->find(") Z ") != std::string::npos;
    };
    // Termination is asynchronous, so the check repeats about every 50 ms for up to 20 seconds;
    // poll without descriptors is just a sleep.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gone() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 50);
    EXPECT_TRUE(gone()) << pid;
  }
}

TEST(ReadmeTest, TheMinimalHostConfigurationWorks) {
  SampleClusters clusters;
  const std::vector<Block> blocks = ReadmeBlocks();
  const Block* config = nullptr;
  for (const Block& b : blocks) {
    if (b.after == "Pointing it at a cluster" && b.info == "yaml") config = &b;
  }
  ASSERT_NE(config, nullptr);
  std::string text = util::Join(config->lines, "\n") + "\n";
  // Replaces the first occurrence only. A sample value that is no longer in the README's block
  // fails the test here, so both strings must change together with the README.
  auto replace = [&](const std::string& from, const std::string& to) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("/home/me/.kube/config", clusters.Dir() + "/management/kubeconfig");
  replace("mgmt-admin", "emulator");
  TempDir home("drel-readme-home");
  home.Write(".config/tarn/config.yaml", text);
  auto r = e2e::Run(TarnAddon(),
                    {.args = {"install", "list", "--cluster-name", "prod-1", "-n", "team-apps"},
                     .env = {{"TARN_CONFIG", std::nullopt}},
                     .home = home.Path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("metrics-server"));
}

// The demo in a copy of the checkout whose build/bin holds the programs
// already built, with a cmake that only reports how it was called.
TEST(DemoTest, SaysTheBuildTakesMinutesShowsItsProgressAndRunsTheTour) {
  TempDir root("drel-demo");
  namespace fs = std::filesystem;
  const std::string src = SourceDir();
  for (const char* dir : {"scripts", "examples", "deploy"}) {
    fs::copy(src + "/" + dir, root.Path() + "/" + dir, fs::copy_options::recursive);
  }
  fs::create_directory(root.Path() + "/build");
  fs::create_directory_symlink(BinDir(), root.Path() + "/build/bin");
  std::string log = root.Path() + "/cmake.log";
  // Every call appends its arguments to the log, but only a call with --build prints the two
  // progress lines. The configure step therefore leaves a log entry and no output.
  std::string fake =
      root.Write("fake/cmake", "#!/bin/sh\necho \"$*\" >>" + log +
                                   "\ncase \"$*\" in *--build*) echo '[1/2] Building CXX object "
                                   "main.cpp.o'; echo '[2/2] Linking CXX executable "
                                   "bin/tarn-addon';; esac\n");
  fs::permissions(fake, fs::perms::owner_all);
  auto t = Terminal::Start(
      root.Path() + "/scripts/demo",
      {.env = {{"PATH", root.Path() + "/fake:/usr/bin:/bin"}, {"TARN_CONFIG", std::nullopt}},
       .cwd = root.Path()});
  int status = t->Wait(std::chrono::milliseconds(240000));
  const std::string& out = t->Output();
  EXPECT_EQ(status, 0) << out;
  auto said = out.find("the first build takes several minutes");
  // The terminal turns each "\n" into "\r\n", hence the carriage return in the expected text.
  auto progress = out.find("[1/2] Building CXX object main.cpp.o\r\n[2/2] Linking");
  ASSERT_NE(said, std::string::npos) << out;
  ASSERT_NE(progress, std::string::npos) << out;
  EXPECT_LT(said, progress);
  // Comparing the whole log pins both the number of cmake calls and their order: configure once,
  // then build the two named targets.
  EXPECT_EQ(util::ReadFile(log).value_or(""),
            "--preset default\n--build --preset default --target tarn-addon kube-emulator\n");
  EXPECT_THAT(out, HasSubstr("demo: done"));
}

}  // namespace
}  // namespace drel::e2e
