#include "addons/drel_client.h"

namespace drel::addons {

util::Result<std::vector<InstalledAddonInfo>> DrelClient::ListInstalledAddons(
    const ListInstalledAddonOptions& o) {
  (void)o;
  return util::Failf("ListInstalledAddons is not implemented yet");
}

util::Result<std::pair<api::ClusterAddon, std::optional<util::Json>>>
DrelClient::DescribeInstalledAddon(const DescribeInstalledAddonOptions& o) {
  (void)o;
  return util::Failf("DescribeInstalledAddon is not implemented yet");
}

}  // namespace drel::addons
