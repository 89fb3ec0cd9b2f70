/*
 * Converts between Json trees and JSON text in both directions. For output, Write walks a value
 * recursively, passes strings, floats and carried raw text to their own writers and appends to one
 * string, which the marshal functions return or stream. For input, ParseJSON feeds the parser's
 * events to a Builder, whose stack of frames holds the containers still open; a finished value
 * goes into the top frame, or becomes the root when none is open. Key sorting works through
 * pointers into the object, so the stored order stays as it is.
 */
#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "util/json_object.h"
#include "util/json_raw.h"
#include "util/strings.h"

namespace drel::util {

namespace {

void WriteString(std::string& out, std::string_view s, bool escapeHTML) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    size_t start = i;
    int r = DecodeRune(s, i);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // These two separators are escaped whatever escapeHTML says; AppendRawJSON does the same.
      out += fmt::format("\\u{:04x}", r);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

// to_chars without a precision yields the shortest digits that read back as the same double, so no
// rounding is chosen here.
void WriteFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) {
    // JSON has no such numbers; a Go encoder refuses them, we write null.
    out += "null";
    return;
  }
  if (f == 0) {
    // A negative zero too: "-0" would read back as the integer 0 (as the API
    // server reads it), so a value written twice would change its text.
    out += '0';
    return;
  }
  char buf[64];
  double a = std::fabs(f);
  std::to_chars_result r;
  // Exponents are used only outside this range: 1e20 is written with all its 21 digits, 1e21 as
  // 1e+21. The limits also keep the fixed form short enough for buf.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes e-07 as e-7.
    size_t n = s.size();
    // For "1e-07" the 'e' is fourth from the end, so the zero goes and "1e-7" stays. "1e-10" has
    // no zero there, and a three-digit exponent puts the 'e' further left.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
    out += s;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// depth is the nesting of v itself: its items are indented by depth + 1 and its closing bracket by
// depth. The caller has already placed the start of v, so nothing is indented before it.
void Write(std::string& out, const Json& v, const JSONOptions& o, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    for (int k = 0; k < d; ++k) out += o.indent;
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    // Kept apart from the signed case because values above the int64_t maximum would turn negative
    // there.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      WriteFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      WriteString(out, v.get_ref<const std::string&>(), o.escapeHTML);
      return;
    case Json::value_t::binary:
      // Only a binary node marked as JSON text can be written; other binary data has no JSON form
      // and becomes null.
      if (auto text = RawJSONText(v)) {
        AppendRawJSON(out, *text, o, depth);
      } else {
        out += "null";
      }
      return;
    case Json::value_t::array: {
      // Returning early keeps an empty list on one line; the code below would put a line break
      // between the brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!o.indent.empty()) newline(depth + 1);
        Write(out, e, o, depth + 1);
      }
      if (!o.indent.empty()) newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      auto member = [&](const Json::object_t::value_type& kv) {
        if (!first) out += ',';
        first = false;
        if (!o.indent.empty()) newline(depth + 1);
        WriteString(out, kv.first, o.escapeHTML);
        out += o.indent.empty() ? ":" : ": ";
        Write(out, kv.second, o, depth + 1);
      };
      // The option travels down with o, so nested objects are sorted too. Text carried by a raw
      // node keeps its own key order, since AppendRawJSON copies it in sequence.
      if (o.sortKeys) {
        for (const auto* kv : SortedMembers(v)) member(*kv);
      } else {
        for (const auto& kv : v.get_ref<const Json::object_t&>()) member(kv);
      }
      if (!o.indent.empty()) newline(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string MarshalJSON(const Json& value, const JSONOptions& options) {
  std::string out;
  Write(out, value, options, 0);
  return out;
}

// The loop repeats the array case of Write for depth 0, so a change to separators or indentation
// there must be made here as well.
void MarshalJSONTo(std::ostream& out, const Json& value, const JSONOptions& options) {
  if (!value.is_array() || value.empty()) {
    out << MarshalJSON(value, options);
    return;
  }
  // The opening bracket leaves together with the first item: [1,2] in compact form is sent as
  // "[1", ",2" and "]".
  std::string chunk = "[";
  bool first = true;
  for (const auto& e : value) {
    if (!first) chunk += ',';
    first = false;
    if (!options.indent.empty()) chunk += '\n' + options.indent;
    Write(chunk, e, options, 1);
    out << chunk;
    chunk.clear();
  }
  if (!options.indent.empty()) chunk += '\n';
  chunk += ']';
  out << chunk;
}

namespace {

// Builds the value from the parser's events: no key is searched for in an
// object being read (the ordered map's lookup is linear), and nesting deeper
// than kMaxJSONDepth stops the parse. A repeated key keeps its first place and
// takes the last value.
class Builder {
 public:
  using string_t = Json::string_t;

  // The parser calls these handlers in text order, and a false return stops it. Each scalar goes
  // straight to Value.
  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool b) { return Value(Json(b)); }
  bool number_integer(Json::number_integer_t i) { return Value(Json(i)); }
  bool number_unsigned(Json::number_unsigned_t u) { return Value(Json(u)); }
  // The number's source text is dropped, so 1.50 is later written as 1.5. A RawJSONNode is the way
  // to keep the digits.
  bool number_float(Json::number_float_t f, const string_t&) { return Value(Json(f)); }
  bool string(string_t& s) { return Value(Json(std::move(s))); }
  // JSON text has no binary values; the handler is here because the parser's interface demands it.
  bool binary(Json::binary_t&) { return Value(Json(nullptr)); }
  bool start_object(std::size_t) {
    if (!Deeper()) return false;
    Open(true);
    return true;
  }
  // The key waits in its object's frame until the value is complete. A nested container gets a
  // frame of its own, so its keys do not overwrite this one.
  bool key(string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) {
    if (!Deeper()) return false;
    Open(false);
    return true;
  }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    auto p = what.find("] ");
    if (p != std::string::npos) what = what.substr(p + 2);
    // The parser's detail is cut at the first ": " after the prefix is gone, which keeps the line
    // and column and replaces only the reason.
    if (complete_) {
      // A whole value was read and more follows it.
      auto colon = what.find(": ");
      what = what.substr(0, colon == std::string::npos ? what.size() : colon) + ": " +
             std::string(kAfterTopLevelValue);
    }
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }
  // Moves the root out, so it can be called once, after a successful parse.
  Json Take() { return std::move(root_); }
  // The string must outlive the parse. It is written only while empty, which is how the first
  // repeated key is kept over later ones.
  void ReportRepeatedKey(std::string* key) { repeatedKey_ = key; }

 private:
  // One open container. Either members or elements is filled, depending on object; key is used for
  // objects only.
  struct Frame {
    bool object = false;
    ObjectBuilder members;
    Json elements = Json::array();
    std::string key;
  };

  void Open(bool object) {
    frames_.emplace_back();
    frames_.back().object = object;
  }
  bool Deeper() {
    // Checked before the new frame is pushed: with 1999 open the 2000th is still accepted, with
    // 2000 open the next is refused.
    if (frames_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
      error_ = fmt::format("exceeded max depth of {} levels of nesting", kMaxJSONDepth);
      return false;
    }
    return true;
  }
  bool Close() {
    // The frame has to be off the stack before Value runs, so that the finished container lands in
    // its parent, or in root_ if it was the outermost.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return Value(f.object ? f.members.Take() : std::move(f.elements));
  }
  bool Value(Json v) {
    if (frames_.empty()) {
      complete_ = true;
      root_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.object) {
      // Add does not look for duplicates, so Find must come first. For {"a":1,"b":2,"a":3} it
      // returns the slot of the first "a", which becomes 3 while the order stays a, b.
      if (Json* old = f.members.Find(f.key)) {
        if (repeatedKey_ != nullptr && repeatedKey_->empty()) *repeatedKey_ = f.key;
        *old = std::move(v);
      } else {
        f.members.Add(std::move(f.key), std::move(v));
      }
    } else {
      f.elements.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  Json root_;
  // Set once the outermost value is finished; an error after that can only concern what follows
  // it.
  bool complete_ = false;
  std::string error_;
  std::string* repeatedKey_ = nullptr;
};

}  // namespace

Result<Json> ParseJSON(std::string_view text, std::string* repeatedKey) {
  // The parser takes a NUL byte for the end of the input; no JSON text holds
  // one (inside a string it must be escaped), so the text ends before it and
  // the byte itself is the fault.
  size_t nul = text.find('\0');
  Builder b;
  b.ReportRepeatedKey(repeatedKey);
  bool ok = false;
  try {
    // Without a NUL, nul is npos and the minimum is the text's full size.
    ok = Json::sax_parse(text.begin(), text.begin() + std::min(nul, text.size()), &b);
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  // Reached only if the part before the NUL is a whole value; otherwise the parser's own error is
  // returned below.
  if (ok && nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    size_t lineStart = before.rfind('\n');
    size_t column = lineStart == std::string_view::npos ? nul : nul - lineStart - 1;
    return Failf("parse error at line {}, column {}: {}", 1 + std::ranges::count(before, '\n'),
                 column, kAfterTopLevelValue);
  }
  if (!ok) return Fail(Error(b.error().empty() ? "invalid JSON" : b.error()));
  return b.Take();
}

std::string StringMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointers hold only while the object lives and its members are not added to or removed, so do
// not pass a temporary. Anything but an object gives an empty list.
std::vector<const Json::object_t::value_type*> SortedMembers(const Json& object) {
  std::vector<const Json::object_t::value_type*> sorted;
  if (!object.is_object()) return sorted;
  const auto& members = object.get_ref<const Json::object_t&>();
  sorted.reserve(members.size());
  for (const auto& kv : members) sorted.push_back(&kv);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return sorted;
}

// Lists keep their order but have their items sorted inside. Scalars and raw text nodes are
// returned as they are.
Json SortKeys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(SortKeys(e));
    return out;
  }
  if (!value.is_object()) return value;
  auto sorted = SortedMembers(value);
  ObjectBuilder out(sorted.size());
  // The keys come from an existing object, so Add can be used without a Find before it.
  for (const auto* kv : sorted) out.Add(kv->first, SortKeys(kv->second));
  return out.Take();
}

}  // namespace drel::util
