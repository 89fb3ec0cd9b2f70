// N sequential gets through one cluster client against the emulator:
// requests per second and the TLS handshakes the client made (one: the
// connection is kept alive for every request).
//
//   ninja -C build kube_gets_bench && build/bin/kube_gets_bench

#include <benchmark/benchmark.h>

#include <memory>

#include "api/core.h"
#include "e2e/harness/harness.h"
#include "kube/client.h"
#include "kube/client_factory.h"

namespace {

using namespace drel;

e2e::Emulator& emulator() {
  static std::unique_ptr<e2e::Emulator> emu = [] {
    auto e = e2e::Emulator::Start();
    e->CreateNamespace("bench");
    e->Apply(
        "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm, namespace: bench}\ndata: {k: v}\n");
    return e;
  }();
  return *emu;
}

void SequentialGets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  e2e::Emulator& emu = emulator();
  int64_t handshakes = 0;
  int64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = kube::NewClient(emu.KubeconfigPath(), "", {});
    if (!client) {
      state.SkipWithError(client.error().Text().c_str());
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      api::ConfigMap cm;
      if (auto st = (*client)->GetResource(cm, "cm", "bench"); !st) {
        state.SkipWithError(st.error().Text().c_str());
        return;
      }
      benchmark::DoNotOptimize(cm);
    }
    requests += n;
    // Every client made so far opened exactly one connection if this stays at one.
    handshakes = std::max(handshakes, (*client)->ConnectionsOpened());
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  state.counters["tls_handshakes_per_client"] = static_cast<double>(handshakes);
}

// Past 200 requests the client's rate limit (200/s, burst 200) sets the pace.
BENCHMARK(SequentialGets)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
