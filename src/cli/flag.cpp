/*
 * Turns command-line words into typed flag values and lays out the help text for them. A Flag
 * converts text by its type and writes it through a pointer, which Bind redirects to a caller's
 * variable; Set and SetDefault both go through Store and differ in what they record. A FlagSet
 * shares its flags by pointer and finds them by name or by one-letter shorthand. Parse passes each
 * flag word to ParseLong or ParseShort, which may also consume the next word, and collects the
 * remaining words as positional arguments. Flags must be added before parsing, and the first error
 * stops it.
 */
#include "cli/flag.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "util/strings.h"

namespace drel::cli {

using util::Error;
using util::Fail;
using util::Failf;
using util::GoQuote;
using util::Result;
using util::Status;

Result<bool> ParseBool(std::string_view s) {
  // Only these spellings count; "yes", "tRUE" and an empty string are errors.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return Failf("strconv.ParseBool: parsing {}: invalid syntax", GoQuote(s));
}

// Takes an optional sign, then a base prefix, then digits: "-0x10" gives -16 and "010" gives 8.
// Digit separators are not accepted.
Result<int32_t> ParseInt32(std::string_view s) {
  auto syntax = [&] { return Failf("strconv.ParseInt: parsing {}: invalid syntax", GoQuote(s)); };
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return syntax();
  int base = 10;
  // The size test keeps a plain "0" decimal. A leading zero without a letter means octal, so "08"
  // fails at the digit 8, and a bare "0x" fails because nothing is left.
  if (t.size() > 1 && t[0] == '0') {
    char p = static_cast<char>(t[1] | 0x20);
    if (p == 'x') {
      base = 16, t.remove_prefix(2);
    } else if (p == 'b') {
      base = 2, t.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, t.remove_prefix(2);
    } else {
      base = 8, t.remove_prefix(1);
    }
    if (t.empty()) return syntax();
  }
  long long v = 0;
  bool overflow = false;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      // Setting bit 0x20 folds upper case onto lower case, so 'F' and 'f' both give 15.
      d = (c | 0x20) - 'a' + 10;
    } else {
      return syntax();
    }
    if (d >= base) return syntax();
    // After an overflow the loop goes on without adding, so that a bad digit further on is still
    // reported as a syntax error and not as a range error.
    if (!overflow) {
      v = v * base + d;
      // One more than INT32_MAX is let through, because "-2147483648" needs that magnitude;
      // without the minus sign the check after the loop rejects it.
      if (v > static_cast<long long>(INT32_MAX) + 1) overflow = true;
    }
  }
  if (neg) v = -v;
  if (overflow || v > INT32_MAX || v < INT32_MIN) {
    return Failf("strconv.ParseInt: parsing {}: value out of range", GoQuote(s));
  }
  return static_cast<int32_t>(v);
}

Flag::Flag(FlagType type, std::string name, std::string shorthand, std::string usage)
    : type_(type),
      name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)) {
  switch (type_) {
    case FlagType::kString:
      break;
    case FlagType::kBool:
      defValue_ = "false";
      // This is what lets a bare `--verbose` mean true without taking the next word.
      noOptDefVal_ = "true";
      break;
    case FlagType::kInt32:
      defValue_ = "0";
      break;
  }
}

std::string_view Flag::TypeName() const {
  switch (type_) {
    case FlagType::kString:
      return "string";
    case FlagType::kBool:
      return "bool";
    case FlagType::kInt32:
      return "int32";
  }
  return "";
}

// The current value is copied first, so a default given at definition shows up in the variable.
// The variable is not owned and must outlive the use of the flag. Its type has to match the
// flag's, since Store and ValueString choose the pointer by type_.
void Flag::Bind(std::string* target) {
  *target = *str_;
  str_ = target;
}
void Flag::Bind(bool* target) {
  *target = *bool_;
  bool_ = target;
}
void Flag::Bind(int32_t* target) {
  *target = *int_;
  int_ = target;
}

// Conversion comes before writing, so a value that does not parse leaves the old one in place.
Status Flag::Store(std::string_view value) {
  switch (type_) {
    case FlagType::kString:
      *str_ = std::string(value);
      break;
    case FlagType::kBool: {
      auto b = ParseBool(value);
      if (!b) return Fail(b.error());
      *bool_ = *b;
      break;
    }
    case FlagType::kInt32: {
      auto i = ParseInt32(value);
      if (!i) return Fail(i.error());
      *int_ = *i;
      break;
    }
  }
  return {};
}

Status Flag::Set(std::string_view value) {
  auto st = Store(value);
  // Marks that a value was given, even one equal to the default; the required and group checks
  // rely on this.
  if (st) changed_ = true;
  return st;
}

