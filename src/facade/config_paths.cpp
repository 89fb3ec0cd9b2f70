/*
 * Both lookups share one emptiness check, so an empty directory gives an error and not a bare
 * relative "logs" path.
 */
#include "facade/config_paths.h"

#include "util/file.h"

namespace drel::facade {

util::Result<std::string> ConfigPaths::GetDRELDirectory() const {
  if (dir_.empty()) return util::Failf("drel config directory is empty");
  return dir_;
}

util::Result<std::string> ConfigPaths::GetLogDirectory() const {
  auto dir = GetDRELDirectory();
  if (!dir) return dir;
  return util::JoinPath(*dir, "logs");
}

}  // namespace drel::facade
