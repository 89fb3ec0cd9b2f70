/*
 * Turns a JSON value into block-style YAML text. MarshalYAML first replaces embedded raw JSON by
 * its values, then a single-use Writer walks the tree recursively, appending to one string and
 * tracking the column so that nested blocks line up. Every string, map keys included, is analysed
 * character by character to pick the least quoted form that still reads back as the same string.
 * Keys can be sorted by YAMLKeyLess, which compares digit runs by value, and floats go through
 * FormatGoFloat.
 */
#include "util/yaml_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "util/base64.h"
#include "util/json_raw.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_scalar.h"

namespace drel::util {

namespace {

bool IsDigitRune(int r) { return r >= '0' && r <= '9'; }
// Non-ASCII runes are treated as letters: text in other scripts sorts like words.
bool IsLetterRune(int r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r >= 0x80; }

// A malformed byte becomes 0xFFFD plus its value, so keys that differ only in bad bytes still
// compare as different; such values rank as letters.
std::vector<int> Runes(std::string_view s) {
  std::vector<int> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int r = DecodeRune(s, i);
    out.push_back(r < 0 ? 0xFFFD + static_cast<unsigned char>(s[start]) : r);
  }
  return out;
}

// YAML spells these values differently from FormatGoFloat, whose "NaN" and "+Inf" would read back
// as strings.
std::string YAMLFloat(double f) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  return FormatGoFloat(f);
}

// Tab and carriage return are left out, so text holding either is always double-quoted. Line feed
// is included, or no multi-line text could be a literal block.
bool IsPrintable(int r) {
  return r == 0x0A || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsBlankOrEnd(std::string_view s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

enum class Style { kPlain, kSingle, kDouble, kLiteral };

// Keys written longer than this take the explicit "? key" form (readers take
// a simple key of at most 1024 characters; Go's writer switches at 128).
constexpr size_t kMaxSimpleKey = 128;

// What ChooseStyle needs to know about a text. The leading and trailing flags refer to its first
// and last character.
struct Analysis {
  bool special = false;     // characters only a double-quoted scalar can hold
  bool indicators = false;  // block indicators that forbid the plain form
  bool lineBreaks = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  // A space directly before a line break, and a space directly after one.
  bool spaceBreak = false, breakSpace = false;
};

Analysis Analyze(std::string_view s) {
  Analysis a;
  // Whatever follows them: a key or list item "---x" at the start of a line
  // reads as a broken document separator to a stream reader.
  if (s.starts_with("---") || s.starts_with("...")) a.indicators = true;
  bool prevSpace = false, prevBreak = false, precededByWhitespace = true;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int r = DecodeRune(s, i);
    char c = s[start];
    // DecodeRune has already moved i past the current character, so this looks at the one after
    // it.
    bool followedByWhitespace = IsBlankOrEnd(s, i);
    if (start == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          a.indicators = true;
          break;
        case '?':
        case ':':
        case '-':
          // "-x" may stay plain, but "- x" or a lone "-" would read as a list item.
          if (followedByWhitespace) a.indicators = true;
          break;
        default:
          break;
      }
    } else {
      // Inside a text only the pairing with white space matters: "a:b" and "a#b" stay plain, "a:
      // b" would read as a mapping and "a #b" would lose its end to a comment.
      if (c == ':' && followedByWhitespace) a.indicators = true;
      if (c == '#' && precededByWhitespace) a.indicators = true;
    }
    if (r < 0 || !IsPrintable(r)) a.special = true;
    // The Unicode breaks pass IsPrintable, so they need this test to keep them out of the plain
    // and single-quoted forms.
    bool isBreak = c == '\n' || c == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029;
    if (isBreak) a.lineBreaks = true;
    if (c == ' ') {
      if (start == 0) a.leadingSpace = true;
      if (i == s.size()) a.trailingSpace = true;
      if (prevBreak) a.breakSpace = true;
      prevSpace = true, prevBreak = false;
    } else if (isBreak) {
      if (start == 0) a.leadingBreak = true;
      if (i == s.size()) a.trailingBreak = true;
      if (prevSpace) a.spaceBreak = true;
      prevSpace = false, prevBreak = true;
    } else {
      prevSpace = prevBreak = false;
    }
    precededByWhitespace = c == ' ' || c == '\t' || isBreak;
  }
  return a;
}

