#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "logging/logger.h"

namespace drel::logging {

// Adapter for callers that log in the structured style (a level per message,
// names and key/value pairs), such as the cluster client: their lines share
// this program's header, levels and destinations.
class StructuredLogger {
 public:
  explicit StructuredLogger(Logger logger) : logger_(std::move(logger)) {}

  // Replaces the held logger by one with the given call depth.
  void Init(int callDepth) { logger_ = logger_.WithCallDepth(callDepth); }
  bool Enabled(int32_t level) const { return logger_.V(level).Enabled(); }
  template <typename... P>
  void Info(int32_t level, Msg msg, P&&... pairs) const {
    logger_.V(level).Print(msg.text, nullptr, kInfo, Logger::MakePairs(std::forward<P>(pairs)...),
                           msg.loc);
  }
  template <typename... P>
  void Error(const util::Error& err, Msg msg, P&&... pairs) const {
    logger_.Print(msg.text, &err, kError, Logger::MakePairs(std::forward<P>(pairs)...), msg.loc);
  }
  StructuredLogger WithName(std::string_view name) const {
    return StructuredLogger(logger_.WithName(name));
  }
  template <typename... P>
  StructuredLogger WithValues(P&&... pairs) const {
    return StructuredLogger(logger_.WithValues(std::forward<P>(pairs)...));
  }
  const Logger& Held() const { return logger_; }

 private:
  Logger logger_;
};

}  // namespace drel::logging
