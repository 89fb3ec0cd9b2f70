// Gets per second that the emulator serves over one kept-alive TLS
// connection with a client certificate. Target: at least 5000/s, so the
// emulator is never what limits the project's other benchmarks.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>

#include "e2e/harness/harness.h"

namespace {

using drel::e2e::Emulator;

// The first call starts and fills the emulator; both benchmarks then share it, so neither start-up
// nor the writes fall inside a timed loop.
Emulator& Shared() {
  static std::unique_ptr<Emulator> emu = [] {
    auto e = Emulator::Start();
    e->CreateNamespace("bench");
    e->Apply(R"(apiVersion: v1
kind: Namespace
metadata: {name: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata:
  name: metrics
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/internal: "false"}
spec: {description: Metrics server for the cluster's resource usage}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: settings, namespace: bench}
data: {a: "1", b: "2", c: "3"}
)");
    return e;
  }();
  return *emu;
}

void Gets(benchmark::State& state, const char* path) {
  Emulator& emu = Shared();
  int port = std::stoi(emu.URL().substr(emu.URL().rfind(':') + 1));
  httplib::SSLClient client("127.0.0.1", port, emu.Dir() + "/client.crt",
                            emu.Dir() + "/client.key");
  client.set_ca_cert_path(emu.CACertPath().c_str());
  client.enable_server_certificate_verification(true);
  // Without this httplib opens a connection per request, and the loop would mostly measure TLS
  // handshakes.
  client.set_keep_alive(true);
  httplib::Headers headers{{"Accept", "application/json"}};
  for (auto _ : state) {
    auto r = client.Get(path, headers);
    // A result without a response (a transport error) tests false, so it is checked before status
    // is read. SkipWithError does not leave the loop by itself, hence the break.
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(r->body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetCustomResource(benchmark::State& state) {
  Gets(state,
       "/apis/addons.drel.dev/v1alpha1/namespaces/korvath-system-ostra-public/addons/metrics");
}
void BM_GetConfigMap(benchmark::State& state) {
  Gets(state, "/api/v1/namespaces/bench/configmaps/settings");
}
// Wall time counts here: the client spends much of each get waiting on the socket, which its own
// CPU time would leave out, inflating the rate.
BENCHMARK(BM_GetCustomResource)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GetConfigMap)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
