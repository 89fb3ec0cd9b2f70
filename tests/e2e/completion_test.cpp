// Shell completion and the wait status line, end to end: a real bash with
// Debian's bash-completion drives the generated script against the
// emulator, and a wait runs under a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "e2e/commands_fixture.h"
#include "util/file.h"
#include "util/json.h"
#include "util/yaml.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

const char* kSeed = R"(apiVersion: v1
kind: Namespace
metadata: {name: done}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: cni, namespace: korvath-system-ostra-public}
spec: {description: pod networking}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: metrics.1.2.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: metrics}, version: 1.2.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: metrics.1.10.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: metrics}, version: 1.10.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: cni.3.0.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: cni}, version: 3.0.0}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: c1, namespace: done}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: c2, namespace: done}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-metrics, namespace: done}
spec: {clusterName: c1, addonRef: {name: metrics}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-cni, namespace: done}
spec: {clusterName: c1, addonRef: {name: cni}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c2-other, namespace: done}
spec: {clusterName: c2, addonRef: {name: other}}
)";

// Sources bash-completion and the generated script into a non-interactive
// bash, then completes each line (the cursor at its end) as Tab would.
const char* kDriver = R"SH(
source /usr/share/bash-completion/bash_completion
source <(tarn-addon completion bash)
for line in "$@"; do
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<< "$line"
  if [[ $line == *" " ]]; then COMP_WORDS+=(""); fi
  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
  COMPREPLY=()
  __tarn_addon_complete tarn-addon "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  printf '%s|%s\n' "$line" "$(IFS=,; echo "${COMPREPLY[*]}")"
done
)SH";

class CompletionTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartSeeded(kSeed); }

  // The completions of each line, "line|a,b,c" one a line.
  RunResult Bash(const std::vector<std::string>& lines, const std::string& home) {
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", kDriver, "driver"};
    args.insert(args.end(), lines.begin(), lines.end());
    return e2e::Run("/bin/bash",
                    {.args = args,
                     .env = {{"TARN_CONFIG", std::nullopt}, {"PATH", BinDir() + ":/usr/bin:/bin"}},
                     .home = home,
                     .cwd = home,
                     .timeout = std::chrono::milliseconds(60000)});
  }
};

TEST_F(CompletionTest, BashCompletesCommandsFlagsAndLiveNames) {
  auto r = Bash(
      {
          "tarn-addon ",
          "tarn-addon ins",
          "tarn-addon install l",
          "tarn-addon install list --cluster-name c1 --sh",
          "tarn-addon install list -n done --output ",
          "tarn-addon install list -n done --output=y",
          "tarn-addon install get -n done --cluster-name c1 ",
          "tarn-addon install get -n done --cluster-name c2 ",
          "tarn-addon install get -n done --cluster-name ",
          "tarn-addon install create metrics --version ",
          "tarn-addon install create cni -v ",
          "tarn-addon install create ",
          "tarn-addon available-releases get metrics.1",
          "tarn-addon repository-install list extra ",
      },
      home_->Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "tarn-addon |available,available-releases,install,repository,repository-install\n"
            "tarn-addon ins|install\n"
            "tarn-addon install l|list\n"
            "tarn-addon install list --cluster-name c1 --sh|--show-internal\n"
            "tarn-addon install list -n done --output |table,json,yaml,listtable\n"
            "tarn-addon install list -n done --output=y|yaml\n"
            "tarn-addon install get -n done --cluster-name c1 |cni,metrics\n"
            "tarn-addon install get -n done --cluster-name c2 |other\n"
            "tarn-addon install get -n done --cluster-name |c1,c2\n"
            "tarn-addon install create metrics --version |1.10.0,1.2.0\n"
            "tarn-addon install create cni -v |3.0.0\n"
            "tarn-addon install create |--cluster-name,cni,metrics\n"
            "tarn-addon available-releases get metrics.1|metrics.1.10.0,metrics.1.2.0\n"
            "tarn-addon repository-install list extra |\n");
}