// A YAML 1.1 sexagesimal number: [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool IsBase60(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (!digit(i)) return false;
  while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
  bool group = false;
  while (i < s.size() && s[i] == ':') {
    ++i;
    if (!digit(i)) return false;
    // Takes two digits only when the first is 0 to 5. In "1:30" both are consumed and the text
    // matches; in "1:75" only the 7 is, and the 5 left over makes the final length check fail.
    i += (s[i] <= '5' && digit(i + 1)) ? 2 : 1;
    group = true;
  }
  if (!group) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (digit(i) || (i < s.size() && s[i] == '_')) ++i;
  }
  return i == s.size();
}

// True when a plain scalar would not come back as this string: "<<" is the merge key, "yes" a
// boolean, "0x1F" a number, and "1:30" a base-60 number to YAML 1.1 readers.
bool ReadsAsOtherType(const std::string& s) {
  if (s == "<<") return true;
  if (!ResolvePlainScalar(s).is_string()) return true;
  return IsBase60(s);
}

// Multi-line values prefer a literal block, and strings that look like another type are
// double-quoted. The rest stay plain if nothing forbids it, then try single quotes. A multi-line
// key never becomes a block: its line breaks rule out plain and single quotes, so it ends up
// double-quoted on one line.
Style ChooseStyle(const std::string& s, bool key) {
  Analysis a = Analyze(s);
  bool multiline = s.find('\n') != std::string::npos;
  Style want = Style::kPlain;
  if (multiline && !key) {
    want = Style::kLiteral;
  } else if (ReadsAsOtherType(s)) {
    want = Style::kDouble;
  }
  if (want == Style::kLiteral) {
    // For example "a\tb\nc" is double-quoted because the tab counts as special, and "a \nb"
    // because of the space before the break.
    if (a.special || a.spaceBreak || a.trailingSpace) return Style::kDouble;
    return Style::kLiteral;
  }
  if (want == Style::kDouble) return Style::kDouble;
  bool plainOk = !s.empty() && !a.indicators && !a.special && !a.lineBreaks && !a.leadingSpace &&
                 !a.trailingSpace && !a.leadingBreak && !a.trailingBreak && !a.spaceBreak &&
                 !a.breakSpace;
  if (plainOk) return Style::kPlain;
  // Indicators and outer spaces are harmless inside single quotes, so "a: b" becomes 'a: b'.
  // Special characters need escapes, which only double quotes offer.
  if (!a.special && !a.lineBreaks && !a.spaceBreak && !a.breakSpace) return Style::kSingle;
  return Style::kDouble;
}

std::string DoubleQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int r = DecodeRune(s, i);
    // Each continue goes on with the while loop, so the general handling below sees only
    // characters without a short escape.
    switch (r) {
      case 0:
        out += "\\0";
        continue;
      case 0x07:
        out += "\\a";
        continue;
      case 0x08:
        out += "\\b";
        continue;
      case 0x09:
        out += "\\t";
        continue;
      case 0x0A:
        out += "\\n";
        continue;
      case 0x0B:
        out += "\\v";
        continue;
      case 0x0C:
        out += "\\f";
        continue;
      case 0x0D:
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      // This and the next three cases pass IsPrintable, so without them the characters would be
      // copied out raw and unseen.
      case 0x85:
        out += "\\N";
        continue;
      case 0xA0:
        out += "\\_";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (r >= 0 && IsPrintable(r)) {
      out.append(s.substr(start, i - start));
    } else if (r < 0) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[start]));
    } else if (r <= 0xFF) {
      out += fmt::format("\\x{:02X}", r);
    } else if (r <= 0xFFFF) {
      out += fmt::format("\\u{:04X}", r);
    } else {
      out += fmt::format("\\U{:08X}", r);
    }
  }
  out += '"';
  return out;
}

// The only escape in this form is a doubled quote: it's becomes 'it''s'. Line breaks are not
// handled; ChooseStyle keeps them away.
std::string SingleQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Usable for one value only, since Finish moves the output away. Nested writers leave the cursor
// at the end of their last line; whoever writes next supplies the line break.
class Writer {
 public:
  // "- " fills two columns, so a smaller indent could not align an item's later lines with its
  // first. A literal's indentation indicator is a single digit, hence at most 9.
  explicit Writer(const YAMLWriteOptions& o) : o_(o) { o_.indent = std::clamp(o_.indent, 2, 9); }

