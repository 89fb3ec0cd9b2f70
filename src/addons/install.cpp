#include "addons/drel_client.h"

namespace drel::addons {

util::Status DrelClient::CreateAddonInstall(CreateAddonInstallOptions o) {
  (void)o;
  return util::Failf("CreateAddonInstall is not implemented yet");
}

}  // namespace drel::addons
