#pragma once

// Arbitrary JSON values (add-on configuration values, configuration schemas)
// kept as the text the server sent: a number keeps its digits (1.50 stays
// 1.50, an integer of any size keeps all of them); only whitespace changes
// when the value is written again. The text is parsed only where a value is
// inspected.

#include <string>
#include <string_view>
#include <unordered_map>

#include "api/fields.h"
#include "util/json.h"

namespace drel::api {

// Any JSON document, kept as its compact text. Empty text means no value.
struct RawJSON {
  std::string raw{};
  bool operator==(const RawJSON&) const = default;
  // The value as a JSON tree; an error when the text is not JSON.
  util::Result<util::Json> Parse() const;
};

// Reading takes the value's text from the document being decoded (see
// NumberTextScope) or from a tree that carries it; writing carries the text
// (see util/json_raw.h), so that it is written back as it was.
template <>
struct Codec<RawJSON> {
  static util::Json Encode(const RawJSON& v, const EncodeOptions&);
  static bool IsEmpty(const RawJSON& v) { return v.raw.empty(); }
  static util::Status Decode(RawJSON& out, const util::Json& j, const std::string& path);
};

// The text of the numbers of a document that a JSON writer would not write
// back the same (1.50, 1e3, integers beyond 64 bits), by the path the record
// decoder gives the value ("spec.values.a", "items[0].spec.values[2]").
using NumberTexts = std::unordered_map<std::string, std::string>;

// The NumberTexts of the JSON text that tree was parsed from. Nothing is
// scanned when the tree holds no fractional number, the common case.
NumberTexts CollectNumberTexts(std::string_view text, const util::Json& tree);

// While a scope lives, RawJSON values decoded on this thread take the text of
// their numbers from its NumberTexts (the document being decoded).
class NumberTextScope {
 public:
  explicit NumberTextScope(NumberTexts texts);
  ~NumberTextScope();
  NumberTextScope(const NumberTextScope&) = delete;
  NumberTextScope& operator=(const NumberTextScope&) = delete;

 private:
  NumberTexts texts_;
  const NumberTexts* previous_;
};

// The NumberTexts of the response body parsed last on this thread, handed
// from where a body is parsed to where its record is decoded. Taking them
// leaves none behind.
void SetPendingNumberTexts(NumberTexts texts);
NumberTexts TakePendingNumberTexts();

// Writes raw JSON text indented by one indent per level, as the Go encoder
// writes a raw message: only whitespace changes, except that <, >, &, U+2028
// and U+2029 inside strings become \u escapes. "" gives "null".
std::string IndentRawJSON(std::string_view raw, std::string_view indent);

}  // namespace drel::api