TEST_F(CompletionTest, NothingIsWrittenOrLocked) {
  auto r = Tarn({"__complete", "install", "get", "-n", "done", "--cluster-name", "c1", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "cni\nmetrics\n:4\n");
  EXPECT_EQ(r.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // No configuration directory, log or audit file appears.
  EXPECT_FALSE(std::filesystem::exists(ConfigDir()));
}

TEST_F(CompletionTest, WithoutAnActiveContextCommandsAndFlagsStillComplete) {
  TempDir empty("drel-nohome");
  auto r = Bash({"tarn-addon repo", "tarn-addon install delete --n", "tarn-addon install get "},
                empty.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "tarn-addon repo|repository,repository-install\n"
            "tarn-addon install delete --n|--namespace\n"
            "tarn-addon install get |--cluster-name\n");
}

// -n completes the management cluster's namespaces; --cluster-name without
// -n the clusters of the kubeconfig context's namespace ("default"), and
// when it has none (as here) those of every namespace, each with its
// namespace; delete and update offer only the add-ons they
// accept (not one installed for several clusters at once).
TEST_F(CompletionTest, NamespacesClustersAndChangeableAddOns) {
  emu_->Apply(R"(apiVersion: v1
kind: Namespace
metadata: {name: mixed}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: x1, namespace: mixed}
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: x2, namespace: mixed}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: metrics-x1, namespace: mixed}
spec:
  addonRef: {name: metrics}
  clusters: [{selector: {matchLabels: {cluster.x-k8s.io/cluster-name: x1}}}]
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: cni-everywhere, namespace: mixed}
spec:
  addonRef: {name: cni}
  clusters:
  - selector: {matchLabels: {cluster.x-k8s.io/cluster-name: x1}}
  - selector: {matchLabels: {cluster.x-k8s.io/cluster-name: x2}}
)");
  auto r = Bash({"tarn-addon install list -n ", "tarn-addon install list --namespace mi",
                 "tarn-addon install delete -n mixed --cluster-name x1 ",
                 "tarn-addon install update -n mixed --cluster-name x1 ",
                 "tarn-addon install get -n mixed --cluster-name x1 "},
                home_->Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("tarn-addon install list -n |"));
  EXPECT_THAT(r.out, HasSubstr("done,"));
  EXPECT_THAT(r.out, HasSubstr(",korvath-system-ostra-public,"));
  EXPECT_THAT(r.out, HasSubstr("tarn-addon install list --namespace mi|mixed\n"));
  EXPECT_THAT(r.out, HasSubstr("tarn-addon install delete -n mixed --cluster-name x1 |metrics\n"));
  EXPECT_THAT(r.out, HasSubstr("tarn-addon install update -n mixed --cluster-name x1 |metrics\n"));
  EXPECT_THAT(r.out, HasSubstr("tarn-addon install get -n mixed --cluster-name x1 |cni,metrics\n"));

  auto direct = Tarn({"__complete", "install", "list", "--cluster-name", ""});
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_EQ(direct.out, "c1\tdone\nc2\tdone\nx1\tmixed\nx2\tmixed\n:4\n");
  EXPECT_EQ(direct.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
  // The README's order: --cluster-name before -n.
  r = Bash({"tarn-addon install get --cluster-name "}, home_->Path());
  EXPECT_EQ(r.out, "tarn-addon install get --cluster-name |c1,c2,x1,x2\n");
  // With a cluster in the context's namespace, that namespace alone.
  emu_->Apply(
      "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: d1, namespace: "
      "default}\n");
  direct = Tarn({"__complete", "install", "list", "--cluster-name", ""});
  EXPECT_EQ(direct.out, "d1\n:4\n");
  ASSERT_TRUE(emu_->Delete("cluster.x-k8s.io/v1beta2", "Cluster", "default", "d1"));
}

// With the API server stopped (its process suspended: connections are
// accepted by the kernel but nothing answers), names are given up after the
// 2-second limit and everything else completes at once.
TEST_F(CompletionTest, StoppedServerCostsOnlyTheNames) {
  ASSERT_EQ(::kill(emu_->Pid(), SIGSTOP), 0);
  auto r = Bash({"tarn-addon install ", "tarn-addon install get -n done --cluster-name c1 ",
                 "tarn-addon install create "},
                home_->Path());
  auto start = std::chrono::steady_clock::now();
  auto direct = Tarn({"__complete", "install", "get", "-n", "done", "--cluster-name", "c1", ""});
  auto took = std::chrono::steady_clock::now() - start;
  ::kill(emu_->Pid(), SIGCONT);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out,
            "tarn-addon install |create,delete,get,list,migrate,update\n"
            "tarn-addon install get -n done --cluster-name c1 |\n"
            // Not the required flag alone, which Tab would put on the line.
            "tarn-addon install create |\n");
  // The lookup gives up after 2 s; the margin is for starting the process.
  EXPECT_EQ(direct.out, ":1\n");
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_LT(took, std::chrono::milliseconds(2000) + std::chrono::milliseconds(3000) * kTimeFactor);
}

