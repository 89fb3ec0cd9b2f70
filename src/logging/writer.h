#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace drel::logging {

// Log types. The first letter opens a file line's header.
inline constexpr std::string_view kInfo = "INFO";
inline constexpr std::string_view kWarn = "WARN";
inline constexpr std::string_view kError = "ERROR";
inline constexpr std::string_view kOutput = "OUTPUT";

// An unbuffered channel of byte strings: Send blocks until a receiver takes
// the value.
class Channel {
 public:
  void Send(std::string value);
  // Blocks until a value is sent; std::nullopt once the channel is closed.
  std::optional<std::string> Receive();
  // Wakes every waiting sender and receiver; later sends are dropped.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> slot_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

// Where terminal output goes. The default writes to the process's standard
// output and standard error; tests swap in their own (see logging/testing.h).
struct Terminal {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};
Terminal StdTerminal();

// The destinations of every log line: terminal, log file, audit file and
// channel. Files are opened afresh for every line and never held open.
class Writer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Writer();

  void QuietMode(bool quiet);
  // Sends a "progress" record to the channel, when one is set.
  void SendProgressUpdate(std::string_view status, std::string_view currentPhase,
                          const std::vector<std::string>& phases);
  // The empty path turns the audit file off.
  void SetAuditLog(std::string path);
  void SetChannel(std::shared_ptr<Channel> channel);
  // The empty path turns the log file off. Any other path is opened (and
  // created, with its directory) at once: one that cannot be written ends the
  // process like a failed line would.
  void SetFile(std::string path);
  // Stores the level and raises the file/channel gate (maxVerbosity) to it;
  // the gate starts at 4 and is never lowered.
  void SetVerbosity(int32_t level);
  // Writes header+message to the audit file (any level), to the log file and
  // channel (level <= maxVerbosity), and the message alone to the terminal
  // when shown and not quiet (standard output for kOutput, standard error
  // otherwise). Returns the number of message bytes. A file that cannot be
  // written ends the process with status 1 after a message on standard error
  // (for the audit file: only until NoteClusterWrite).
  size_t Write(std::string_view header, std::string_view message, bool shown, int32_t level,
               std::string_view logType);

  // Writes bytes unchanged to standard error, whatever the quiet flag.
  void ForceWriteToStdErr(std::string_view bytes);

  // Tells the writer that a request that changes a cluster is about to be
  // sent: from then on the audit file never ends the process.
  void NoteClusterWrite();

  int32_t Verbosity() const;
  int32_t MaxVerbosity() const;
  std::chrono::system_clock::time_point Now() const;

  // Test hooks: the terminal sinks and the clock used for line headers.
  Terminal SwapTerminal(Terminal terminal);
  void SetClock(Clock clock);

 private:
  struct Settings {
    std::string logFile;
    std::string auditFile;
    std::shared_ptr<Channel> channel;
    bool quiet = false;
  };
  Settings Snapshot() const;
  util::Status AppendLine(const std::string& path, std::string_view line);
  // Creates the directory, opens the file for appending and writes text.
  util::Status AppendText(const std::string& path, std::string_view text);
  // A line for the log file: a failure ends the process with status 1 after
  // a message on standard error.
  void AppendOrExit(const std::string& path, std::string_view line);
  [[noreturn]] void Exit(const util::Error& e);
  // A line for the audit file: a failure ends the process as above until a
  // cluster write was made; from then on it turns the audit file off with
  // one warning, so that a change is never cut short half way.
  void AppendAudit(const std::string& path, std::string_view line);
  void SendRecord(const std::shared_ptr<Channel>& channel, std::string record);

  mutable std::mutex mu_;
  Settings settings_;
  int32_t verbosity_ = 0;
  int32_t maxVerbosity_ = 4;
  bool clusterWritten_ = false;
  Terminal terminal_;
  Clock clock_;
};

}  // namespace drel::logging
