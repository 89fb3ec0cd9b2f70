/*
 * Turns the status conditions of a PackageInstall into a status and hands that check to
 * GetResource, with a ten-second interval and the caller's time limit.
 */
#include "kube/package_install.h"

namespace drel::kube {

util::Status VerifyPackageInstallReconciledSuccessfully(const api::PackageInstall& pkgi) {
  for (const auto& c : pkgi.status.conditions) {
    if (c.type == "ReconcileFailed") {
      std::string why;
      // The type is tested before the conversion, so a missing or non-string entry just leaves the
      // reason empty.
      if (auto it = pkgi.status.unknown.find("usefulErrorMessage");
          it != pkgi.status.unknown.end() && it->is_string()) {
        why = it->get<std::string>();
      }
      return util::Failf("package reconciliation failed. package: {}, reason: {}",
                         pkgi.metadata.name, why);
    }
    if (c.type == "ReconcileSucceeded") return {};
  }
  return util::Failf("waiting for '{}' Package to be installed", pkgi.metadata.name);
}

util::Status Client::WaitForPackageInstall(const std::string& name, const std::string& ns,
                                           Duration timeout) {
  // Zero selects the default of 1500 seconds (25 minutes), so it cannot be used to ask for no
  // waiting.
  if (timeout == Duration::zero()) timeout = std::chrono::seconds(1500);
  api::PackageInstall pkgi;
  return GetResource<api::PackageInstall>(
      pkgi, name, ns,
      [](const api::PackageInstall& p) { return VerifyPackageInstallReconciledSuccessfully(p); },
      PollOptions{std::chrono::seconds(10), timeout});
}

}  // namespace drel::kube
