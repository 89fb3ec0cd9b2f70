/*
 * Keeps one writer and one logger for the process, each built on first use, and forwards the free
 * functions to them. Output settings go to the writer, while verbosity touches both.
 */
#include "logging/log.h"

namespace drel::logging {

Writer& GlobalWriter() {
  static Writer* writer = new Writer();  // never destroyed: logging may run during exit
  return *writer;
}

Logger& PackageLogger() {
  // The first call also builds the writer, because the logger keeps a pointer to it.
  static Logger* logger = new Logger(GlobalWriter());
  return *logger;
}

Logger V(int32_t level) { return PackageLogger().V(level); }

void SetFile(std::string path) { GlobalWriter().SetFile(std::move(path)); }
void SetAuditLog(std::string path) { GlobalWriter().SetAuditLog(std::move(path)); }
void SetChannel(std::shared_ptr<Channel> channel) { GlobalWriter().SetChannel(std::move(channel)); }
void QuietMode(bool quiet) { GlobalWriter().QuietMode(quiet); }

void SetVerbosity(int32_t level) {
  // Until this runs the threshold is null and Enabled() holds at every level; after
  // SetVerbosity(2), a new V(3) copy is disabled.
  PackageLogger().SetThreshold(std::make_shared<int32_t>(level));
  GlobalWriter().SetVerbosity(level);
}

void SendProgressUpdate(std::string_view status, std::string_view currentPhase,
                        const std::vector<std::string>& phases) {
  GlobalWriter().SendProgressUpdate(status, currentPhase, phases);
}

void NoteClusterWrite() { GlobalWriter().NoteClusterWrite(); }
void ForceWriteToStdErr(std::string_view bytes) { GlobalWriter().ForceWriteToStdErr(bytes); }

StructuredLogger GetStructuredLogger() {
  return StructuredLogger(PackageLogger().WithCallDepth(2));
}

}  // namespace drel::logging