// A credential plugin that never answers (waiting on a login, say) ends with
// the lookup that gave up on it, and so does everything it started.
TEST_F(CompletionTest, AHangingCredentialPluginEndsWithTheLookup) {
  const std::string pidFile = home_->Path() + "/plugin-child.pid";
  std::string plugin = home_->Write("hanging-plugin.sh",
                                    "#!/bin/sh\nsleep 300 &\necho $! > '" + pidFile + "'\nwait\n");
  ::chmod(plugin.c_str(), 0700);
  auto kc = util::ReadFile(emu_->KubeconfigPath());
  ASSERT_TRUE(kc) << kc.error().Text();
  auto j = util::YAMLToJSON(*kc);
  ASSERT_TRUE(j);
  for (auto& u : (*j)["users"]) {
    u["user"] = {{"exec",
                  {{"apiVersion", "client.authentication.k8s.io/v1"},
                   {"command", plugin},
                   {"interactiveMode", "Never"}}}};
  }
  std::string path = home_->Write("hanging-kubeconfig", util::MarshalJSON(*j));
  home_->Write(".config/tarn/config.yaml", HostConfig(path, "emulator"));

  auto r = Tarn({"__complete", "install", "get", "-n", "done", "--cluster-name", "c1", ""});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ":1\n");
  auto pid = util::ReadFile(pidFile);
  ASSERT_TRUE(pid) << "the plugin did not start";
  // Gone, or a zombie waiting for whoever adopted it to reap it.
  const std::string stat = "/proc/" + util::TrimSpace(*pid) + "/stat";
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    auto s = util::ReadFile(stat);
    ended = !s || s->find(") Z ") != std::string::npos;
    if (!ended) ::poll(nullptr, 0, 50);
  }
  EXPECT_TRUE(ended) << "the plugin's child still runs";
  if (!ended) ::kill(std::stoi(*pid), SIGKILL);
}

const char* kBashShell = "bash --norc --noprofile";
const char* kBashSetup =
    "source /usr/share/bash-completion/bash_completion; source <(tarn-addon completion bash)";

// An interactive shell (bash unless told otherwise) in a detached tmux
// session, keys typed as a user would; setup runs first.
class Tmux {
 public:
  Tmux(const std::string& home, const std::string& cwd, const std::string& shell = kBashShell,
       const std::string& setup = kBashSetup)
      : socket_("drel-completion-" + std::to_string(::getpid()) + "-" +
                std::to_string(++sessions_)) {
    std::string command =
        "env -i HOME=" + home + " PATH=" + BinDir() + ":/usr/bin:/bin TERM=xterm " + shell;
    Tmux::Cmd({"new-session", "-d", "-x", "200", "-y", "50", "-c", cwd, command});
    Type(setup + "; clear\n");
  }
  ~Tmux() { Cmd({"kill-server"}); }

  RunResult Cmd(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_});
    return e2e::Run("/usr/bin/tmux", {.args = args});
  }
  // Types text ("\t" is Tab, "\n" Enter).
  void Type(const std::string& text) {
    std::string literal;
    auto flush = [&] {
      if (!literal.empty()) Cmd({"send-keys", "-t", "0", "-l", literal});
      literal.clear();
    };
    for (char c : text) {
      if (c == '\t' || c == '\n') {
        flush();
        Cmd({"send-keys", "-t", "0", c == '\t' ? "Tab" : "Enter"});
      } else {
        literal += c;
      }
    }
    flush();
  }
  // The screen once it shows want (or after 20 s).
  std::string WaitFor(const std::string& want) {
    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      screen = Cmd({"capture-pane", "-p", "-t", "0"}).out;
      if (screen.find(want) != std::string::npos) break;
      ::poll(nullptr, 0, 50);
    }
    return screen;
  }

 private:
  // Each session has a server of its own: a server being killed may still
  // hold the name when the next session starts.
  static inline int sessions_ = 0;
  std::string socket_;
};

TEST_F(CompletionTest, TabInAnInteractiveBash) {
  home_->Write("values.yaml", "replicas: 2\n");
  Tmux tmux(home_->Path(), home_->Path());
  // A live name, then a file name where the flag takes a path.
  tmux.Type("tarn-addon install get -n done --cluster-name c1 me\t");
  // (the pane drops the space typed after a completed word at the end of a line)
  EXPECT_THAT(tmux.WaitFor("--cluster-name c1 metrics\n"),
              HasSubstr("--cluster-name c1 metrics\n"));
  tmux.Cmd({"send-keys", "-t", "0", "C-u"});  // clears the line
  tmux.Type("tarn-addon install create metrics --cluster-name c1 -f val\t");
  EXPECT_THAT(tmux.WaitFor("-f values.yaml"), HasSubstr("-f values.yaml"));
}

