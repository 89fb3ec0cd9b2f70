/*
 * Supplies the Env backed by the running process; it is built once, but its functions query the
 * environment again on each call.
 */
#include "config/env.h"

#include <cstdlib>

#include "util/file.h"

namespace drel::config {

const Env& Env::Process() {
  static const Env env{[](std::string_view name) -> std::optional<std::string> {
                         // The copy adds the terminating null that getenv needs and a string_view
                         // does not promise.
                         const char* v = std::getenv(std::string(name).c_str());
                         if (v == nullptr) return std::nullopt;
                         return std::string(v);
                       },
                       []() -> util::Result<std::string> {
                         std::string home = util::HomeDir();
                         if (home.empty()) return util::Failf("$HOME is not defined");
                         return home;
                       }};
  return env;
}

}  // namespace drel::config