void Flag::SetDefault(std::string_view value) {
  // The default is read back from the stored value, so "0x10" is shown as "16". A value that does
  // not parse changes nothing, and changed_ stays as it was.
  if (Store(value)) defValue_ = ValueString();
}

std::string Flag::ValueString() const {
  switch (type_) {
    case FlagType::kString:
      return *str_;
    case FlagType::kBool:
      return *bool_ ? "true" : "false";
    case FlagType::kInt32:
      return std::to_string(*int_);
  }
  return "";
}

std::shared_ptr<Flag> Flag::Clone() const {
  auto f = std::make_shared<Flag>(type_, name_, shorthand_, usage_);
  f->defValue_ = defValue_;
  f->noOptDefVal_ = noOptDefVal_;
  f->changed_ = changed_;
  f->hidden_ = hidden_;
  f->annotations_ = annotations_;
  // Reads through the pointers, because the value of a bound flag lives in the caller's variable.
  // The clone holds its own copy, so setting it does not reach that variable.
  f->ownStr_ = *str_;
  f->ownBool_ = *bool_;
  f->ownInt_ = *int_;
  return f;
}

Flag& FlagSet::Add(FlagPtr flag) {
  Flag& ref = *flag;
  AddFlag(flag);
  return ref;
}

Flag& FlagSet::String(std::string name, std::string shorthand, std::string def, std::string usage) {
  auto f = std::make_shared<Flag>(FlagType::kString, std::move(name), std::move(shorthand),
                                  std::move(usage));
  f->SetDefault(def);
  return Add(std::move(f));
}

Flag& FlagSet::Bool(std::string name, std::string shorthand, std::string usage) {
  return Add(std::make_shared<Flag>(FlagType::kBool, std::move(name), std::move(shorthand),
                                    std::move(usage)));
}

Flag& FlagSet::Int32(std::string name, std::string shorthand, int32_t def, std::string usage) {
  auto f = std::make_shared<Flag>(FlagType::kInt32, std::move(name), std::move(shorthand),
                                  std::move(usage));
  f->SetDefault(std::to_string(def));
  return Add(std::move(f));
}

void FlagSet::AddFlag(const FlagPtr& flag) {
  // The first flag of a name wins, so a set that should take precedence must be added first. A
  // shorthand already in use also stays with its first owner, and the later flag is reachable by
  // its long name only.
  if (byName_.contains(flag->Name())) return;
  flags_.push_back(flag);
  byName_.emplace(flag->Name(), flag);
  if (flag->Shorthand().size() == 1) byShorthand_.try_emplace(flag->Shorthand()[0], flag);
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  for (const auto& f : other.flags_) AddFlag(f);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = byShorthand_.find(c);
  return it == byShorthand_.end() ? nullptr : it->second.get();
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const FlagPtr& f) { return !f->Hidden(); });
}

std::vector<FlagPtr> FlagSet::Sorted() const {
  // Copies pointers only, so flags_ keeps the order in which the flags were added.
  std::vector<FlagPtr> out = flags_;
  std::sort(out.begin(), out.end(),
            [](const FlagPtr& a, const FlagPtr& b) { return a->Name() < b->Name(); });
  return out;
}

