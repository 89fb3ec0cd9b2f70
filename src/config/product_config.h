#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/env.h"
#include "config/file_lock.h"
#include "config/types.h"
#include "util/error.h"

namespace drel::config {

// The product family's directory: <home>/.config/mirelo.
util::Result<std::string> ProductConfigDir(const Env& env = Env::Process());
// MIRELO_CONFIG, MIRELO_CONFIG_NEXT_GEN and MIRELO_CONFIG_METADATA when set,
// else config.yaml, config-ng.yaml and .config-metadata.yaml in that directory.
util::Result<std::string> ProductConfigPath(const Env& env = Env::Process());
util::Result<std::string> ProductConfigNextGenPath(const Env& env = Env::Process());
util::Result<std::string> CfgMetadataFilePath(const Env& env = Env::Process());

// Writes a lock wait's line to standard error.
LockWaitNotice StderrLockWaitNotice();

// Reads the product family's configuration under its lock files, which are
// shared with the host tool and its other plugins. Nothing is ever written to
// the configuration files; the lock files (and their directory, 0700) are the
// only things created. Lock paths are computed once per reader.
class ProductConfigReader {
 public:
  // A lock wait longer than a second is told to notice, by default as one
  // line on standard error.
  explicit ProductConfigReader(const Env& env = Env::Process(),
                               LockClock& clock = LockClock::Real(),
                               std::chrono::steady_clock::duration lockTimeout = kLockTimeout,
                               LockWaitNotice notice = StderrLockWaitNotice())
      : env_(env), clock_(clock), timeout_(lockTimeout), notice_(std::move(notice)) {}

  // Unified mode (metadata setting "useUnifiedConfig" is "true", any case):
  // the next-generation file alone. Otherwise the configuration file's
  // apiVersion, kind, metadata, clientOptions, servers and current, followed
  // by every entry of the next-generation file (which wins on a shared key).
  util::Result<ProductClientConfig> GetClientConfig();

  // True when the metadata selects unified mode; metadata that cannot be
  // read or understood selects multi-file mode. Only lock failures are errors.
  util::Result<bool> UseUnifiedConfig();

 private:
  enum class Lock { kConfig, kNextGen, kMetadata };
  util::Result<std::string> LockPath(Lock which);
  util::Result<FileLock> AcquireLock(Lock which);

  const Env& env_;
  LockClock& clock_;
  std::chrono::steady_clock::duration timeout_;
  LockWaitNotice notice_;
  std::optional<std::string> lockPaths_[3];
};

// GetClientConfig of the process-wide reader.
util::Result<ProductClientConfig> GetClientConfig();

}  // namespace drel::config
