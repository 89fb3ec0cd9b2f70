/*
 * Turns a logging call into a header and a text body and hands both to the writer. Print joins the
 * logger's stored pairs, the call's pairs and the message into one list, which Flatten checks and
 * renders, with Value::Encode writing the ordinary values. Entries above the threshold are not
 * dropped here: Print passes the outcome on as a flag. The deriving methods change a copy, so the
 * logger they start from stays as it was.
 */
#include "logging/logger.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace drel::logging {

namespace {
// Call only with NaN or an infinity: a finite number would be named as an infinity too.
std::string NonFiniteText(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

// JSON text, except that NaN and infinities (which JSON cannot hold) are
// named instead of being turned into null.
std::string PlainText(const util::Json& j) {
  if (j.is_number_float() && !std::isfinite(j.get<double>())) {
    return NonFiniteText(j.get<double>());
  }
  if (j.is_array()) {
    std::string out = "[";
    for (const auto& v : j) out += (out.size() > 1 ? "," : "") + PlainText(v);
    return out + "]";
  }
  if (j.is_object()) {
    std::string out = "{";
    for (const auto& [k, v] : j.items()) {
      out += (out.size() > 1 ? "," : "") + util::MarshalJSON(util::Json(k)) + ":" + PlainText(v);
    }
    return out + "}";
  }
  return util::MarshalJSON(j);
}

// Searches depth first. The result points into j and is valid only while j lives; null means that
// no such number was found.
const util::Json* FirstNonFinite(const util::Json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>()) ? nullptr : &j;
  if (j.is_structured()) {
    for (const auto& v : j) {
      if (const util::Json* bad = FirstNonFinite(v)) return bad;
    }
  }
  return nullptr;
}
}  // namespace

// A string comes out bare here, whereas Encode puts it in JSON quotes.
std::string Value::Text() const {
  if (string_) return *string_;
  if (error_) return error_->Text();
  if (json_.is_string()) return json_.get<std::string>();
  return PlainText(json_);
}

util::Result<std::string> Value::Encode() const {
  if (string_) return util::MarshalJSON(util::Json(*string_));
  if (error_) return util::MarshalJSON(util::Json(error_->Text()));
  // One bad number deep inside fails the whole value: [1,NaN] is refused with NaN named as the
  // cause.
  if (const util::Json* bad = FirstNonFinite(json_)) {
    return util::Fail(util::Wrap(util::Error("json: unsupported value: " + PlainText(*bad)),
                                 "Failed to marshal " + Text()));
  }
  return util::MarshalJSON(json_);
}

Logger Logger::CloneWithLevel(int32_t level) const {
  Logger l = *this;
  l.level_ = level;
  return l;
}

Logger Logger::WithCallDepth(int depth) const {
  Logger l = *this;
  l.callDepth_ = depth;
  return l;
}

Logger Logger::WithName(std::string_view name) const {
  Logger l = *this;
  if (!l.prefix_.empty()) l.prefix_ += '/';
  l.prefix_ += name;
  return l;
}

// A threshold of 2 enables levels up to 2. The integer is read at each call.
bool Logger::Enabled() const { return !threshold_ || *threshold_ >= level_; }

void Logger::Exit() {
  std::fflush(stdout);
  std::exit(1);
}

std::string Header(std::string_view logType, std::chrono::system_clock::time_point t,
                   const std::source_location& loc) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast truncates toward zero, so a time before the epoch lands too late: -0.25 s becomes 0,
  // is moved to -1, and leaves 750000 microseconds instead of a negative count.
  if (secs > t) secs -= seconds(1);
  auto micros = duration_cast<microseconds>(t - secs).count();
  time_t tt = system_clock::to_time_t(secs);
  struct tm tm {};
  localtime_r(&tt, &tm);
  std::string_view file = loc.file_name() != nullptr ? loc.file_name() : "";
  int line = static_cast<int>(loc.line());
  if (file.empty()) {
    file = "???";
    line = 1;
  } else if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  char c = logType.empty() ? '?' : logType.front();
  return fmt::format("{}{:02d}{:02d} {:02d}:{:02d}:{:02d}.{:06d} {}:{}] ", c, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, file, line);
}

util::Result<std::string> Flatten(std::string_view prefix, const Pairs& pairs) {
  if (pairs.size() % 2 != 0) {
    return util::Failf("log entry cannot have odd number off keyAndValues");
  }
  std::string message;
  const util::Error* err = nullptr;
  std::vector<std::string> keys;
  // These point into pairs, which outlives them, so no value is copied.
  std::vector<const Value*> values;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const Value& k = pairs[i];
    const Value& v = pairs[i + 1];
    if (!k.IsString()) return util::Failf("WARNING: key is not a string: {}", k.Text());
    const std::string& key = k.String();
    if (key == "msg") {
      if (!v.IsString()) {
        return util::Failf("WARNING: the msg value is not of type string: {}", v.Text());
      }
      message = v.String();
      continue;
    }
    if (key == "error") {
      if (!v.IsError()) {
        return util::Failf("WARNING: the error value is not of type error: {}", v.Text());
      }
      err = &v.Err();
      continue;
    }
    // A repeated key keeps its first position but takes its last value: a=1, b=2, a=3 gives " a=3
    // b=2". A call's pair thus overrides one stored in the logger.
    size_t j = 0;
    while (j < keys.size() && keys[j] != key) ++j;
    if (j == keys.size()) {
      keys.push_back(key);
      values.push_back(&v);
    } else {
      values[j] = &v;
    }
  }
  std::string out;
  if (!prefix.empty()) out.append("[").append(prefix).append("] ");
  out += message;
  if (err != nullptr) {
    if (!message.empty()) out += ": ";
    out += err->Text();
  }
  for (size_t j = 0; j < keys.size(); ++j) {
    auto encoded = values[j]->Encode();
    if (!encoded) return util::Fail(encoded.error());
    out.append(" ").append(keys[j]).append("=").append(*encoded);
  }
  // A message that already ends in a line break, with no keys after it, gets no second one.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

void Logger::Print(std::string_view msg, const util::Error* err, std::string_view logType,
                   Pairs pairs, std::source_location loc) const {
  Pairs all;
  // The extra 4 are the keys and values of "msg" and "error".
  all.reserve(values_.size() + pairs.size() + 4);
  all.insert(all.end(), values_.begin(), values_.end());
  for (auto& p : pairs) all.push_back(std::move(p));
  // Added last, so that this message wins over a "msg" pair given by the caller.
  all.emplace_back("msg");
  all.emplace_back(msg);
  if (err != nullptr) {
    all.emplace_back("error");
    all.emplace_back(*err);
  }
  std::string header = Header(logType, writer_->Now(), loc);
  bool shown = Enabled();
  std::string body;
  if (auto flat = Flatten(prefix_, all)) {
    body = std::move(*flat);
  } else {
    // The reason for the failure goes out as its own line at level 0, without a header; the entry
    // itself then follows with an empty body.
    writer_->Write("", flat.error().Text() + "\n", shown, 0, kWarn);
  }
  writer_->Write(header, body, shown, level_, logType);
}

}  // namespace drel::logging
