/*
 * Hands a log message to the replaceable sink when one is set and otherwise to the program's
 * logger, with the call site passed along either way.
 */
#include "kube/log.h"

#include <string>
#include <utility>

#include "logging/log.h"

namespace drel::kube {
namespace {

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void LogV(int level, std::string_view message, std::source_location where) {
  if (sink()) {
    sink()(level, message, where);
    return;
  }
  logging::V(level).Info(logging::Msg(message, where));
}

LogSink SetLogSink(LogSink s) { return std::exchange(sink(), std::move(s)); }

}  // namespace drel::kube
