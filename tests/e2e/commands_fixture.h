#pragma once

// The built tarn-addon against one emulator per test program, with a fresh
// HOME per test whose host tool configuration points at the emulator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "util/strings.h"

// Run options name only the fields a call needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drel::e2e {

// The host tool's configuration whose active context is the given kubeconfig.
inline std::string HostConfig(const std::string& kubeconfig, const std::string& context) {
  return "contexts:\n"
         "- name: mgmt\n"
         "  contextType: kubernetes\n"
         "  clusterOpts:\n"
         "    path: " +
         kubeconfig + "\n    context: " + context +
         "\n"
         "currentContext:\n"
         "  kubernetes: mgmt\n";
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class CommandsTest : public EmulatorSuite {
 protected:
  // The emulator with the objects every test of the program starts from:
  // base (kBaseSeed unless given), then seed.
  static void StartSeeded(const std::string& seed, const std::string& base = kBaseSeed,
                          const EmulatorOptions& options = {}) {
    StartEmulator(options);
    emu_->Apply(seed.empty() ? base : base + "---\n" + seed);
  }

  void SetUp() override {
    home_ = std::make_unique<TempDir>("drel-commands");
    home_->Write(".config/tarn/config.yaml", HostConfig(emu_->KubeconfigPath(), "emulator"));
  }

  RunResult Tarn(std::vector<std::string> args, const std::string& input = "") {
    return e2e::Run(TarnAddon(), {.args = std::move(args),
                                  .env = {{"TARN_CONFIG", std::nullopt}},
                                  .home = home_->Path(),
                                  .stdinText = input,
                                  .cwd = home_->Path()});
  }
  std::string ConfigDir() const { return home_->Path() + "/.config/tarn/drel"; }
  std::string AuditFile(const std::string& cluster) const {
    return ConfigDir() + "/logs/" + cluster + ".log";
  }

  std::unique_ptr<TempDir> home_;
};

}  // namespace drel::e2e
