#include "addons/drel_client.h"

namespace drel::addons {

util::Result<std::vector<InstalledAddonRepoInfo>> DrelClient::ListInstalledAddonRepos() {
  return util::Failf("ListInstalledAddonRepos is not implemented yet");
}

util::Result<api::AddonRepositoryInstall> DrelClient::DescribeInstalledRepo(
    const DescribeInstalledRepoOptions& o) {
  (void)o;
  return util::Failf("DescribeInstalledRepo is not implemented yet");
}

util::Status DrelClient::UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& o) {
  (void)o;
  return util::Failf("UpdateRepositoryInstall is not implemented yet");
}

util::Status DrelClient::ResetRepositoryInstall(const ResetRepositoryInstallOptions& o) {
  (void)o;
  return util::Failf("ResetRepositoryInstall is not implemented yet");
}

}  // namespace drel::addons
