// Changes cut short and run again: `install migrate` interrupted at every
// write of its sequence (the write fails, or the program is killed once the
// write was sent and lands), then run again with the same arguments, must
// end where an uninterrupted run ends, on both clusters; and a disk that
// fills up under the audit file never stops a change half way.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/commands_fixture.h"
#include "e2e/harness/terminal.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonConfigDefinition
metadata: {name: metrics.1.2.0, namespace: korvath-system-ostra-public}
spec:
  schema:
    openAPIV3Schema:
      type: object
      properties:
        replicas: {type: integer, minimum: 1}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.2.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.2.0}
spec:
  addonRef: {name: metrics}
  version: 1.2.0
  addonConfigDefinitionRef: {name: metrics.1.2.0, namespace: korvath-system-ostra-public}
)";

constexpr const char* kPackaging = "packaging.korvath.dev/v1alpha1";
constexpr const char* kRbac = "rbac.authorization.k8s.io/v1";
constexpr const char* kDrelNs = "korvath-system-drel";

// One migration's names: the PackageInstall pkg-<id> in namespace wl-<id> of
// the workload cluster clu-<id>, whose namespace on the management cluster
// is mgmt-<id>. Every case has its own, so one pair of emulators serves all.
struct Names {
  std::string id;
  std::string Pkgi() const { return "pkg-" + id; }
  std::string WorkloadNs() const { return "wl-" + id; }
  std::string Cluster() const { return "clu-" + id; }
  std::string MgmtNs() const { return "mgmt-" + id; }
  std::string Owned(const std::string& suffix) const {
    return Pkgi() + "-" + WorkloadNs() + suffix;
  }
};

// Where a write goes: which cluster, and the fault filter that singles it out.
struct Write {
  std::string what;
  bool onWorkload;
  std::string verb, resource, ns, name;
};

// The writes of a migration with a version and the PackageInstall's values,
// in the order it makes them.
std::vector<Write> MigrationWrites(const Names& n) {
  const std::string w = n.WorkloadNs();
  return {
      {"noopDelete patch", true, "patch", "packageinstalls", w, n.Pkgi()},
      {"PackageInstall delete", true, "delete", "packageinstalls", w, n.Pkgi()},
      {"app ConfigMap copy", true, "create", "configmaps", kDrelNs, ""},
      {"AddonConfig", false, "create", "addonconfigs", n.MgmtNs(), ""},
      {"AddonInstall", false, "create", "addoninstalls", n.MgmtNs(), ""},
      {"old app ConfigMap", true, "delete", "configmaps", w, n.Pkgi() + ".app"},
      {"ClusterRole", true, "delete", "clusterroles", "", n.Owned("-cluster-role")},
      {"ClusterRoleBinding", true, "delete", "clusterrolebindings", "",
       n.Owned("-cluster-rolebinding")},
      {"ServiceAccount", true, "delete", "serviceaccounts", w, n.Owned("-sa")},
      {"values Secret", true, "delete", "secrets", w, n.Owned("-values")},
      {"app-change ConfigMap", true, "delete", "configmaps", w, n.Pkgi() + ".app-change-1"},
  };
}

Json FaultFor(const Write& w) {
  Json f{{"verb", w.verb}, {"resource", w.resource}};
  if (!w.ns.empty()) f["namespace"] = w.ns;
  if (!w.name.empty()) f["name"] = w.name;
  return f;
}

class FinishChangesTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() {
    StartSeeded(kSeed);
    EmulatorOptions wo;
    wo.controllers = "workload";
    workload_ = Emulator::Start(wo).release();
    workload_->CreateNamespace(kDrelNs);
  }
  static void TearDownTestSuite() {
    delete workload_;
    workload_ = nullptr;
    CommandsTest::TearDownTestSuite();
  }
  void SetUp() override {
    CommandsTest::SetUp();
    emu_->ClearFaults();
    workload_->ClearFaults();
  }

  Emulator& On(bool workload) { return workload ? *workload_ : *emu_; }

  // Both clusters as a migration of n finds them: the Cluster and its
  // kubeconfig Secret on the management cluster; the PackageInstall with its
  // values, the objects made for it, and the software it installed (which
  // must survive the migration) on the workload cluster.
  void Prepare(const Names& n) {
    emu_->CreateNamespace(n.MgmtNs());
    emu_->Apply("apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: " +
                n.Cluster() + ", namespace: " + n.MgmtNs() +
                ", labels: {cluster.x-k8s.io/cluster-name: " + n.Cluster() + "}}\n");
    auto kubeconfig = util::ReadFile(workload_->KubeconfigPath());
    ASSERT_TRUE(kubeconfig);
    ASSERT_TRUE(emu_->Create(
        Json{{"apiVersion", "v1"},
             {"kind", "Secret"},
             {"metadata", {{"name", n.Cluster() + "-kubeconfig"}, {"namespace", n.MgmtNs()}}},
             {"stringData", {{"value", *kubeconfig}}}}));

    const std::string w = n.WorkloadNs(), p = n.Pkgi();
    workload_->CreateNamespace(w);
    const std::string owner = "{packaging.korvath.dev/package: " + w + "." + p + "}";
    workload_->Apply(
        "apiVersion: packaging.korvath.dev/v1alpha1\nkind: PackageInstall\n"
        "metadata: {name: " +
        p + ", namespace: " + w +
        "}\n"
        "spec:\n  packageRef: {refName: metrics.example}\n"
        "  values: [{secretRef: {name: " +
        n.Owned("-values") +
        "}}]\n"
        "---\napiVersion: v1\nkind: ConfigMap\n"
        "metadata: {name: " +
        p + ".app, namespace: " + w +
        ", labels: {l: \"1\"}, annotations: {a: \"2\"}}\ndata: {spec: x}\n"
        "---\napiVersion: v1\nkind: ConfigMap\n"
        "metadata: {name: " +
        p + ".app-change-1, namespace: " + w +
        "}\n"
        "---\napiVersion: v1\nkind: ServiceAccount\n"
        "metadata: {name: " +
        n.Owned("-sa") + ", namespace: " + w +
        "}\n"
        "---\napiVersion: rbac.authorization.k8s.io/v1\nkind: ClusterRole\n"
        "metadata: {name: " +
        n.Owned("-cluster-role") +
        "}\n"
        "rules: [{apiGroups: ['*'], resources: ['*'], verbs: ['*']}]\n"
        "---\napiVersion: rbac.authorization.k8s.io/v1\nkind: ClusterRoleBinding\n"
        "metadata: {name: " +
        n.Owned("-cluster-rolebinding") +
        "}\n"
        "roleRef: {apiGroup: rbac.authorization.k8s.io, kind: ClusterRole, name: " +
        n.Owned("-cluster-role") +
        "}\n"
        "---\napiVersion: v1\nkind: ConfigMap\n"
        "metadata: {name: software, namespace: " +
        w + ", labels: " + owner +
        "}\n"
        "data: {running: \"yes\"}\n");
    ASSERT_TRUE(
        workload_->Create(Json{{"apiVersion", "v1"},
                               {"kind", "Secret"},
                               {"metadata", {{"name", n.Owned("-values")}, {"namespace", w}}},
                               {"stringData", {{"values.yaml", "replicas: 3\n"}}}}));
  }

  std::vector<std::string> MigrateArgs(const Names& n) {
    return {"install",   "migrate",      n.Pkgi(),   "--cluster-name",
            n.Cluster(), "--addon-name", "metrics",  "--version",
            "1.2.0",     "-n",           n.MgmtNs(), "-y"};
  }

  // What a migration of n leaves on both clusters, with n's names replaced
  // by placeholders, so that the runs of different cases compare equal.
  std::string EndState(const Names& n) {
    Json state = Json::object();
    auto strip = [](Json o) {
      Json out = Json::object();
      for (const char* k : {"spec", "data", "rules", "roleRef"}) {
        if (o.contains(k)) out[k] = o[k];
      }
      out["name"] = o["metadata"]["name"];
      for (const char* k : {"labels", "annotations"}) {
        if (o["metadata"].contains(k)) out[k] = o["metadata"][k];
      }
      return out;
    };
    auto list = [&](Emulator& e, const std::string& apiVersion, const std::string& kind,
                    const std::string& ns, const std::string& key) {
      auto items = e.List(apiVersion, kind, ns);
      ASSERT_TRUE(items) << items.error().Text();
      Json out = Json::array();
      for (const auto& o : *items) {
        std::string name = o["metadata"]["name"];
        // Cluster-scoped kinds: only this case's objects.
        if (ns.empty() && name.find(n.Pkgi()) == std::string::npos) continue;
        if (kind == "ConfigMap" && ns == kDrelNs && name.find(n.Cluster()) == std::string::npos) {
          continue;
        }
        if (kind == "ConfigMap" && name == "kube-root-ca.crt") continue;
        out.push_back(strip(o));
      }
      state[key] = out;
    };
    list(*emu_, kAddons, "AddonInstall", n.MgmtNs(), "AddonInstalls");
    list(*emu_, kAddons, "AddonConfig", n.MgmtNs(), "AddonConfigs");
    list(*workload_, kPackaging, "PackageInstall", n.WorkloadNs(), "PackageInstalls");
    list(*workload_, "v1", "ConfigMap", n.WorkloadNs(), "ConfigMaps");
    list(*workload_, "v1", "ConfigMap", kDrelNs, "copies");
    list(*workload_, "v1", "Secret", n.WorkloadNs(), "Secrets");
    list(*workload_, "v1", "ServiceAccount", n.WorkloadNs(), "ServiceAccounts");
    list(*workload_, kRbac, "ClusterRole", "", "ClusterRoles");
    list(*workload_, kRbac, "ClusterRoleBinding", "", "ClusterRoleBindings");
    std::string text = state.dump(1);
    for (const auto& [from, to] :
         {std::pair{n.WorkloadNs(), std::string("WL")}, std::pair{n.MgmtNs(), std::string("MGMT")},
          std::pair{n.Cluster(), std::string("CLU")}, std::pair{n.Pkgi(), std::string("PKG")}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
      }
    }
    return text;
  }

  // Waits until the emulator has answered a request of verb on a path that
  // contains part (the write landed).
  bool Landed(Emulator& e, const std::string& verb, const std::string& part) {
    for (int i = 0; i < 300; i++) {
      const Json log = e.Requests()["requests"];
      for (const auto& r : log) {
        if (r["verb"] == verb && r["path"].get<std::string>().find(part) != std::string::npos &&
            r.contains("code")) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the emulator holds no fault any more (the held request arrived).
  bool FaultTaken(Emulator& e) {
    for (int i = 0; i < 1500; i++) {
      if (e.Request("GET", "/emulator/v1/faults").JSON()["faults"].empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs args on a terminal of its own; once the emulator holds the request
  // that write sends, the program is killed, and the write then lands.
  std::string KilledAt(const std::vector<std::string>& args, const Write& w) {
    Emulator& e = On(w.onWorkload);
    e.ClearRequests();
    Json fault = FaultFor(w);
    fault["action"] = "delay";
    fault["delayMs"] = 800;
    e.AddFault(fault);
    auto t = Terminal::Start(TarnAddon(), {.args = args,
                                           .env = {{"TARN_CONFIG", std::nullopt}},
                                           .home = home_->Path(),
                                           .cwd = home_->Path()});
    EXPECT_TRUE(FaultTaken(e)) << w.what << " was never sent: " << t->Output();
    ::kill(t->Pid(), SIGKILL);
    EXPECT_EQ(t->Wait(), 128 + SIGKILL) << t->Output();
    std::string path = w.name.empty() ? "/" + w.resource : "/" + w.resource + "/" + w.name;
    EXPECT_TRUE(Landed(e, w.verb, path))
        << w.what << " did not land: " << e.Requests()["requests"].dump();
    return t->Output();
  }

  static inline Emulator* workload_ = nullptr;
};

TEST_F(FinishChangesTest, MigrationInterruptedAtAnyWriteIsFinishedByRunningItAgain) {
  Names clean{"clean"};
  Prepare(clean);
  auto r = Tarn(MigrateArgs(clean));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string want = EndState(clean);
  // The end state itself: the add-on in place, the software still running,
  // nothing of the old package left but the copy.
  EXPECT_THAT(want, HasSubstr("\"name\": \"metrics-CLU\""));
  EXPECT_THAT(want, HasSubstr("\"name\": \"CLU-metrics.app\""));
  EXPECT_THAT(want, HasSubstr("\"name\": \"software\""));
  EXPECT_THAT(want, Not(HasSubstr("PKG.app")));
  EXPECT_THAT(want, Not(HasSubstr("-sa\"")));
  EXPECT_THAT(want, Not(HasSubstr("cluster-role")));

  const std::string success = "is being migrated \n";
  int id = 0;
  for (const std::string kind : {"fails", "lands, its answer lost", "killed after it lands"}) {
    for (size_t k = 0; k < MigrationWrites(Names{"x"}).size(); k++) {
      Names n{std::to_string(++id)};
      const Write w = MigrationWrites(n)[k];
      SCOPED_TRACE("write " + std::to_string(k + 1) + " (" + w.what + ") " + kind);
      Prepare(n);
      if (kind == "fails") {
        Json fault = FaultFor(w);
        fault["count"] = -1;
        fault["code"] = 500;
        On(w.onWorkload).AddFault(fault);
        auto first = Tarn(MigrateArgs(n));
        On(w.onWorkload).ClearFaults();
        EXPECT_EQ(first.exitCode, 1) << first.err;
        EXPECT_THAT(first.err, Not(HasSubstr(success)));
        EXPECT_THAT(first.err, HasSubstr("Error: "));
        if (k >= 5) {
          EXPECT_THAT(first.err, EndsWith("Error: migration finished with errors. Some resources "
                                          "failed to be deleted. Please delete them manually\n"));
        }
      } else if (kind == "lands, its answer lost") {
        Json fault = FaultFor(w);
        fault["action"] = "lose";
        On(w.onWorkload).AddFault(fault);
        auto first = Tarn(MigrateArgs(n));
        // A write that is retried may go through on its second attempt; a run
        // that says it finished must have finished.
        if (first.exitCode == 0) {
          EXPECT_EQ(EndState(n), want) << first.err;
        } else {
          EXPECT_EQ(first.exitCode, 1) << first.err;
          EXPECT_THAT(first.err, Not(HasSubstr(success)));
        }
      } else {
        std::string out = KilledAt(MigrateArgs(n), w);
        EXPECT_THAT(out, Not(HasSubstr("is being migrated")));
      }
      auto again = Tarn(MigrateArgs(n));
      EXPECT_EQ(again.exitCode, 0) << again.err;
      EXPECT_THAT(again.err, EndsWith("PackageInstall '" + n.Pkgi() + "' in the cluster " +
                                      n.Cluster() + " is being migrated \n"));
      EXPECT_EQ(EndState(n), want);
    }
  }
}

// A run after a finished migration finds everything done and says so.
TEST_F(FinishChangesTest, MigrationRunAgainAfterItFinishedChangesNothing) {
  Names n{"twice"};
  Prepare(n);
  auto first = Tarn(MigrateArgs(n));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string want = EndState(n);
  emu_->ClearRequests();
  workload_->ClearRequests();
  auto again = Tarn(MigrateArgs(n));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("was created by an earlier run"));
  EXPECT_EQ(EndState(n), want);
  for (Emulator* e : {emu_, workload_}) {
    // The cleanup looks again for what it removes: every such request finds
    // nothing.
    const Json log = e->Requests()["requests"];
    for (const auto& r : log) {
      std::string verb = r["verb"];
      if (verb == "get" || verb == "list") continue;
      EXPECT_EQ(verb, "delete") << r["path"];
      EXPECT_EQ(r["code"], 404) << r["path"] << " changed something";
    }
  }
}

// Appends zeros to path until the file system has no room left; false when
// the file cannot be written at all.
bool FillUp(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return false;
  static const std::string kBlock(4096, '\0');
  bool full = false;
  for (int i = 0; i < 1 << 16 && !full; i++) {
    size_t size = i < 1 << 15 ? kBlock.size() : 1;
    full = ::write(fd, kBlock.data(), size) < 0 && errno == ENOSPC;
  }
  ::close(fd);
  return full;
}

// The audit file's disk fills up while each changing command runs: after its
// first cluster write, so stopping then would leave the change half made.
// The command warns once, naming the file, and finishes the change. The
// disk is a small tmpfs over the log directory in a mount namespace of the
// command's own, which only root can make.
TEST_F(FinishChangesTest, AuditFileOnAFullDiskNeverStopsAChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  const std::string unshare = "/usr/bin/unshare";
  if (!util::PathExists(unshare)) GTEST_SKIP() << "no " << unshare;

  const std::string values = home_->Write("values.yaml", "replicas: 2\n");
  const std::string values4 = home_->Write("values4.yaml", "replicas: 4\n");
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const Names&)> args;
    Write first;  // the command's first write, held while the disk fills
    std::function<void(const Names&)> check;
  };
  auto install = [&](const Names& n) {
    return std::vector<std::string>{"install",   "create", "metrics",  "--cluster-name",
                                    n.Cluster(), "-n",     n.MgmtNs(), "--version",
                                    "1.2.0",     "-f",     values,     "-y"};
  };
  auto installed = [&](const Names& n) {
    auto r = Tarn(install(n));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  auto addonInstall = [&](const Names& n) {
    return emu_->Get(kAddons, "AddonInstall", n.MgmtNs(), "metrics-" + n.Cluster());
  };
  Case cases[] = {
      {"install create",
       install,
       {"AddonConfig", false, "create", "addonconfigs", "", ""},
       [&](const Names& n) { EXPECT_TRUE(addonInstall(n)); }},
      {"install update",
       [&](const Names& n) {
         return std::vector<std::string>{"install",   "update", "metrics",  "--cluster-name",
                                         n.Cluster(), "-n",     n.MgmtNs(), "-f",
                                         values4,     "-y"};
       },
       {"AddonConfig", false, "update", "addonconfigs", "", ""},
       [&](const Names& n) {
         auto config = emu_->Get(kAddons, "AddonConfig", n.MgmtNs(), n.Cluster() + "-metrics");
         ASSERT_TRUE(config);
         EXPECT_EQ((*config)["spec"]["values"], (Json{{"replicas", 4}}));
       }},
      {"install delete",
       [&](const Names& n) {
         return std::vector<std::string>{"install",   "delete", "metrics",  "--cluster-name",
                                         n.Cluster(), "-n",     n.MgmtNs(), "-y"};
       },
       {"AddonInstall", false, "delete", "addoninstalls", "", ""},
       [&](const Names& n) {
         EXPECT_FALSE(addonInstall(n));
         EXPECT_FALSE(emu_->Get(kAddons, "AddonConfig", n.MgmtNs(), n.Cluster() + "-metrics"));
       }},
      {"install migrate",
       [&](const Names& n) { return MigrateArgs(n); },
       {"noopDelete patch", true, "patch", "packageinstalls", "", ""},
       [&](const Names& n) {
         EXPECT_TRUE(addonInstall(n));
         EXPECT_FALSE(workload_->Get(kPackaging, "PackageInstall", n.WorkloadNs(), n.Pkgi()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Names n{"disk-" + std::to_string(&c - cases)};
    Prepare(n);
    if (c.name != "install create" && c.name != "install migrate") installed(n);

    const std::string logs = ConfigDir() + "/logs";
    std::filesystem::create_directories(logs);
    const std::string pidFile = home_->Path() + "/pid";
    std::filesystem::remove(pidFile);
    Emulator& e = On(c.first.onWorkload);
    Json fault = FaultFor(c.first);
    fault["action"] = "delay";
    fault["delayMs"] = 1500;
    e.AddFault(fault);
    std::vector<std::string> args = {
        "--mount",
        "--propagation",
        "private",
        "--",
        "/bin/sh",
        "-c",
        "mount -t tmpfs -o size=256k tmpfs \"$1\" && echo $$ > \"$2\" && shift 2 && exec \"$@\"",
        "sh",
        logs,
        pidFile,
        TarnAddon()};
    for (auto& a : c.args(n)) args.push_back(a);
    auto t = Terminal::Start(unshare, {.args = args,
                                       .env = {{"TARN_CONFIG", std::nullopt}},
                                       .home = home_->Path(),
                                       .cwd = home_->Path()});
    ASSERT_TRUE(FaultTaken(e)) << t->Output();
    auto pid = util::ReadFile(pidFile);
    ASSERT_TRUE(pid) << t->Output();
    // Seen through the command's own root: its tmpfs, not the directory below.
    const std::string inside = "/proc/" + util::TrimSpace(*pid) + "/root" + logs;
    ASSERT_TRUE(FillUp(inside + "/filler"));
    // The audit file's last block may have room for a few lines: none left.
    const std::string audit = inside + "/" + n.Cluster() + ".log";
    ASSERT_TRUE(util::PathExists(audit)) << "lines before the first write reach the file";
    FillUp(audit);

    EXPECT_EQ(t->Wait(), 0) << t->Output();
    const std::string warning = "Warning: cannot write the audit file " + AuditFile(n.Cluster()) +
                                " (write " + AuditFile(n.Cluster()) +
                                ": no space left on device); the change goes on without it";
    const std::string out = t->Output();
    auto at = out.find(warning);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << "one warning only: " << out;
    EXPECT_THAT(out, Not(HasSubstr("Error:")));
    c.check(n);
  }
}

}  // namespace
}  // namespace drel::e2e
