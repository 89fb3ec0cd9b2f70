#include "addons/drel_client.h"

namespace drel::addons {

util::Result<std::vector<AddonObjectInfo>> DrelClient::ListAddonObjects() {
  return util::Failf("ListAddonObjects is not implemented yet");
}

util::Result<std::vector<AvailableAddonInfo>> DrelClient::ListAvailableAddons(
    const GetAvailableAddonOptions& o) {
  (void)o;
  return util::Failf("ListAvailableAddons is not implemented yet");
}

util::Result<std::pair<api::AddonRelease, std::string>> DrelClient::DescribeAvalAddon(
    const DescribeAvalAddonOptions& o) {
  (void)o;
  return util::Failf("DescribeAvalAddon is not implemented yet");
}

}  // namespace drel::addons
