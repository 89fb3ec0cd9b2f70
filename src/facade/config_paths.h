#pragma once

#include <string>

#include "util/error.h"

namespace drel::facade {

// Paths under the product's configuration directory.
class ConfigPaths {
 public:
  explicit ConfigPaths(std::string configDir) : dir_(std::move(configDir)) {}

  // The configuration directory; "drel config directory is empty" when it is.
  util::Result<std::string> GetDRELDirectory() const;
  // <configuration directory>/logs, where the per-cluster audit files live.
  util::Result<std::string> GetLogDirectory() const;

 private:
  std::string dir_;
};

}  // namespace drel::facade
