/*
 * Keeps embedded JSON as text, including number spellings that a parsed double cannot hold.
 * CollectNumberTexts records those spellings by path, a NumberTextScope makes them current for the
 * thread, and Codec<RawJSON>::Decode looks them up while it rebuilds the text. This works only
 * when the texts come from the same document as the decoded tree and both sides spell paths alike.
 */
#include "api/raw_json.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "util/json_raw.h"

namespace drel::api {

namespace {

// Borrowed from the innermost live NumberTextScope; null outside any scope.
thread_local const NumberTexts* current = nullptr;
// A handover slot, separate from `current`: texts put here do not affect decoding until a scope is
// given them.
thread_local NumberTexts pending;

std::string compact(const util::Json& j) {
  return util::MarshalJSON(j, util::JSONOptions{.indent = "", .escapeHTML = false});
}

// Spares a second parse of documents without floats. The explicit stack keeps deep nesting off the
// call stack.
bool holdsFraction(const util::Json& tree) {
  std::vector<const util::Json*> todo{&tree};
  while (!todo.empty()) {
    const util::Json* j = todo.back();
    todo.pop_back();
    if (j->is_number_float()) return true;
    if (j->is_structured()) {
      for (const auto& e : *j) todo.push_back(&e);
    }
  }
  return false;
}

// Walks a document's parse events, keeping the decoder's path of every value.
class NumberTextCollector {
 public:
  using J = util::Json;
  explicit NumberTextCollector(NumberTexts& out) : out_(out) {}

  bool null() { return next(); }
  bool boolean(bool) { return next(); }
  bool number_integer(J::number_integer_t) { return next(); }
  bool number_unsigned(J::number_unsigned_t) { return next(); }
  bool number_float(J::number_float_t v, const J::string_t& text) {
    // Only spellings that printing would change are stored, such as 1.50 where the double prints
    // as 1.5. Integers too large for 64 bits also arrive here as floats.
    if (compact(J(v)) != text) out_[path()] = text;
    return next();
  }
  bool string(J::string_t&) { return next(); }
  bool binary(J::binary_t&) { return next(); }
  bool start_object(std::size_t) {
    // path() runs before the push, while the parent is still on top, so the frame stores the
    // container's own path.
    frames_.push_back(Frame{.array = false, .index = 0, .key = {}, .path = path()});
    return true;
  }
  bool key(J::string_t& k) {
    frames_.back().key = k;
    return true;
  }
  bool end_object() {
    // The pop comes first so that next() advances the parent. In [[1.50],2.50] the inner number is
    // at [0][0], and closing the inner array moves the outer index to 1 for the second.
    frames_.pop_back();
    return next();
  }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{.array = true, .index = 0, .key = {}, .path = path()});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return next();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // Returning false stops the parse, and CollectNumberTexts then discards what was gathered.
    return false;
  }

 private:
  struct Frame {
    bool array;
    size_t index;
    std::string key;
    std::string path;
  };
  // The path of the value that comes next.
  std::string path() const {
    if (frames_.empty()) return "";
    const Frame& f = frames_.back();
    if (f.array) return f.path + "[" + std::to_string(f.index) + "]";
    return JoinPath(f.path, f.key);
  }
  bool next() {
    // Only arrays count; in an object, key() sets the position.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }

  NumberTexts& out_;
  std::vector<Frame> frames_;
};

// The compact text of j (found at path), numbers as the document wrote them.
void writeWithTexts(const util::Json& j, const std::string& path, const NumberTexts& texts,
                    std::string& out) {
  if (j.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += compact(util::Json(it.key()));
      out += ':';
      writeWithTexts(it.value(), JoinPath(path, it.key()), texts, out);
    }
    out += '}';
    return;
  }
  if (j.is_array()) {
    out += '[';
    for (size_t i = 0; i < j.size(); ++i) {
      if (i > 0) out += ',';
      // Must match NumberTextCollector::path(), or the lookup misses and the number is printed
      // from its double.
      writeWithTexts(j[i], path + "[" + std::to_string(i) + "]", texts, out);
    }
    out += ']';
    return;
  }
  if (j.is_number_float()) {
    // The text is used only for the very number it was read as.
    auto it = texts.find(path);
    // A repeated key can leave a stale text: with "a" as 1.50 and then 2.5, the path may still
    // hold 1.50 while the tree has 2.5, so the values differ and the text is passed over.
    if (it != texts.end() && std::strtod(it->second.c_str(), nullptr) == j.get<double>()) {
      out += it->second;
      return;
    }
  }
  out += compact(j);
}

}  // namespace

util::Result<util::Json> RawJSON::Parse() const { return util::ParseJSON(raw); }

util::Json Codec<RawJSON>::Encode(const RawJSON& v, const EncodeOptions&) {
  if (v.raw.empty()) return nullptr;
  // Text that is not JSON cannot be embedded; it is written as a string so
  // that nothing is lost.
  if (!util::Json::accept(v.raw)) return util::Json(v.raw);
  return util::RawJSONNode(v.raw);
}

util::Status Codec<RawJSON>::Decode(RawJSON& out, const util::Json& j, const std::string& path) {
  if (j.is_null()) {
    // Null clears the text, whereas the string and number codecs keep the old value.
    out.raw.clear();
    return {};
  }
  if (auto text = util::RawJSONText(j)) {
    out.raw = std::string(*text);
    return {};
  }
  // With no recorded texts, plain printing gives the same result without tracking paths.
  if (current == nullptr || current->empty()) {
    out.raw = compact(j);
    return {};
  }
  out.raw.clear();
  writeWithTexts(j, path, *current, out.raw);
  return {};
}

NumberTexts CollectNumberTexts(std::string_view text, const util::Json& tree) {
  NumberTexts texts;
  if (!holdsFraction(tree)) return texts;
  NumberTextCollector collector(texts);
  // A failed parse yields no texts at all rather than a partial set.
  if (!util::Json::sax_parse(text, &collector)) texts.clear();
  return texts;
}

NumberTextScope::NumberTextScope(NumberTexts texts) : texts_(std::move(texts)), previous_(current) {
  // `current` points into this object, so it must stay in place while it lives. Scopes nest and
  // must end in reverse order on the same thread, since each restores the one before.
  current = &texts_;
}

NumberTextScope::~NumberTextScope() { current = previous_; }

void SetPendingNumberTexts(NumberTexts texts) { pending = std::move(texts); }

// The exchange leaves the slot empty, so one document's texts are not taken again for the next.
NumberTexts TakePendingNumberTexts() { return std::exchange(pending, NumberTexts{}); }

std::string IndentRawJSON(std::string_view raw, std::string_view indent) {
  std::string out;
  util::AppendRawJSON(out, raw, util::JSONOptions{.indent = std::string(indent)}, 0);
  return out;
}

}  // namespace drel::api
