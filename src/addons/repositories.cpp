#include "addons/drel_client.h"

namespace drel::addons {

util::Status DrelClient::RegisterAddonRepository(const RegisterRepositoryOptions& o) {
  (void)o;
  return util::Failf("RegisterAddonRepository is not implemented yet");
}

util::Result<std::vector<AddonRepositoryInfo>> DrelClient::ListAddonRepositories() {
  return util::Failf("ListAddonRepositories is not implemented yet");
}

util::Result<api::AddonRepository> DrelClient::DescribeAddonRepository(
    const DescribeAddonRepositoryOptions& o) {
  (void)o;
  return util::Failf("DescribeAddonRepository is not implemented yet");
}

util::Status DrelClient::DeleteAddonRepository(const DeleteAddonRepositoryOptions& o) {
  (void)o;
  return util::Failf("DeleteAddonRepository is not implemented yet");
}

}  // namespace drel::addons
