// Long waits on a terminal and what Ctrl-C leaves behind: the status line
// (with its limit, under NO_COLOR, never with TERM=dumb), erased when the
// user interrupts, and an interrupted delete finished by running it again.
#include "e2e/commands_fixture.h"
#include "e2e/harness/terminal.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: metrics.1.0.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: metrics}, version: 1.0.0}
)";

constexpr const char* kErase = "\r\x1b[K";

class InterruptTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartSeeded(kSeed); }

  // metrics installed with values on the cluster c1 of namespace ns: its
  // AddonInstall metrics-c1, ClusterAddon c1-metrics and AddonConfig c1-metrics.
  void Installed(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + "}\n");
    std::string values = home_->Write("values.yaml", "replicas: 2\n");
    auto r = Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "--version",
                   "1.0.0", "-f", values, "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(Exists("ClusterAddon", ns, "c1-metrics"));
    ASSERT_TRUE(Exists("AddonConfig", ns, "c1-metrics"));
  }
  bool Exists(const std::string& kind, const std::string& ns, const std::string& name) {
    return emu_->Get(kAddons, kind, ns, name).has_value();
  }
  // A finalizer of another controller holds the ClusterAddon (true) or lets it go.
  void Hold(const std::string& ns, bool hold) {
    auto ca = emu_->Get(kAddons, "ClusterAddon", ns, "c1-metrics");
    ASSERT_TRUE(ca) << ca.error().Text();
    (*ca)["metadata"]["finalizers"] = hold ? Json::array({"example.com/hold"}) : Json::array();
    auto updated = emu_->Update(*ca);
    ASSERT_TRUE(updated) << updated.error().Text();
  }
  std::unique_ptr<Terminal> OnTerminal(std::vector<std::string> args,
                                       std::map<std::string, std::optional<std::string>> env = {}) {
    env["TARN_CONFIG"] = std::nullopt;
    env.emplace("NO_COLOR", std::nullopt);
    env["TARN_CLI_NO_COLOR"] = std::nullopt;
    return Terminal::Start(TarnAddon(), {.args = std::move(args),
                                         .env = std::move(env),
                                         .home = home_->Path(),
                                         .cwd = home_->Path()});
  }
};

// Ctrl-C during the wait for the ClusterAddon: the status line (shown under
// NO_COLOR, with its limit) is erased and the process ends by the signal.
// The AddonInstall is gone by then and the AddonConfig left; once the
// finalizer is gone a second run removes the AddonConfig and succeeds.
TEST_F(InterruptTest, RepeatedDeleteFinishesAnInterruptedOne) {
  const std::string ns = "interrupted";
  Installed(ns);
  Hold(ns, true);
  auto t = OnTerminal({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"},
                      {{"NO_COLOR", "1"}});
  const std::string line = "Waiting for ClusterAddon c1-metrics to be deleted (0s of 10m0s)";
  ASSERT_TRUE(t->WaitFor(line)) << testing::PrintToString(t->Output());
  t->Type("\x03");
  EXPECT_EQ(t->Wait(), 128 + SIGINT) << testing::PrintToString(t->Output());
  // The terminal echoes ^C; the line was erased after it was last drawn.
  std::string out = t->Output();
  auto last = out.rfind(line);
  EXPECT_NE(out.find(kErase, last + line.size()), std::string::npos) << testing::PrintToString(out);
  EXPECT_THAT(out, Not(HasSubstr("has been deleted")));

  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  EXPECT_TRUE(Exists("ClusterAddon", ns, "c1-metrics"));
  EXPECT_TRUE(Exists("AddonConfig", ns, "c1-metrics"));

  Hold(ns, false);
  ASSERT_FALSE(Exists("ClusterAddon", ns, "c1-metrics"));
  auto r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, EndsWith("Addon 'metrics' installed in the cluster c1 has been deleted\n"));
  EXPECT_FALSE(Exists("AddonConfig", ns, "c1-metrics"));
  EXPECT_FALSE(Exists("ClusterAddon", ns, "c1-metrics"));
  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));

  // Nothing of the add-on is left: the lookup error, as for any add-on that is not there.
  r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: clusterAddon for addon metrics installed in the cluster c1 "
                               "not found: 0 ClusterAddons found"));
}

// A second run while the ClusterAddon is still held: it goes on where the
// first stopped, waits for the ClusterAddon and then removes the AddonConfig.
TEST_F(InterruptTest, RepeatedDeleteWaitsForTheClusterAddonFirst) {
  const std::string ns = "held";
  Installed(ns);
  Hold(ns, true);
  auto t = OnTerminal({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  ASSERT_TRUE(t->WaitFor("Waiting for ClusterAddon c1-metrics to be deleted (0s of 10m0s)"));
  t->Type("\x03");
  ASSERT_EQ(t->Wait(), 128 + SIGINT);

  t = OnTerminal({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  ASSERT_TRUE(t->WaitFor("Waiting for ClusterAddon c1-metrics to be deleted (0s of 10m0s)"))
      << testing::PrintToString(t->Output());
  EXPECT_TRUE(Exists("AddonConfig", ns, "c1-metrics"));
  // The next read (10 s after the first) finds it gone.
  Hold(ns, false);
  EXPECT_EQ(t->Wait(), 0) << testing::PrintToString(t->Output());
  EXPECT_THAT(t->Output(), HasSubstr("Addon 'metrics' installed in the cluster c1 has been "
                                     "deleted\r\n"));
  EXPECT_FALSE(Exists("AddonConfig", ns, "c1-metrics"));
}

// An AddonConfig of the same name that another AddonInstall still names is
// not the leftover of an interrupted delete: it stays, and the lookup error too.
TEST_F(InterruptTest, AnAddonConfigInUseIsNeverTouched) {
  const std::string ns = "shared";
  emu_->CreateNamespace(ns);
  emu_->Apply(
      "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
      "namespace: " +
      ns +
      "}\n---\n"
      "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonConfig\nmetadata: {name: "
      "c1-metrics, namespace: " +
      ns +
      "}\nspec: {values: {replicas: 3}}\n---\n"
      "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonInstall\nmetadata: {name: "
      "broad, namespace: " +
      ns +
      "}\nspec:\n  addonRef: {name: other}\n"
      "  addonConfigNameTemplate: c1-metrics\n"
      "  clusters: [{selector: {matchLabels: {tier: none}}}]\n");
  auto r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("0 ClusterAddons found with addon name metrics for cluster c1"));
  EXPECT_TRUE(Exists("AddonConfig", ns, "c1-metrics"));
}

// TERM=dumb cannot move the cursor: no status line, only the plain lines.
TEST_F(InterruptTest, NoStatusLineOnADumbTerminal) {
  const std::string ns = "dumb";
  Installed(ns);
  Hold(ns, true);
  auto t = OnTerminal({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"},
                      {{"TERM", "dumb"}});
  ASSERT_TRUE(t->WaitFor("Waiting for deleting ClusterAddon c1-metrics under namespace dumb\r\n"))
      << testing::PrintToString(t->Output());
  t->Type("\x03");
  EXPECT_EQ(t->Wait(), 128 + SIGINT);
  EXPECT_THAT(t->Output(), Not(HasSubstr("\x1b[")));
  Hold(ns, false);
}

}  // namespace
}  // namespace drel::e2e
