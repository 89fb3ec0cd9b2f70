#pragma once

// One emulator per test program. A suite's fixture derives from
// EmulatorSuite, starts the emulator in its SetUpTestSuite with the options
// it needs, and reaches it through emu_; the emulator stops after the suite's
// last test.
//
//   class WidgetTest : public EmulatorSuite {
//    protected:
//     static void SetUpTestSuite() {
//       EmulatorOptions o;
//       o.crds = {SourceDir() + "/tests/e2e/emulator_testdata/widgets.yaml"};
//       StartEmulator(o);
//       emu_->Apply(kBaseSeed);
//     }
//   };

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness/harness.h"

namespace drel::e2e {

inline constexpr const char* kAddons = "addons.drel.dev/v1alpha1";
// The catalogue's namespace as a user sees it. The tests spell it out
// themselves, apart from the program's own constant, so that they check it.
inline constexpr const char* kPublic = "korvath-system-ostra-public";

// The objects most test programs start from: the public namespace and the
// add-on most commands act on. A suite adds its own after them.
inline const std::string kPublicNamespaceSeed =
    "apiVersion: v1\nkind: Namespace\nmetadata: {name: korvath-system-ostra-public}\n";
inline const std::string kBaseSeed = kPublicNamespaceSeed +
                                     "---\n"
                                     "apiVersion: addons.drel.dev/v1alpha1\n"
                                     "kind: Addon\n"
                                     "metadata: {name: metrics, namespace: "
                                     "korvath-system-ostra-public}\n"
                                     "spec: {description: metrics server}\n";

class EmulatorSuite : public ::testing::Test {
 protected:
  static void StartEmulator(const EmulatorOptions& options = {}) {
    emu_ = Emulator::Start(options).release();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }

  static inline Emulator* emu_ = nullptr;
};

}  // namespace drel::e2e
