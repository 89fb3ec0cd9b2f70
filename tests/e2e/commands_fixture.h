#pragma once

// The built tarn-addon against one emulator per test program, with a fresh
// HOME per test whose host tool configuration points at the emulator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness/harness.h"
#include "util/strings.h"

// Run options name only the fields a call needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drel::e2e {

inline constexpr const char* kAddons = "addons.drel.dev/v1alpha1";
inline constexpr const char* kPublic = "korvath-system-ostra-public";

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

class CommandsTest : public ::testing::Test {
 protected:
  // Objects every test of the program starts from.
  static void StartEmulator(const std::string& seed) {
    emu_ = Emulator::Start().release();
    if (!seed.empty()) emu_->Apply(seed);
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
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

  static inline Emulator* emu_ = nullptr;
  std::unique_ptr<TempDir> home_;
};

}  // namespace drel::e2e
