/*
 * Fans each log line out to an audit file, a log file, a channel and the terminal, and implements
 * that channel as a one-slot handover between threads. Write copies the settings under the mutex
 * and then works without holding it, because the later steps lock the same mutex again or may
 * block. The audit file comes first and takes any level, the log file and channel sit behind
 * maxVerbosity_, and the terminal depends on shown and quiet. A log file failure ends the process,
 * while the handling of an audit failure depends on whether NoteClusterWrite was called before it.
 */
#include "logging/writer.h"

#include <cstdio>
#include <cstdlib>

#include "util/file.h"
#include "util/json.h"
#include "util/std_streams.h"

namespace drel::logging {

void Channel::Send(std::string value) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !slot_.has_value(); });
  if (closed_) return;
  slot_ = std::move(value);
  uint64_t mine = ++sent_;
  // Senders and receivers wait on the same condition variable, so waking just one could pick a
  // thread that cannot proceed.
  cv_.notify_all();
  // An empty slot is not proof of delivery, since another sender may have refilled it. The second
  // value sent has mine == 2, and its sender returns once taken_ reaches 2 or the channel closes.
  cv_.wait(lock, [&] { return closed_ || taken_ >= mine; });
}

std::optional<std::string> Channel::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || slot_.has_value(); });
  // The slot is tested rather than closed_, so a value already placed when Close ran is still
  // delivered.
  if (!slot_.has_value()) return std::nullopt;
  std::string v = std::move(*slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return v;
}

void Channel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

namespace {
void WriteTo(std::FILE* f, std::string_view s) {
  // A failed terminal write does not stop the logging; the program ends with it.
  util::WriteStdStream(f, s);
  util::FlushStdStream(f);
}

std::string LogTypeOfLine(std::string_view line) {
  // front() on an empty view is undefined, so an empty line is mapped to a null character and ends
  // as UNKNOWN.
  switch (line.empty() ? '\0' : line.front()) {
    case 'E':
      return "ERROR";
    case 'F':
      return "FATAL";
    case 'I':
      return "INFO";
    case 'W':
      return "WARN";
    default:
      return "UNKNOWN";
  }
}

// Leaves the key out of the record altogether when the value is empty.
void AddIfSet(util::Json& data, const char* key, std::string_view value) {
  if (!value.empty()) data[key] = std::string(value);
}
}  // namespace

Terminal StdTerminal() {
  return Terminal{[](std::string_view s) { WriteTo(stdout, s); },
                  [](std::string_view s) { WriteTo(stderr, s); }};
}

Writer::Writer()
    : terminal_(StdTerminal()), clock_([] { return std::chrono::system_clock::now(); }) {}

void Writer::QuietMode(bool quiet) {
  std::lock_guard lock(mu_);
  settings_.quiet = quiet;
}

void Writer::SetAuditLog(std::string path) {
  std::lock_guard lock(mu_);
  settings_.auditFile = std::move(path);
}

void Writer::SetChannel(std::shared_ptr<Channel> channel) {
  std::lock_guard lock(mu_);
  settings_.channel = std::move(channel);
}

void Writer::SetFile(std::string path) {
  // A log file that cannot be written stops the run now, before the command
  // changes anything, rather than at its first line half way through.
  if (!path.empty()) {
    // This must stay ahead of the lock: on failure Exit reaches ForceWriteToStdErr, which locks
    // mu_ itself.
    if (auto st = AppendText(path, ""); !st) Exit(st.error());
  }
  std::lock_guard lock(mu_);
  settings_.logFile = std::move(path);
}

void Writer::SetVerbosity(int32_t level) {
  std::lock_guard lock(mu_);
  verbosity_ = level;
  // From the initial 4, level 2 leaves the gate at 4, level 6 raises it to 6, and a later 0 keeps
  // it at 6.
  if (level > maxVerbosity_) maxVerbosity_ = level;
}

int32_t Writer::Verbosity() const {
  std::lock_guard lock(mu_);
  return verbosity_;
}

int32_t Writer::MaxVerbosity() const {
  std::lock_guard lock(mu_);
  return maxVerbosity_;
}

std::chrono::system_clock::time_point Writer::Now() const {
  Clock c;
  {
    std::lock_guard lock(mu_);
    c = clock_;
  }
  // The clock is called on a copy and unlocked, so a replacement clock may itself use the writer.
  return c();
}

