#pragma once

// The PackageInstall check of Client::WaitForPackageInstall.

#include <string>

#include "api/packaging.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::kube {

// The readiness check of WaitForPackageInstall: the first condition of type
// "ReconcileFailed" fails ("package reconciliation failed. package: %s,
// reason: %s"), the first "ReconcileSucceeded" passes, otherwise "waiting for
// '%s' Package to be installed". Any other record: "invalid type: %s during
// VerifyPackageInstallReconcilledSuccessfully".
util::Status VerifyPackageInstallReconciledSuccessfully(const api::PackageInstall& pkgi);
template <typename T>
util::Status VerifyPackageInstallReconciledSuccessfully(const T&) {
  return util::Failf("invalid type: {} during VerifyPackageInstallReconcilledSuccessfully",
                     TypeName<T>());
}

}  // namespace drel::kube