  std::string Finish(const Json& v) {
    Node(v, 0, /*top=*/true);
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // Empty collections are excluded because they have no block form; Scalar writes them inline as
  // {} or [].
  static bool IsBlockCollection(const Json& v) {
    return (v.is_object() || v.is_array()) && !v.empty();
  }

  // Does nothing when the cursor is already at or past the column.
  void PadTo(int column) {
    while (column_ < column) Put(" ");
  }
  void NewLine(int column) {
    out_ += '\n';
    column_ = 0;
    PadTo(column);
  }
  void Put(std::string_view s) {
    out_ += s;
    size_t nl = s.rfind('\n');
    column_ = nl == std::string_view::npos ? column_ + static_cast<int>(s.size())
                                           : static_cast<int>(s.size() - nl - 1);
  }

  // Writes v with the cursor where it stands; a block collection starts at
  // column `indent` (padding on the current line when it is short of it).
  // `parentIndent` is the indentation of the enclosing block, for literals.
  void Node(const Json& v, int indent, bool top, int parentIndent = 0) {
    if (v.is_object() && !v.empty()) {
      Mapping(v, indent);
    } else if (v.is_array() && !v.empty()) {
      Sequence(v, indent);
    } else {
      // Only the root value gets here: Mapping and Sequence hand their scalars and empty
      // collections straight to Scalar.
      Scalar(v, top ? o_.indent : parentIndent + o_.indent, false);
    }
  }

  void Mapping(const Json& v, int indent) {
    const auto& members = v.get_ref<const Json::object_t&>();
    std::vector<const Json::object_t::value_type*> sorted;
    sorted.reserve(members.size());
    // Sorts pointers to the members, so neither keys nor subtrees are copied.
    for (const auto& kv : members) sorted.push_back(&kv);
    if (o_.sortKeys) {
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return YAMLKeyLess(a->first, b->first);
      });
    }
    bool first = true;
    for (const auto* kv : sorted) {
      const std::string& k = kv->first;
      if (first) {
        // The first key may share its line with "- ". With an indent of 2, a map in a top-level
        // list starts at column 2, right after the dash, and later keys go to column 2 of new
        // lines.
        PadTo(indent);
      } else {
        NewLine(indent);
      }
      first = false;
      size_t keyStart = out_.size();
      Scalar(Json(k), indent, true);
      // Measured on the written form, so quotes and escapes count towards the limit.
      if (out_.size() - keyStart > kMaxSimpleKey) {
        // Too long for a plain "key:": an explicit "? key" line, then ":".
        out_.insert(keyStart, "? ");
        // The insert above went around Put and left column_ two short; the new line resets it.
        NewLine(indent);
      }
      Put(":");
      const Json& child = kv->second;
      if (IsBlockCollection(child)) {
        // Only ends the line; the child pads its own first entry to its indent.
        NewLine(0);
        Node(child, indent + o_.indent, false, indent);
      } else if (o_.bareEmptyMapValues && child.is_object()) {
        // nothing after the colon
      } else {
        Put(" ");
        Scalar(child, indent + o_.indent, false);
      }
    }
  }

  void Sequence(const Json& v, int indent) {
    bool first = true;
    for (const auto& e : v) {
      if (first) {
        PadTo(indent);
      } else {
        NewLine(indent);
      }
      first = false;
      Put("- ");
      if (IsBlockCollection(e)) {
        // With an indent of 4 the cursor stands at column 2 after "- ", and the child pads two
        // more spaces before its first entry.
        Node(e, indent + o_.indent, false, indent);
      } else {
        Scalar(e, indent + o_.indent, false);
      }
    }
  }

  // `contentIndent` is where the lines of a literal block go.
  void Scalar(const Json& v, int contentIndent, bool key) {
    switch (v.type()) {
      case Json::value_t::object:
        Put("{}");
        return;
      case Json::value_t::array:
        Put("[]");
        return;
      case Json::value_t::boolean:
        Put(v.get<bool>() ? "true" : "false");
        return;
      case Json::value_t::number_integer:
        Put(std::to_string(v.get<int64_t>()));
        return;
      case Json::value_t::number_unsigned:
        Put(std::to_string(v.get<uint64_t>()));
        return;
      case Json::value_t::number_float:
        Put(YAMLFloat(v.get<double>()));
        return;
      case Json::value_t::string:
        String(v.get_ref<const std::string&>(), contentIndent, key);
        return;
      default:
        Put("null");
        return;
    }
  }

  void String(const std::string& s, int contentIndent, bool key) {
    // Bytes that are not UTF-8 cannot appear in YAML text, so they are carried as base64 under the
    // binary tag.
    if (!ValidUTF8(s)) {
      Put("!!binary " + Base64Encode(s));
      return;
    }
    switch (ChooseStyle(s, key)) {
      case Style::kPlain:
        Put(s);
        return;
      case Style::kSingle:
        Put(SingleQuote(s));
        return;
      case Style::kDouble:
        Put(DoubleQuote(s));
        return;
      case Style::kLiteral:
        Literal(s, contentIndent);
        return;
    }
  }

  // Needs a non-empty s, which holds because ChooseStyle picks this style only for text containing
  // a line feed. The body's last line break is not written here but by the next NewLine or by
  // Finish.
  void Literal(const std::string& s, int contentIndent) {
    std::string header = "|";
    // A reader takes the indentation from the first non-empty line, so text starting with a space
    // or a blank line must state it. The digit is relative to the parent, hence o_.indent and not
    // contentIndent.
    if (s[0] == ' ' || s[0] == '\n') header += std::to_string(o_.indent);
    std::string body = s;
    // The chomping indicator records how the text ends: "a\nb" gives "|-", "a\nb\n" gives "|", and
    // "a\n\n" gives "|+", which keeps the extra break.
    if (body.back() != '\n') {
      header += '-';
    } else if (body.size() == 1 || body[body.size() - 2] == '\n') {
      header += '+';
      body.pop_back();
    } else {
      body.pop_back();
    }
    Put(header);
    for (const auto& line : Split(body, "\n")) {
      out_ += '\n';
      column_ = 0;
      // Blank lines get no padding, so the output carries no trailing spaces.
      if (!line.empty()) {
        PadTo(contentIndent);
        Put(line);
      }
    }
  }

  YAMLWriteOptions o_;
  std::string out_;
  // Bytes written since the last line break. Code that appends to out_ directly must keep it in
  // step, or PadTo misplaces the next block.
  int column_ = 0;
};

}  // namespace

