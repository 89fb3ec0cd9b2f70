// Time for the test emulator to start: from launching its process (which
// mints its CA and certificates and loads the CRDs) until it answers over TLS.
// Target: well under a second (a few seconds in the sanitizer build), so that
// a test program's one emulator is never what it waits for.
//
//   ninja -C build emulator_startup_bench && build/bin/emulator_startup_bench

#include <benchmark/benchmark.h>

#include <memory>

#include "e2e/harness/harness.h"

namespace {

using drel::e2e::Emulator;
using drel::e2e::EmulatorOptions;

void Start(benchmark::State& state, bool testCRDs) {
  EmulatorOptions options;
  // As the emulator's own tests start it: the project's CRDs and a test kind.
  if (testCRDs)
    options.crds = {drel::e2e::SourceDir() + "/tests/e2e/emulator_testdata/widgets.yaml"};
  for (auto _ : state) {
    std::unique_ptr<Emulator> emu = Emulator::Start(options);
    // Stopping it is not part of the start.
    state.PauseTiming();
    emu.reset();
    state.ResumeTiming();
  }
}

BENCHMARK_CAPTURE(Start, project_crds, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Start, with_test_kind, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