TEST_F(CompletionTest, FirstTabCompletesInEveryShellInstalledOrSourced) {
  // Where each shell finds an installed script (as the package installs
  // them), and how it loads one by hand.
  std::string home = home_->Path();
  for (const char* shell : {"bash", "zsh", "fish"}) {
    auto script = Tarn({"completion", shell});
    ASSERT_EQ(script.exitCode, 0) << script.err;
    const std::string file = std::string(shell) == "bash"  ? "/.local/share/bash-completion/"
                                                             "completions/tarn-addon"
                             : std::string(shell) == "zsh" ? "/zsh-functions/_tarn-addon"
                                                           : "/.config/fish/completions/"
                                                             "tarn-addon.fish";
    std::filesystem::create_directories(std::filesystem::path(home + file).parent_path());
    ASSERT_TRUE(util::WriteFile(home + file, script.out)) << file;
  }
  const std::string line = "tarn-addon install get -n done --cluster-name c1 me";
  const std::string want = "--cluster-name c1 metrics";
  struct Case {
    const char* name;
    const char* shell;
    std::string setup;
  } interactive[] = {
      {"bash, installed", kBashShell, "source /usr/share/bash-completion/bash_completion"},
      {"bash, sourced", kBashShell, kBashSetup},
      // zsh autoloads the installed file at the first Tab.
      {"zsh, installed", "zsh -f",
       "fpath=(~/zsh-functions $fpath); autoload -U compinit; compinit -u"},
      {"zsh, sourced", "zsh -f",
       "autoload -U compinit; compinit -u; source <(tarn-addon completion zsh)"},
  };
  for (const auto& c : interactive) {
    SCOPED_TRACE(c.name);
    Tmux tmux(home, home, c.shell, c.setup);
    tmux.Type(line + "\t");
    EXPECT_THAT(tmux.WaitFor(want), HasSubstr(want));
  }
  // fish completes a command line on request, as Tab does.
  for (std::string setup : {"", "tarn-addon completion fish | source; "}) {
    SCOPED_TRACE(setup.empty() ? "fish, installed" : "fish, sourced");
    auto r = e2e::Run("/usr/bin/fish", {.args = {"-c", setup + "complete -C '" + line + "'"},
                                        .env = {{"TARN_CONFIG", std::nullopt},
                                                {"XDG_CONFIG_HOME", std::nullopt},
                                                {"PATH", BinDir() + ":/usr/bin:/bin"}},
                                        .home = home,
                                        .cwd = home});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "metrics\n");
  }
}

// Runs the program on a new pseudo-terminal and returns everything it wrote
// there (standard output and standard error together).
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& home) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("NO_COLOR");
    ::unsetenv("TARN_CLI_NO_COLOR");
    ::unsetenv("TARN_CONFIG");
    ::unsetenv("KUBECONFIG");
    std::string program = TarnAddon();
    std::vector<char*> argv = {program.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the program ended and the terminal closed
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(CompletionTest, WaitShowsAStatusLineOnATerminalOnly) {
  // The repository becomes readable only after 1.5 s, so the registration
  // waits long enough for the status line to count a second.
  emu_->SetControllers({{"reactionDelayMs", 1500}});
  std::string file = home_->Write("repo.yaml",
                                  "apiVersion: addons.drel.dev/v1alpha1\n"
                                  "kind: AddonRepository\n"
                                  "metadata: {name: slow, namespace: korvath-system-ostra-public}\n"
                                  "spec: {targetRepositoryName: slow, version: v1}\n");
  std::string out = RunOnTerminal({"repository", "register", "-f", file, "--yes"}, home_->Path());
  emu_->Reset(false);
  const std::string line = "\r\x1b[KWaiting for AddonRepository slow (0s of 5m0s)";
  auto shown = out.find(line);
  ASSERT_NE(shown, std::string::npos) << testing::PrintToString(out);
  EXPECT_NE(out.find("\r\x1b[KWaiting for AddonRepository slow (1s of 5m0s)", shown),
            std::string::npos)
      << testing::PrintToString(out);
  // Erased before the success line, which starts a clean line.
  EXPECT_THAT(out, HasSubstr(")\r\x1b[KThe add-on repository 'slow' is registered\r\n"));

  // Without a terminal the same command prints exactly its success line.
  ASSERT_TRUE(emu_->Delete(kAddons, "AddonRepository", kPublic, "slow"));
  emu_->SetControllers({{"repositoryHiddenReads", 1}});
  auto plain = Tarn({"repository", "register", "-f", file, "--yes"});
  emu_->Reset(false);
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err, "The add-on repository 'slow' is registered\n");
}

}  // namespace
}  // namespace drel::e2e