std::string FormatGoFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  int exp = std::stoi(sci.substr(sci.find('e') + 1));
  // Shortest output switches to the exponent form below 1e-4 and from 1e+06 up.
  if (f != 0 && (exp < -4 || exp >= 6)) return sci;
  // So 123456 and 0.0001 are written out, while 1000000 gives 1e+06 and 0.00001 gives 1e-05. Whole
  // numbers get no decimal point.
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A strict ordering, as sorting requires: equal keys give false. The first differing position
// decides, so "a2" sorts before "a10" because its digit run is shorter.
bool YAMLKeyLess(const std::string& as, const std::string& bs) {
  std::vector<int> ar = Runes(as), br = Runes(bs);
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = IsDigitRune(ar[i]);
      continue;
    }
    bool al = IsLetterRune(ar[i]), bl = IsLetterRune(br[i]);
    if (al && bl) return ar[i] < br[i];
    // Right after a digit the letter sorts first, so "1a" precedes "1-"; elsewhere it sorts last,
    // so "a-" precedes "ab".
    if (al || bl) return digits ? al : bl;
    // Compare the runs of digits here by value, of any length; leading zeros
    // count only when the run continues non-zero digits before i.
    bool zerosCount = false;
    // For "a100" and "a12" the keys part at 0 and 2, after a shared 1, so the zeros are
    // significant: two digits remain against one and "a12" sorts first. Looking back in ar alone
    // is enough, as both keys are equal before i.
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          zerosCount = true;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    while (ai < ar.size() && IsDigitRune(ar[ai])) ++ai;
    while (bi < br.size() && IsDigitRune(br[bi])) ++bi;
    // These positions hide the string parameters of the same names for the rest of the loop body.
    size_t as = i, bs = i;
    if (!zerosCount) {
      while (as < ai && ar[as] == '0') ++as;
      while (bs < bi && br[bs] == '0') ++bs;
    }
    // With leading zeros skipped, more digits means a larger number, so no run is converted to an
    // integer that could overflow.
    if (ai - as != bi - bs) return ai - as < bi - bs;
    for (size_t k = 0; as + k < ai; ++k) {
      if (ar[as + k] != br[bs + k]) return ar[as + k] < br[bs + k];
    }
    // Equal values: the run with fewer leading zeros goes first, "a1" before "a01".
    if (ai != bi) return ai < bi;
    // Reached when neither side has a digit here, as with '-' against '.'; code point order
    // decides.
    return ar[i] < br[i];
  }
  // One key is a prefix of the other, or they are equal; the shorter goes first.
  return ar.size() < br.size();
}

std::string MarshalYAML(const Json& value, const YAMLWriteOptions& options) {
  // Values carried as JSON text are written as the values they hold; a tree
  // without any is written as it is, not copied.
  if (HoldsRawJSON(value)) return Writer(options).Finish(ExpandRawJSON(value));
  return Writer(options).Finish(value);
}

}  // namespace drel::util
