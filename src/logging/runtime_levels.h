#pragma once

#include <cstdint>

namespace drel::logging {

// Levels of the plugin runtime's own two loggers, read once at start-up from
// TARN_CLI_LOG_LEVEL and MIRELO_CLI_LOG_LEVEL. A set value must be an
// unsigned decimal that fits in 32 bits; otherwise "invalid value %q for %s"
// is written to standard error and the default 3 is used. These levels do
// not affect the program's own logger.
struct RuntimeLogLevels {
  uint32_t tarn = 3;
  uint32_t mirelo = 3;
};
RuntimeLogLevels CheckRuntimeLogLevels();

}  // namespace drel::logging