Terminal Writer::SwapTerminal(Terminal terminal) {
  std::lock_guard lock(mu_);
  std::swap(terminal_, terminal);
  return terminal;
}

void Writer::SetClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

Writer::Settings Writer::Snapshot() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void Writer::ForceWriteToStdErr(std::string_view bytes) {
  Terminal t;
  {
    std::lock_guard lock(mu_);
    t = terminal_;
  }
  t.err(bytes);
}

util::Status Writer::AppendLine(const std::string& path, std::string_view line) {
  // Lines reach files with exactly one trailing line break.
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  return AppendText(path, text);
}

util::Status Writer::AppendText(const std::string& path, std::string_view text) {
  size_t slash = path.find_last_of('/');
  // A bare file name, or one directly under the root such as "/a.log", has no directory to create;
  // "logs/a.log" creates "logs" first.
  if (slash != std::string::npos && slash > 0) {
    std::string dir = path.substr(0, slash);
    if (auto st = util::MkdirAll(dir, 0700); !st) {
      return util::Fail(util::Error("Unable to create log directory: " + dir));
    }
  }
  return util::AppendFile(path, text, 0600);
}

void Writer::AppendOrExit(const std::string& path, std::string_view line) {
  if (auto st = AppendLine(path, line); !st) Exit(st.error());
}

// Must be called without mu_ held, because writing the message takes it.
void Writer::Exit(const util::Error& e) {
  ForceWriteToStdErr(e.Text() + "\n");
  std::fflush(stdout);
  std::exit(1);
}

void Writer::AppendAudit(const std::string& path, std::string_view line) {
  auto st = AppendLine(path, line);
  if (st) return;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    started = clusterWritten_;
  }
  // Before anything on a cluster changed, stopping leaves nothing half done.
  if (!started) AppendOrExit(path, line);
  // Afterwards stopping would cut the change short: the audit file is given
  // up for the rest of the run, once, with a warning.
  {
    std::lock_guard lock(mu_);
    // Another thread may have cleared or replaced the path meanwhile. Comparing it keeps a newly
    // chosen file active and the warning single.
    if (settings_.auditFile != path) return;
    settings_.auditFile.clear();
  }
  ForceWriteToStdErr("Warning: cannot write the audit file " + path + " (" + st.error().Text() +
                     "); the change goes on without it\n");
}

void Writer::NoteClusterWrite() {
  std::lock_guard lock(mu_);
  clusterWritten_ = true;
}

void Writer::SendRecord(const std::shared_ptr<Channel>& channel, std::string record) {
  channel->Send(std::move(record));
}

size_t Writer::Write(std::string_view header, std::string_view message, bool shown, int32_t level,
                     std::string_view logType) {
  // One copy serves the whole line, and its shared pointer keeps the channel alive if SetChannel
  // replaces it during the send.
  Settings s = Snapshot();
  std::string line;
  line.reserve(header.size() + message.size());
  line.append(header).append(message);

  if (!s.auditFile.empty()) AppendAudit(s.auditFile, line);
  if (MaxVerbosity() >= level) {
    if (!s.logFile.empty()) AppendOrExit(s.logFile, line);
    if (s.channel) {
      util::Json data = util::Json::object();
      AddIfSet(data, "message", line);
      AddIfSet(data, "logType", LogTypeOfLine(line));
      util::Json rec = {{"type", "log"}, {"data", std::move(data)}};
      // Blocks until a receiver takes the record or the channel is closed, so the terminal output
      // below waits for that too.
      SendRecord(s.channel, util::MarshalJSON(rec));
    }
  }
  if (!s.quiet && shown) {
    Terminal t;
    {
      std::lock_guard lock(mu_);
      t = terminal_;
    }
    if (logType == kOutput) {
      t.out(message);
    } else {
      t.err(message);
    }
  }
  return message.size();
}

void Writer::SendProgressUpdate(std::string_view status, std::string_view currentPhase,
                                const std::vector<std::string>& phases) {
  Settings s = Snapshot();
  // Progress ignores both the verbosity gate and the quiet flag; without a channel it is dropped.
  if (!s.channel) return;
  util::Json data = util::Json::object();
  AddIfSet(data, "status", status);
  AddIfSet(data, "currentPhase", currentPhase);
  if (!phases.empty()) data["totalPhases"] = phases;
  util::Json rec = {{"type", "progress"}, {"data", std::move(data)}};
  SendRecord(s.channel, util::MarshalJSON(rec));
}

}  // namespace drel::logging
