/*
 * Reads two environment variables into numeric log levels, parsing the digits by hand so that
 * signs, spaces and other stray characters are refused.
 */
#include "logging/runtime_levels.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "logging/log.h"
#include "util/strings.h"

namespace drel::logging {

namespace {
uint32_t LevelFrom(const char* name) {
  constexpr uint32_t kDefault = 3;
  const char* raw = std::getenv(name);
  if (raw == nullptr) return kDefault;
  std::string v = raw;
  uint64_t n = 0;
  // A variable that is set but empty never enters the loop, so it must count as invalid from the
  // start.
  bool ok = !v.empty();
  for (char c : v) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap.
    if (n > std::numeric_limits<uint32_t>::max()) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    ForceWriteToStdErr(fmt::format("invalid value {} for {}\n", util::GoQuote(v), name));
    return kDefault;
  }
  return static_cast<uint32_t>(n);
}
}  // namespace

RuntimeLogLevels CheckRuntimeLogLevels() {
  RuntimeLogLevels levels;
  levels.tarn = LevelFrom("TARN_CLI_LOG_LEVEL");
  levels.mirelo = LevelFrom("MIRELO_CLI_LOG_LEVEL");
  return levels;
}

}  // namespace drel::logging
