#include "addons/drel_client.h"

namespace drel::addons {

util::Status DrelClient::DeleteInstalledAddon(InstalledAddonOptions o) {
  (void)o;
  return util::Failf("DeleteInstalledAddon is not implemented yet");
}

}  // namespace drel::addons
