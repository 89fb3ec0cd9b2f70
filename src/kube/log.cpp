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

void LogV(int level, std::string_view message) {
  if (sink()) {
    sink()(level, message);
    return;
  }
  logging::V(level).Info(std::string(message));
}

LogSink SetLogSink(LogSink s) { return std::exchange(sink(), std::move(s)); }

}  // namespace drel::kube
