#include "addons/drel_client.h"

namespace drel::addons {

util::Status DrelClient::MigratePackageInstall(MigratePKGIOptions o) {
  (void)o;
  return util::Failf("install migrate is not implemented yet");
}

}  // namespace drel::addons
