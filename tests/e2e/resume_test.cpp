// Every change can be finished: for each command that changes the management
// cluster, each of its writes is cut in each way (the write fails, it lands
// and its answer is lost, the program is killed once it has landed), and the
// same command run again must reach what a clean run leaves, with nothing
// doubled and nothing left over. Also: release moves that race other changes
// of the same AddonInstall lose nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "e2e/commands_fixture.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.0.0}
spec: {addonRef: {name: metrics}, version: 1.0.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.2.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.2.0}
spec: {addonRef: {name: metrics}, version: 1.2.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/standard:v1}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: other, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: other
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/other:v1}}
)";

// How the k-th write of a run is cut.
enum class Cut { kFails, kAnswerLost, kKilled };

std::string CutName(Cut c) {
  switch (c) {
    case Cut::kFails:
      return "fails";
    case Cut::kAnswerLost:
      return "answer-lost";
    case Cut::kKilled:
      return "killed";
  }
  return "";
}

// One write of a command's request sequence, as the emulator's faults match it.
struct Write {
  std::string verb;      // create, update, patch, delete
  std::string resource;  // plural
};

// A changing command: what it needs before it runs (in its own namespace
// `key`), its arguments, its writes in order, and the state it leaves.
struct Command {
  std::string name;
  std::function<void(const std::string& key)> setup;
  std::function<std::vector<std::string>(const std::string& key)> args;
  std::vector<Write> writes;
  std::function<Json(const std::string& key)> state;
  // What a rerun may say when the first run had finished the change.
  std::string rerunDone = "not found";
};

class ResumeTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartSeeded(kSeed); }

  void Workload(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + ", labels: {cluster.x-k8s.io/cluster-name: c1}}\n");
  }
  std::vector<std::string> InNamespace(const std::string& ns, std::vector<std::string> args) {
    args.insert(args.end(), {"--cluster-name", "c1", "-n", ns, "-y"});
    return args;
  }
  void Install(const std::string& ns, const std::string& values) {
    auto r = Tarn(InNamespace(ns, {"install", "create", "metrics", "--version", "1.0.0", "-f",
                                   home_->Write("setup-values.yaml", values)}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The specs (and the annotations, which some commands write) of every
  // object of the kind in ns, by name; status and metadata the server keeps
  // are left out, so that two runs compare equal.
  Json Specs(const std::string& kind, const std::string& ns) {
    auto items = emu_->List(kAddons, kind, ns);
    EXPECT_TRUE(items) << items.error().Text();
    Json out = Json::object();
    if (!items) return out;
    for (const Json& o : *items) {
      out[o["metadata"]["name"].get<std::string>()] = {
          {"spec", o.value("spec", Json())},
          {"annotations", o["metadata"].value("annotations", Json::object())}};
    }
    return out;
  }
  Json AddOnState(const std::string& ns) {
    return {{"AddonInstall", Specs("AddonInstall", ns)}, {"AddonConfig", Specs("AddonConfig", ns)}};
  }
  // The public objects of one case, picked by name.
  Json Public(const std::string& kind, const std::string& name) {
    auto o = emu_->Get(kAddons, kind, kPublic, name);
    if (!o) return nullptr;
    return {{"spec", (*o)["spec"]},
            {"annotations", (*o)["metadata"].value("annotations", Json::object())},
            {"deleting", (*o)["metadata"].contains("deletionTimestamp")}};
  }

  // Runs the program and kills it (SIGKILL) once the write `w` has reached
  // the emulator, where a delay fault holds it; returns once the held write
  // has been served.
  void RunKilledAt(const std::vector<std::string>& args, const std::string& path, const Write& w) {
    RunOptions o{.args = args, .env = {{"TARN_CONFIG", std::nullopt}}, .home = home_->Path()};
    std::string program = FindProgram(TarnAddon());
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = BuildEnv(o);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      int log =
          open((home_->Path() + "/killed-run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      close_range(3, ~0U, 0);
      if (chdir(home_->Path().c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    auto arrived = [&](bool served) {
      const Json log = emu_->Requests();
      for (const Json& e : log["requests"]) {
        if (e["verb"] == w.verb && e["path"].get<std::string>().starts_with(path) &&
            (!served || e.contains("code"))) {
          return true;
        }
      }
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!arrived(false) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(arrived(false)) << "the write never came: " << emu_->Requests().dump()
                                << util::ReadFile(home_->Path() + "/killed-run.log").value_or("");
    while (!arrived(true) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(arrived(true)) << "the held write was never served";
  }

  // Walks every write of the command with every cut: the first run is
  // honest about what happened, and the rerun reaches the clean run's state.
  void Walk(const Command& cmd) {
    emu_->Reset(false);
    const std::string cleanKey = cmd.name + "-clean";
    cmd.setup(cleanKey);
    auto clean = Tarn(cmd.args(cleanKey));
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const Json want = cmd.state(cleanKey);

    for (size_t k = 0; k < cmd.writes.size(); k++) {
      for (Cut cut : {Cut::kFails, Cut::kAnswerLost, Cut::kKilled}) {
        const Write& w = cmd.writes[k];
        const std::string key = cmd.name + "-" + std::to_string(k + 1) + "-" + CutName(cut);
        SCOPED_TRACE(key + " (" + w.verb + " " + w.resource + ")");
        emu_->Reset(false);
        cmd.setup(key);
        Json fault = {{"verb", w.verb}, {"resource", w.resource}};
        std::vector<std::string> args = cmd.args(key);
        if (cut == Cut::kFails) {
          emu_->AddFault(fault);
          auto r = Tarn(args);
          EXPECT_EQ(r.exitCode, 1) << "a failed write is no success: " << r.err;
          EXPECT_THAT(r.err, HasSubstr("injected failure"));
        } else if (cut == Cut::kAnswerLost) {
          fault["action"] = "lose";
          emu_->AddFault(fault);
          auto r = Tarn(args);
          // The write landed: looked up, it is reported as done.
          EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
          fault["action"] = "delay";
          fault["delayMs"] = 1500;
          emu_->AddFault(fault);
          emu_->ClearRequests();
          RunKilledAt(args, "/apis/" + std::string(kAddons) + "/", w);
        }
        emu_->ClearFaults();
        auto again = Tarn(args);
        EXPECT_EQ(cmd.state(key), want) << "rerun: " << again.err;
        // A rerun after the change was complete may say so.
        EXPECT_TRUE(again.exitCode == 0 || again.err.find(cmd.rerunDone) != std::string::npos)
            << again.err;
      }
    }
  }
};

TEST_F(ResumeTest, InstallCreate) {
  Walk({.name = "create",
        .setup = [&](const std::string& ns) { Workload(ns); },
        .args =
            [&](const std::string& ns) {
              return InNamespace(ns, {"install", "create", "metrics", "--version", "1.2.0", "-f",
                                      home_->Write("values.yaml", "replicas: 3\n")});
            },
        .writes = {{"create", "addonconfigs"}, {"create", "addoninstalls"}},
        .state = [&](const std::string& ns) { return AddOnState(ns); }});
}

TEST_F(ResumeTest, InstallUpdate) {
  Walk({.name = "update",
        .setup = [&](const std::string& ns) { Workload(ns), Install(ns, "replicas: 1\n"); },
        .args =
            [&](const std::string& ns) {
              return InNamespace(ns,
                                 {"install", "update", "metrics", "--version", "1.2.0", "--force"});
            },
        .writes = {{"patch", "addoninstalls"}},
        .state = [&](const std::string& ns) { return AddOnState(ns); }});
  Walk({.name = "values",
        .setup = [&](const std::string& ns) { Workload(ns), Install(ns, "replicas: 1\n"); },
        .args =
            [&](const std::string& ns) {
              return InNamespace(ns, {"install", "update", "metrics", "-f",
                                      home_->Write("new.yaml", "replicas: 5\n")});
            },
        .writes = {{"update", "addonconfigs"}},
        .state = [&](const std::string& ns) { return AddOnState(ns); }});
}

TEST_F(ResumeTest, InstallDelete) {
  Walk({.name = "delete",
        .setup = [&](const std::string& ns) { Workload(ns), Install(ns, "replicas: 1\n"); },
        .args =
            [&](const std::string& ns) {
              return InNamespace(ns, {"install", "delete", "metrics"});
            },
        .writes = {{"delete", "addoninstalls"}, {"delete", "addonconfigs"}},
        .state = [&](const std::string& ns) { return AddOnState(ns); }});
}

TEST_F(ResumeTest, RepositoryRegisterAndDelete) {
  auto file = [&](const std::string& key) {
    return home_->Write(key + ".yaml",
                        "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepository\n"
                        "metadata: {name: " +
                            key + ", namespace: " + kPublic +
                            "}\nspec:\n  targetRepositoryName: r\n  version: v2\n"
                            "  fetch: {stowboxBundle: {imageURL: registry.example/r:v2}}\n");
  };
  Walk({.name = "register",
        .setup = [](const std::string&) {},
        .args =
            [&](const std::string& key) {
              return std::vector<std::string>{"repository", "register", "-f", file(key), "-y"};
            },
        .writes = {{"create", "addonrepositories"}},
        .state =
            [&](const std::string& key) {
              Json s = Public("AddonRepository", key);
              if (s.is_object()) s["spec"]["targetRepositoryName"] = "r";
              return s;
            }});
  Walk({.name = "unregister",
        .setup =
            [&](const std::string& key) {
              ASSERT_EQ(Tarn({"repository", "register", "-f", file(key), "-y"}).exitCode, 0);
            },
        .args =
            [&](const std::string& key) {
              return std::vector<std::string>{"repository", "delete", key, "-y"};
            },
        .writes = {{"delete", "addonrepositories"}},
        .state = [&](const std::string& key) { return Public("AddonRepository", key); }});
}

TEST_F(ResumeTest, RepositoryInstallUpdateAndReset) {
  Walk({.name = "point",
        .setup =
            [&](const std::string& key) {
              emu_->Apply(
                  "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepositoryInstall\n"
                  "metadata: {name: " +
                  key + ", namespace: " + kPublic +
                  "}\n"
                  "spec: {addonRepositoryRef: {name: standard, namespace: " +
                  kPublic + "}}\n");
            },
        .args =
            [&](const std::string& key) {
              return std::vector<std::string>{"repository-install",      "update", key,
                                              "--addon-repository-name", "other",  "-y"};
            },
        .writes = {{"update", "addonrepositoryinstalls"}},
        .state = [&](const std::string& key) { return Public("AddonRepositoryInstall", key); }});
  // Reset: the default repository install, pointed elsewhere by the user.
  const std::string kDefault = "default-addon-repo-install";
  Walk({.name = "reset",
        .setup =
            [&](const std::string&) {
              (void)emu_->Delete(kAddons, "AddonRepositoryInstall", kPublic, kDefault);
              emu_->Apply(
                  "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepositoryInstall\n"
                  "metadata:\n  name: " +
                  kDefault + "\n  namespace: " + kPublic +
                  "\n  labels: {addons.drel.dev/default-addon-repository-install: \"\"}\n"
                  "  annotations: {addons.drel.dev/skip-ostra-managed-addon-repository-update: "
                  "\"\"}\nspec: {addonRepositoryRef: {name: other, namespace: " +
                  kPublic + "}}\n");
            },
        .args =
            [&](const std::string&) {
              return std::vector<std::string>{"repository-install", "reset", kDefault, "-y"};
            },
        .writes = {{"update", "addonrepositoryinstalls"}},
        .state = [&](const std::string&) { return Public("AddonRepositoryInstall", kDefault); },
        .rerunDone = "Reset is no need"});
}

// A delete of the add-on while its create waits for its AddonInstall: the
// delete takes the new AddonConfig for a leftover, and the create must still
// end with an add-on whose AddonConfig is there.
TEST_F(ResumeTest, DeleteDuringCreateLeavesAWholeAddOn) {
  const std::string ns = "interleave";
  Workload(ns);
  emu_->Reset(false);
  emu_->AddFault({{"verb", "create"},
                  {"resource", "addoninstalls"},
                  {"namespace", ns},
                  {"action", "delay"},
                  {"delayMs", 1500}});
  RunResult create;
  std::thread t([&] {
    create = Tarn(InNamespace(ns, {"install", "create", "metrics", "--version", "1.2.0", "-f",
                                   home_->Write("values.yaml", "replicas: 3\n")}));
  });
  auto path = emu_->PathFor(kAddons, "AddonInstall", ns);
  ASSERT_TRUE(path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (emu_->RequestCount("create", *path) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto del = Tarn(InNamespace(ns, {"install", "delete", "metrics"}));
  t.join();
  EXPECT_EQ(create.exitCode, 0) << create.err;
  auto install = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(install) << "delete: " << del.err;
  auto config = emu_->Get(kAddons, "AddonConfig", ns, "c1-metrics");
  ASSERT_TRUE(config) << "the AddonInstall names an AddonConfig that is gone; delete: " << del.err;
  EXPECT_EQ((*config)["spec"]["values"], (Json{{"replicas", 3}}));
}

// Two changes of the same AddonInstall at once, 20 times each. The first
// release move's patch is held by the emulator while the other change is
// made: it was computed from what the move read before, so it must fail with
// the conflict text rather than undo the other change; a move that exits 0
// is the one whose choice stays.
TEST_F(ResumeTest, ReleaseMovesRacingOtherChangesLoseNothing) {
  const std::string ns = "race";
  Workload(ns);
  Install(ns, "replicas: 1\n");
  const std::string conflict =
      "was changed by someone else while this command ran; run the command again";
  auto path = emu_->PathFor(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(path);
  auto move = [&](const std::string& version) {
    return Tarn(InNamespace(ns, {"install", "update", "metrics", "--version", version, "--force"}));
  };
  auto release = [&] {
    auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
    return ai ? (*ai)["spec"]["releaseFilter"]["ref"].value("name", "") : "";
  };
  // Starts a move whose patch the emulator holds for `hold`; returns once
  // the patch has arrived.
  auto heldMove = [&](const std::string& version, int holdMs, RunResult& out) {
    emu_->ClearRequests();
    emu_->AddFault({{"verb", "patch"},
                    {"resource", "addoninstalls"},
                    {"namespace", ns},
                    {"action", "delay"},
                    {"delayMs", holdMs}});
    std::thread t([&out, &move, version] { out = move(version); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (emu_->RequestCount("patch", *path) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return t;
  };
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string va = i % 2 ? "1.0.0" : "1.2.0", vb = i % 2 ? "1.2.0" : "1.0.0";
    // The add-on starts at A's release, so that B's move is a real change.
    auto start = emu_->Request(
        "PATCH", *path, R"({"spec":{"releaseFilter":{"ref":{"name":"metrics.)" + va + R"("}}}})",
        "application/merge-patch+json");
    ASSERT_EQ(start.status, 200) << start.body;
    RunResult a, b;
    std::thread ta = heldMove(va, 1000, a);
    b = move(vb);
    ta.join();
    EXPECT_FALSE(a.exitCode == 0 && b.exitCode == 0 && release() != "metrics." + vb)
        << "both moves succeeded and the later one was undone";
    for (const RunResult* r : {&a, &b}) {
      if (r->exitCode != 0) {
        EXPECT_THAT(r->err, HasSubstr(conflict));
      }
    }
    if (a.exitCode == 0 && b.exitCode != 0) {
      EXPECT_EQ(release(), "metrics." + va);
    }
    if (a.exitCode != 0) {
      EXPECT_EQ(release(), "metrics." + vb) << b.err;
    }

    // A move against an edit of another field of the spec: the edit stays.
    RunResult m;
    std::string edited = "edited-" + std::to_string(i);
    std::thread tm = heldMove(va, 500, m);
    auto edit =
        emu_->Request("PATCH", *path, R"({"spec":{"addonConfigNameTemplate":")" + edited + R"("}})",
                      "application/merge-patch+json");
    tm.join();
    ASSERT_EQ(edit.status, 200) << edit.body;
    auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
    ASSERT_TRUE(ai);
    EXPECT_EQ((*ai)["spec"]["addonConfigNameTemplate"], edited)
        << "the edit was undone; move: " << m.exitCode << " " << m.err;
    if (m.exitCode != 0) {
      EXPECT_THAT(m.err, HasSubstr(conflict));
    }
    auto back =
        emu_->Request("PATCH", *path, R"({"spec":{"addonConfigNameTemplate":"c1-metrics"}})",
                      "application/merge-patch+json");
    ASSERT_EQ(back.status, 200);
  }
}

}  // namespace
}  // namespace drel::e2e