namespace {

std::string DisplayName(const Flag& f) {
  if (!f.Shorthand().empty()) return "-" + f.Shorthand() + ", --" + f.Name();
  return "--" + f.Name();
}

Status SetFlag(Flag& f, std::string_view value) {
  auto st = f.Set(value);
  if (!st) {
    return Failf("invalid argument {} for {} flag: {}", GoQuote(value), GoQuote(DisplayName(f)),
                 st.error().Text());
  }
  return {};
}

// Go's %q for a single byte: a character literal in single quotes.
std::string QuoteChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '\\') return "'\\\\'";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  // GoQuote returns the escaped text in double quotes; its first and last characters are swapped
  // for single quotes.
  std::string q = util::GoQuote(std::string(1, c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace

Status FlagSet::ParseLong(const std::string& s, std::vector<std::string>& rest, size_t& pos) {
  std::string name = s.substr(2);
  // Rejects words such as `---x` and `--=x`; Parse has already dealt with a bare "--".
  if (name.empty() || name[0] == '-' || name[0] == '=') return Failf("bad flag syntax: {}", s);
  std::optional<std::string> inlineValue;
  // Splits at the first "=", so `--set=a=b` gives the value "a=b". The optional tells `--out=`, an
  // empty value, from `--out`, which has none yet.
  if (auto eq = name.find('='); eq != std::string::npos) {
    inlineValue = name.substr(eq + 1);
    name.resize(eq);
  }
  Flag* f = Lookup(name);
  if (f == nullptr) return Failf("unknown flag: --{}", name);
  std::string value;
  if (inlineValue) {
    value = *inlineValue;
  } else if (!f->NoOptDefVal().empty()) {
    // Such a flag does not take the next word: `--verbose false` sets true and leaves "false" as
    // an argument.
    value = f->NoOptDefVal();
  } else if (pos < rest.size()) {
    // The next word is taken whatever it looks like, so `--out --force` stores "--force".
    value = rest[pos++];
  } else {
    return Failf("flag needs an argument: {}", s);
  }
  return SetFlag(*f, value);
}

Status FlagSet::ParseShort(const std::string& s, std::vector<std::string>& rest, size_t& pos) {
  std::string shorthands = s.substr(1);
  // Handles one letter per turn. In `-vo=x` with a bool v, the first turn sets v and leaves "o=x",
  // the second gives o the value "x". A flag that needs a value takes the rest of the word, as in
  // `-ofile`, and clearing next then ends the loop.
  while (!shorthands.empty()) {
    char c = shorthands[0];
    Flag* f = ShorthandLookup(c);
    if (f == nullptr) return Failf("unknown shorthand flag: {} in -{}", QuoteChar(c), shorthands);
    std::string value;
    std::string next = shorthands.substr(1);
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      next.clear();
    } else if (!f->NoOptDefVal().empty()) {
      value = f->NoOptDefVal();
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      next.clear();
    } else if (pos < rest.size()) {
      value = rest[pos++];
    } else {
      return Failf("flag needs an argument: {} in -{}", QuoteChar(c), shorthands);
    }
    if (auto st = SetFlag(*f, value); !st) return st;
    shorthands = std::move(next);
  }
  return {};
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the arguments are reset; flag values and their changed marks from an earlier parse
  // remain.
  args_.clear();
  std::vector<std::string> rest = args;
  size_t pos = 0;
  while (pos < rest.size()) {
    const std::string s = rest[pos++];
    // An empty word and a lone "-" are arguments. Flags may still follow them, since the loop goes
    // on.
    if (s.size() < 2 || s[0] != '-') {
      args_.push_back(s);
      continue;
    }
    Status st;
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Everything behind "--" is kept as it is, even words that begin with a dash.
        args_.insert(args_.end(), rest.begin() + static_cast<long>(pos), rest.end());
        break;
      }
      st = ParseLong(s, rest, pos);
    } else {
      st = ParseShort(s, rest, pos);
    }
    if (!st) return st;
  }
  return {};
}

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string left, usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const auto& f : Sorted()) {
    if (f->Hidden()) continue;
    Line line;
    line.left = f->Shorthand().empty() ? "      --" + f->Name()
                                       : "  -" + f->Shorthand() + ", --" + f->Name();
    // A `name` in backquotes inside the usage names the value.
    std::string usage = f->Usage();
    std::string varname(f->Type() == FlagType::kBool ? "" : f->TypeName());
    // The usage "write to `file`" yields the value name "file" and the text "write to file". A
    // single unpaired backquote is left in place.
    if (auto a = usage.find('`'); a != std::string::npos) {
      if (auto b = usage.find('`', a + 1); b != std::string::npos) {
        varname = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + varname + usage.substr(b + 1);
      }
    }
    if (!varname.empty()) line.left += " " + varname;
    if (f->Type() == FlagType::kBool && f->NoOptDefVal() != "true") {
      line.left += "[=" + f->NoOptDefVal() + "]";
    }
    maxlen = std::max(maxlen, line.left.size());
    line.usage = usage;
    // Compared as text, so a string flag whose default is "0" or "false" shows no default either.
    bool zero = f->DefValue().empty() || f->DefValue() == "false" || f->DefValue() == "0";
    if (!zero) {
      line.usage += f->Type() == FlagType::kString ? " (default " + GoQuote(f->DefValue()) + ")"
                                                   : " (default " + f->DefValue() + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& l : lines) {
    // Continuation lines of a multi-line usage start in the usage column.
    std::string usage;
    for (char c : l.usage) {
      usage += c;
      // Three spaces separate the columns, so the usage text starts at maxlen + 3, and so must its
      // continuation lines.
      if (c == '\n') usage += std::string(maxlen + 3, ' ');
    }
    // maxlen covers every line kept, so the unsigned subtraction cannot wrap around.
    std::string text = l.left + std::string(maxlen - l.left.size() + 3, ' ') + usage;
    out += util::TrimRightSpace(text);
    out += '\n';
  }
  return out;
}

}  // namespace drel::cli
