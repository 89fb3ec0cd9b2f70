// How long after the cluster is done a waiting command returns: the
// emulator's controllers react 500 ms after each write, and the time
// measured runs from their reaction (the change the command waits for) to
// the command's exit. Commands: `install delete` (waits for the ClusterAddon
// the controller removes) and `repository register` (waits until the new
// repository can be read). The target is under 100 ms.
//
//   ninja -C build wait_latency_bench tarn-addon kube-emulator && build/bin/wait_latency_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "e2e/harness/harness.h"

namespace {

using namespace drel;

constexpr int kReactionDelayMs = 500;

struct Setup {
  std::unique_ptr<e2e::Emulator> emu;
  std::unique_ptr<e2e::TempDir> home;
};

Setup& setup() {
  static Setup s = [] {
    Setup s{e2e::Emulator::Start(), std::make_unique<e2e::TempDir>("wait-latency")};
    s.emu->Apply(
        "apiVersion: v1\nkind: Namespace\nmetadata: {name: korvath-system-ostra-public}\n---\n"
        "apiVersion: addons.drel.dev/v1alpha1\nkind: Addon\n"
        "metadata: {name: metrics, namespace: korvath-system-ostra-public}\n"
        "spec: {description: metrics server}\n---\n"
        "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRelease\n"
        "metadata: {name: metrics.1.0.0, namespace: korvath-system-ostra-public}\n"
        "spec: {addonRef: {name: metrics}, version: 1.0.0}\n---\n"
        "apiVersion: v1\nkind: Namespace\nmetadata: {name: bench}\n---\n"
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\n"
        "metadata: {name: c1, namespace: bench}\n");
    s.home->Write(".config/tarn/config.yaml",
                  "contexts:\n- name: mgmt\n  contextType: kubernetes\n  clusterOpts:\n"
                  "    path: " +
                      s.emu->KubeconfigPath() +
                      "\n    context: emulator\ncurrentContext:\n  kubernetes: mgmt\n");
    return s;
  }();
  return s;
}

e2e::RunResult tarn(std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  o.env["TARN_CONFIG"] = std::nullopt;
  o.home = setup().home->Path();
  o.cwd = setup().home->Path();
  return e2e::Run(e2e::TarnAddon(), o);
}

void delay(int ms) { setup().emu->SetControllers({{"reactionDelayMs", ms}}); }

// Runs the command and returns the seconds from the controllers' last
// reaction to its exit, or a negative number when it failed.
double afterReaction(benchmark::State& state, std::vector<std::string> args) {
  auto r = tarn(std::move(args));
  auto exited = std::chrono::system_clock::now();
  if (r.exitCode != 0) {
    state.SkipWithError(r.err.c_str());
    return -1;
  }
  int64_t reacted = setup().emu->SetControllers({})["lastReactionUnixMs"].get<int64_t>();
  int64_t exitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(exited.time_since_epoch()).count();
  return double(exitedMs - reacted) / 1000.0;
}

void InstallDelete(benchmark::State& state) {
  for (auto _ : state) {
    delay(0);
    auto r = tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", "bench",
                   "--version", "1.0.0", "-y"});
    if (r.exitCode != 0) {
      state.SkipWithError(r.err.c_str());
      return;
    }
    delay(kReactionDelayMs);
    double s = afterReaction(
        state, {"install", "delete", "metrics", "--cluster-name", "c1", "-n", "bench", "-y"});
    if (s < 0) return;
    state.SetIterationTime(s);
  }
}
BENCHMARK(InstallDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void RepositoryRegister(benchmark::State& state) {
  std::string file = setup().home->Write(
      "repo.yaml",
      "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepository\nmetadata:\n  name: late\n"
      "  namespace: korvath-system-ostra-public\nspec:\n  targetRepositoryName: late\n"
      "  version: v1\n  fetch: {stowboxBundle: {imageURL: reg/late:v1}}\n");
  for (auto _ : state) {
    delay(kReactionDelayMs);
    double s = afterReaction(state, {"repository", "register", "-f", file, "-y"});
    if (s < 0) return;
    state.SetIterationTime(s);
    delay(0);
    if (auto st = setup().emu->Delete("addons.drel.dev/v1alpha1", "AddonRepository",
                                      "korvath-system-ostra-public", "late");
        !st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
  }
}
BENCHMARK(RepositoryRegister)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
