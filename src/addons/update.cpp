#include "addons/drel_client.h"

namespace drel::addons {

util::Status DrelClient::UpdateAddonInstall(UpdateAddonInstallOptions o) {
  (void)o;
  return util::Failf("UpdateAddonInstall is not implemented yet");
}

}  // namespace drel::addons
