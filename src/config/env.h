#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::config {

// What the configuration paths depend on: environment variables and the
// user's home directory. Tests replace both.
struct Env {
  // The variable's value, or nullopt when it is not set (set to "" is "").
  std::function<std::optional<std::string>(std::string_view)> lookup;
  std::function<util::Result<std::string>()> homeDir;

  // The running process's environment and home directory.
  static const Env& Process();
};

}  // namespace drel::config
