#pragma once

// Helpers for tests of any module that logs.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace drel::logging {

// Collects everything the writer sends to the terminal while alive, and
// restores the previous destinations afterwards.
class CaptureTerminal {
 public:
  explicit CaptureTerminal(Writer& writer = GlobalWriter())
      : writer_(writer),
        out_(std::make_shared<std::string>()),
        err_(std::make_shared<std::string>()) {
    auto out = out_;
    auto err = err_;
    previous_ = writer_.SwapTerminal(Terminal{[out](std::string_view s) { out->append(s); },
                                              [err](std::string_view s) { err->append(s); }});
  }
  ~CaptureTerminal() { writer_.SwapTerminal(std::move(previous_)); }
  CaptureTerminal(const CaptureTerminal&) = delete;
  CaptureTerminal& operator=(const CaptureTerminal&) = delete;

  const std::string& Stdout() const { return *out_; }
  const std::string& Stderr() const { return *err_; }

 private:
  Writer& writer_;
  std::shared_ptr<std::string> out_;
  std::shared_ptr<std::string> err_;
  Terminal previous_;
};

// Puts the process-wide logger and writer back to their start-up state (no
// files, no channel, quiet off, verbosity 0, no threshold, real clock). The
// file gate (maxVerbosity) is process-wide and only ever raised, so it is left
// as it is.
inline void ResetLoggingForTesting() {
  Writer& w = GlobalWriter();
  w.SetFile("");
  w.SetAuditLog("");
  w.SetChannel(nullptr);
  w.QuietMode(false);
  w.SetVerbosity(0);
  w.SetClock([] { return std::chrono::system_clock::now(); });
  PackageLogger().SetThreshold(nullptr);
}

}  // namespace drel::logging
