#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "logging/value.h"
#include "logging/writer.h"
#include "util/error.h"

namespace drel::logging {

// A leveled logger. Every operation that derives a logger (V, WithName,
// WithValues, WithCallDepth, Clone) returns a new copy; only SetThreshold
// changes a logger in place. Copies share the threshold they were made with.
//
// Formatted operations (Infof, Warningf, Outputf) take fmt format strings
// ("added {} to {}"), checked at compile time; they pass no pairs.
// Key/value operations take a message and an even list of keys and values:
//   log.Info("created", "name", name, "replicas", 3);
// Every line's header names the source file and line of the logging call.
class Logger {
 public:
  explicit Logger(Writer& writer) : writer_(&writer) {}

  Logger Clone() const { return *this; }
  Logger CloneWithLevel(int32_t level) const;
  Logger V(int32_t level) const { return CloneWithLevel(level); }
  Logger WithCallDepth(int depth) const;
  // The new prefix is the old one, "/" when the old was not empty, and name.
  Logger WithName(std::string_view name) const;
  template <typename... P>
  Logger WithValues(P&&... pairs) const {
    Logger l = *this;
    (l.values_.emplace_back(std::forward<P>(pairs)), ...);
    return l;
  }
  // Replaces this logger's threshold; nullptr means every level is shown.
  void SetThreshold(std::shared_ptr<int32_t> threshold) { threshold_ = std::move(threshold); }

  // True when no threshold is set or the threshold is at least this level.
  bool Enabled() const;
  int32_t Level() const { return level_; }
  int CallDepth() const { return callDepth_; }
  const std::string& Prefix() const { return prefix_; }

  template <typename... P>
  void Info(Msg msg, P&&... pairs) const {
    Print(msg.text, nullptr, kInfo, MakePairs(std::forward<P>(pairs)...), msg.loc);
  }
  template <typename... P>
  void Warning(Msg msg, P&&... pairs) const {
    Print(msg.text, nullptr, kWarn, MakePairs(std::forward<P>(pairs)...), msg.loc);
  }
  template <typename... P>
  void Error(const util::Error& err, Msg msg, P&&... pairs) const {
    Print(msg.text, &err, kError, MakePairs(std::forward<P>(pairs)...), msg.loc);
  }
  // Prints like Error, then ends the process with exit status 1.
  template <typename... P>
  [[noreturn]] void Fatal(const util::Error& err, Msg msg, P&&... pairs) const {
    Print(msg.text, &err, kError, MakePairs(std::forward<P>(pairs)...), msg.loc);
    Exit();
  }
  template <typename... A>
  void Infof(Fmt<std::type_identity_t<A>...> f, A&&... args) const {
    Print(fmt::format(f.str, std::forward<A>(args)...), nullptr, kInfo, {}, f.loc);
  }
  template <typename... A>
  void Warningf(Fmt<std::type_identity_t<A>...> f, A&&... args) const {
    Print(fmt::format(f.str, std::forward<A>(args)...), nullptr, kWarn, {}, f.loc);
  }
  // Text for standard output (type "OUTPUT").
  template <typename... A>
  void Outputf(Fmt<std::type_identity_t<A>...> f, A&&... args) const {
    Print(fmt::format(f.str, std::forward<A>(args)...), nullptr, kOutput, {}, f.loc);
  }

  // The operation behind all of the above. err may be null. loc is the call
  // site named in the header; wrappers pass their own caller's location.
  void Print(std::string_view msg, const util::Error* err, std::string_view logType, Pairs pairs,
             std::source_location loc) const;

  template <typename... P>
  static Pairs MakePairs(P&&... pairs) {
    Pairs out;
    out.reserve(sizeof...(P));
    (out.emplace_back(std::forward<P>(pairs)), ...);
    return out;
  }

 private:
  [[noreturn]] static void Exit();

  Writer* writer_;
  std::shared_ptr<int32_t> threshold_;
  int32_t level_ = 0;
  std::string prefix_;
  Pairs values_;
  int callDepth_ = 0;
};

// Turns a pair list into a log line body: "[prefix] message: error key=json..."
// ending in one line break. Fails on an odd list, a key that is not a string,
// a "msg" that is not a string, an "error" that is not an error, or a value
// that cannot be written as JSON.
util::Result<std::string> Flatten(std::string_view prefix, const Pairs& pairs);

// "%c%02d%02d %02d:%02d:%02d.%06d %s:%d] " in local time; the file is the base
// name of loc's file, or "???" with line 1 when unknown.
std::string Header(std::string_view logType, std::chrono::system_clock::time_point t,
                   const std::source_location& loc);

}  // namespace drel::logging
