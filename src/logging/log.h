#pragma once

// The process-wide logger. Every module reports through these operations:
//
//   logging::Infof("added {} to cluster {}", name, cluster);    // fmt-style
//   logging::Info("created", "name", name, "replicas", 3);       // key/value pairs
//   logging::Warningf("cannot read {}: {}", path, err);
//   logging::Error(err, "when listing addons");
//   logging::V(3).Infof("waiting for {}", name);                  // progress
//
// Formatted operations use fmt format strings ("{}"), never printf verbs.
// Level-0 lines reach standard error without a header; the log file (levels
// up to 4 with the usual settings) and the audit file (every level) get each
// line with a header naming the time and the calling source file and line.
// Secrets (tokens, passwords, keys, Secret data) must never be passed here.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/logger.h"
#include "logging/structured.h"
#include "logging/value.h"
#include "logging/writer.h"

namespace drel::logging {

// The process-wide instances: a logger at level 0 with no threshold, and the
// writer behind every logger.
Logger& PackageLogger();
Writer& GlobalWriter();

template <typename... P>
void Info(Msg msg, P&&... pairs) {
  PackageLogger().Print(msg.text, nullptr, kInfo, Logger::MakePairs(std::forward<P>(pairs)...),
                        msg.loc);
}
template <typename... P>
void Warning(Msg msg, P&&... pairs) {
  PackageLogger().Print(msg.text, nullptr, kWarn, Logger::MakePairs(std::forward<P>(pairs)...),
                        msg.loc);
}
template <typename... P>
void Error(const util::Error& err, Msg msg, P&&... pairs) {
  PackageLogger().Print(msg.text, &err, kError, Logger::MakePairs(std::forward<P>(pairs)...),
                        msg.loc);
}
template <typename... A>
void Infof(Fmt<std::type_identity_t<A>...> f, A&&... args) {
  PackageLogger().Print(fmt::format(f.str, std::forward<A>(args)...), nullptr, kInfo, {}, f.loc);
}
template <typename... A>
void Warningf(Fmt<std::type_identity_t<A>...> f, A&&... args) {
  PackageLogger().Print(fmt::format(f.str, std::forward<A>(args)...), nullptr, kWarn, {}, f.loc);
}

// A copy of the package logger at the given level.
Logger V(int32_t level);

// Log file path; the empty string turns it off.
void SetFile(std::string path);
// Audit file path; the empty string turns it off.
void SetAuditLog(std::string path);
void SetChannel(std::shared_ptr<Channel> channel);
// Quiet mode silences the terminal, not the files.
void QuietMode(bool quiet);
// Gives the package logger a new threshold holding level (loggers copied
// earlier keep theirs) and raises the writer's file gate to it.
void SetVerbosity(int32_t level);
void SendProgressUpdate(std::string_view status, std::string_view currentPhase,
                        const std::vector<std::string>& phases);
// Called before every request that changes a cluster: from the first one on,
// an audit file that cannot be written no longer ends the process.
void NoteClusterWrite();
// Writes bytes unchanged to standard error, whatever the quiet flag.
void ForceWriteToStdErr(std::string_view bytes);
// An adapter for structured-logging callers, over a copy of the package
// logger with call depth 2.
StructuredLogger GetStructuredLogger();

}  // namespace drel::logging
