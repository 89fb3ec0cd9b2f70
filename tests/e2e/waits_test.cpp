// Waits that end when the cluster is done: the controllers react late (a
// delay the emulator plays), and the command returns moments after they
// did, not at its next read ten seconds on, even when the server cuts the
// watch it follows them with.
#include <chrono>

#include "e2e/commands_fixture.h"

namespace drel::e2e {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: metrics.1.0.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: metrics}, version: 1.0.0}
)";

// Far below the waits' 10 s interval, with room for a loaded machine.
constexpr Ms kPromptly{kSanitized ? 8000 : 4000};

class WaitsTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartSeeded(kSeed); }
  void TearDown() override { emu_->Reset(false); }

  void Installed(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + "}\n");
    auto r = Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "--version",
                   "1.0.0", "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(emu_->Get(kAddons, "ClusterAddon", ns, "c1-metrics"));
  }
  int Watches(const std::string& resource) {
    int n = 0;
    Json log = emu_->Requests();
    for (const auto& e : log["requests"]) {
      if (e.value("verb", "") == "watch" && e.value("path", "").ends_with("/" + resource)) {
        n++;
      }
    }
    return n;
  }
  // Runs the command and gives its exit status and how long after the
  // controllers' reaction it ended.
  std::pair<RunResult, Ms> TimedAfterReaction(std::vector<std::string> args) {
    auto r = Tarn(std::move(args));
    auto exited = std::chrono::system_clock::now();
    int64_t reacted = emu_->SetControllers(Json::object())["lastReactionUnixMs"].get<int64_t>();
    EXPECT_GT(reacted, 0) << "the controllers never reacted";
    auto after = std::chrono::duration_cast<Ms>(exited.time_since_epoch()).count() - reacted;
    return {r, Ms(after)};
  }
};

TEST_F(WaitsTest, DeleteEndsWhenTheLateControllerRemovesTheClusterAddon) {
  Installed("late-delete");
  emu_->SetControllers({{"reactionDelayMs", 1500}});
  emu_->ClearRequests();
  auto [r, after] = TimedAfterReaction(
      {"install", "delete", "metrics", "--cluster-name", "c1", "-n", "late-delete", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(after, kPromptly);
  EXPECT_FALSE(emu_->Get(kAddons, "ClusterAddon", "late-delete", "c1-metrics"));
  EXPECT_GE(Watches("clusteraddons"), 1);
}

// The server cuts the first watch of the ClusterAddon long before the
// controller acts: the wait reads again, watches again, and still ends on
// the removal.
TEST_F(WaitsTest, AWaitSurvivesAWatchCutByTheServer) {
  Installed("cut-watch");
  emu_->SetControllers({{"reactionDelayMs", 2000}});
  emu_->AddFault(
      {{"verb", "watch"}, {"resource", "clusteraddons"}, {"action", "cut"}, {"delayMs", 300}});
  emu_->ClearRequests();
  auto [r, after] = TimedAfterReaction(
      {"install", "delete", "metrics", "--cluster-name", "c1", "-n", "cut-watch", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::EndsWith("Addon 'metrics' installed in the cluster c1 has been "
                                         "deleted\n"));
  EXPECT_LT(after, kPromptly);
  EXPECT_GE(Watches("clusteraddons"), 2);
  EXPECT_FALSE(emu_->Get(kAddons, "ClusterAddon", "cut-watch", "c1-metrics"));
}

TEST_F(WaitsTest, RegisterEndsWhenTheRepositoryBecomesReadable) {
  std::string file = home_->Write(
      "late.yaml",
      "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepository\nmetadata:\n  name: late\n"
      "  namespace: korvath-system-ostra-public\nspec:\n  targetRepositoryName: late\n"
      "  version: v1\n  fetch: {stowboxBundle: {imageURL: reg/late:v1}}\n");
  emu_->SetControllers({{"reactionDelayMs", 1500}});
  auto start = SteadyClock::now();
  auto [r, after] = TimedAfterReaction({"repository", "register", "-f", file, "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "The add-on repository 'late' is registered\n");
  // It waited for the controller, and not for a read ten seconds on.
  EXPECT_GE(SteadyClock::now() - start, Ms(1500));
  EXPECT_LT(after, kPromptly);
  emu_->Delete(kAddons, "AddonRepository", kPublic, "late").IgnoreError();
}

}  // namespace
}  // namespace drel::e2e
