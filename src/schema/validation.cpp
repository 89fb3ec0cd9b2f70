/*
 * Checks a decoded JSON value against a structural schema and reports mismatches as field errors
 * worded in the style of Go and Kubernetes. SchemaValidator holds the schema already read by
 * NewStructural, and a Validate call starts a fresh Walker at the root with an empty path. The
 * walker goes down schema and value together, extends the path as it enters members and items, and
 * appends to a single error list. Trial runs for anyOf, oneOf and not use separate walkers whose
 * lists are thrown away. FieldError::Error and AggregateText turn the collected errors into text.
 */
#include "schema/validation.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_set>

#include "util/base64.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/yaml_write.h"

namespace drel::schema {

namespace {

// Go's %#v of a decoded JSON value.
std::string GoSyntax(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return util::GoQuote(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return util::FormatGoFloat(v.get<double>());
    case Json::value_t::array: {
      std::vector<std::string> parts;
      for (const auto& e : v) parts.push_back(GoSyntax(e));
      return "[]interface {}{" + util::Join(parts, ", ") + "}";
    }
    case Json::value_t::object: {
      std::vector<std::string> parts;
      // Sorted keys make the text independent of member order: {"b":1,"a":[true]} gives
      // map[string]interface {}{"a":[]interface {}{true}, "b":1}.
      for (const auto* kv : util::SortedMembers(v))
        parts.push_back(util::GoQuote(kv->first) + ":" + GoSyntax(kv->second));
      return "map[string]interface {}{" + util::Join(parts, ", ") + "}";
    }
    default:
      return "interface {}(nil)";
  }
}

// Go's %v of a number or boolean.
std::string PlainText(const Json& v) {
  if (v.is_number_float()) return util::FormatGoFloat(v.get<double>());
  return GoSyntax(v);
}

std::string TypeText(FieldErrorType t) {
  switch (t) {
    case FieldErrorType::kRequired:
      return "Required value";
    case FieldErrorType::kNotSupported:
      return "Unsupported value";
    case FieldErrorType::kTooLong:
      return "Too long";
    case FieldErrorType::kTooMany:
      return "Too many";
    default:
      return "Invalid value";
  }
}

// The name follows how the number is stored, so 3.0 held as a float is a "number" here; CheckType
// decides whether it may still pass as an integer.
std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::array:
      return "array";
    default:
      return "object";
  }
}

// The root has an empty path, so its members must be named without a leading dot: "spec", then
// "spec.replicas".
std::string Child(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// The subject of a validation message: "spec.x in body", or "body" for the root.
std::string Subject(const std::string& path) { return path.empty() ? "body" : path + " in body"; }

// DecodeRune moves i past one character, which is why the loop header advances only n. A two-byte
// "é" therefore counts as 1.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) util::DecodeRune(s, i);
  return n;
}

bool MatchesFull(std::string_view s, const std::string& pattern) {
  // Format patterns are few and fixed; compile each once per process.
  static std::map<std::string, std::unique_ptr<re2::RE2>> cache;
  // Indexing inserts a null pointer for a pattern not met before, so null here means "not compiled
  // yet".
  auto& re = cache[pattern];
  if (!re) re = std::make_unique<re2::RE2>(pattern);
  return re2::RE2::FullMatch(s, *re);
}

bool ValidDate(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into days.
  if (m < 1 || m > 12 || d < 1) return false;
  // For 2024-02-29 the limit is 28 + 1 = 29 and the day passes; 1900 divides by 100 but not by
  // 400, so its February ends at 28.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Looks at the first ten characters alone, so that date-time can hand over its whole string. The
// pattern runs first because sscanf by itself would also take signs, blanks and shorter numbers.
bool CheckDate(const std::string& s) {
  int y, m, d;
  if (!MatchesFull(s.substr(0, 10), R"(\d{4}-\d{2}-\d{2})")) return false;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
  return ValidDate(y, m, d);
}

bool CheckFormat(const std::string& format, const std::string& s) {
  // The length test refuses trailing text such as "2024-01-01x", which CheckDate does not look at.
  if (format == "date") return s.size() == 10 && CheckDate(s);
  if (format == "date-time" || format == "datetime") {
    // The pattern settles the layout and the clock ranges, with second 60 allowed for leap
    // seconds. It would let 2023-02-30 through, so the calendar check still has to follow.
    if (!MatchesFull(
            s,
            R"(\d{4}-\d{2}-\d{2}[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d))")) {
      return false;
    }
    return CheckDate(s);
  }
  if (format == "uuid") {
    return MatchesFull(s,
                       R"((?i)[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12})");
  }
  if (format == "uuid3" || format == "uuid4" || format == "uuid5") {
    // The last character of the format name is the version digit, so "uuid4" requires the third
    // group to start with 4. The fourth group must start with 8, 9, a or b, except for uuid3,
    // which takes any hex digit there.
    std::string v(1, format.back());
    std::string variant = format == "uuid3" ? "[0-9a-f]" : "[89ab]";
    std::string re = "(?i)[0-9a-f]{8}-?[0-9a-f]{4}-?" + v + "[0-9a-f]{3}-?" + variant +
                     "[0-9a-f]{3}-?[0-9a-f]{12}";
    return MatchesFull(s, re);
  }
  if (format == "email") return MatchesFull(s, R"([^@\s<>]+@[^@\s<>]+)");
  if (format == "hostname") {
    // This bounds the whole name; the pattern bounds each label to 1 + 61 + 1 = 63 characters and
    // keeps hyphens off both its ends.
    if (s.empty() || s.size() > 253) return false;
    return MatchesFull(
        s,
        R"([a-zA-Z0-9]([-a-zA-Z0-9]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([-a-zA-Z0-9]{0,61}[a-zA-Z0-9])?)*)");
  }
  if (format == "ipv4") {
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
  }
  if (format == "ipv6") {
    in6_addr a;
    return inet_pton(AF_INET6, s.c_str(), &a) == 1;
  }
  if (format == "cidr") {
    auto slash = s.find('/');
    if (slash == std::string::npos) return false;
    std::string ip = s.substr(0, slash), bits = s.substr(slash + 1);
    // At most three digits reach std::stoi, so it cannot throw. Leading zeros are refused: "/0"
    // and "/8" pass, "/08" does not.
    if (bits.empty() || bits.size() > 3 || !MatchesFull(bits, R"(0|[1-9]\d*)")) return false;
    int n = std::stoi(bits);
    in_addr a4;
    in6_addr a6;
    if (inet_pton(AF_INET, ip.c_str(), &a4) == 1) return n <= 32;
    if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1) return n <= 128;
    return false;
  }
  if (format == "mac") {
    return MatchesFull(
        s, R"(([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}|([0-9A-Fa-f]{4}\.){2}[0-9A-Fa-f]{4})");
  }
  // Only whether decoding succeeded matters; the decoded bytes are dropped.
  if (format == "byte") return static_cast<bool>(util::Base64Decode(s));
  return true;
}

// Holds the error list of one walk. Errors stand in the order the checks ran, so moving a check
// also moves its message in the aggregated text.
class Walker {
 public:
  std::vector<FieldError> errors;

  void Validate(const Structural& s, const Json& v, const std::string& path) {
    // Keywords below apply by the value's own kind, also after a type error.
    CheckType(s, v, path);
    // Null ends the walk at this point: composition and the keywords for other kinds are not
    // applied to it. A nullable schema accepts it even when its enum does not list null.
    if (v.is_null()) {
      if (!s.nullable) CheckEnum(s, v, path);
      return;
    }
    Composition(s, v, path);
    if (v.is_string()) String(s, v.get_ref<const std::string&>(), v, path);
    if (v.is_number()) Number(s, v, path);
    if (v.is_array()) Array(s, v, path);
    CheckEnum(s, v, path);
    if (v.is_object()) Object(s, v, path);
  }

 private:
  // Errors added here keep their bad value. A missing required member has none, so Object builds
  // that error itself with omitValue set.
  void Add(const std::string& field, FieldErrorType type, Json bad, std::string detail) {
    errors.push_back(FieldError{field, type, std::move(bad), false, std::move(detail)});
  }

  void CheckType(const Structural& s, const Json& v, const std::string& path) {
    std::vector<std::string> types;
    if (!s.type.empty()) {
      // An explicit type takes precedence over int-or-string. With neither, the list stays empty
      // and a value of any kind passes, null included.
      types.push_back(s.type);
    } else if (s.xIntOrString) {
      types = {"integer", "string"};
    }
    if (types.empty()) return;
    std::string got = TypeName(v);
    if (v.is_null()) {
      if (s.nullable) return;
    } else {
      for (const auto& t : types) {
        if (t == got) return;
        if (t == "number" && got == "integer") return;
        // A float with no fraction counts as an integer: 3.0 passes, 3.5 does not. Infinity equals
        // its own truncation, hence the separate finite test.
        if (t == "integer" && got == "number") {
          double d = v.get<double>();
          if (std::isfinite(d) && d == std::trunc(d)) return;
        }
      }
    }
    // The bad value is the name of the kind found, not the value. A string at spec.replicas prints
    // as: spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer:
    // "string".
    Add(path, FieldErrorType::kTypeInvalid, Json(got),
        fmt::format("{} must be of type {}: {}", Subject(path), util::Join(types, ","),
                    util::GoQuote(got)));
  }

  void CheckEnum(const Structural& s, const Json& v, const std::string& path) {
    // An absent enum allows everything, whereas one that is present but empty refuses every value
    // and leaves the detail blank.
    if (!s.enumValues) return;
    for (const auto& e : *s.enumValues) {
      // JSON equality compares numbers by value across integer and float storage, so 1 matches a
      // listed 1.0.
      if (e == v) return;
    }
    std::vector<std::string> quoted;
    for (const auto& e : *s.enumValues) {
      quoted.push_back(util::GoQuote(e.is_string() ? e.get<std::string>() : util::MarshalJSON(e)));
    }
    Add(path, FieldErrorType::kNotSupported, v,
        quoted.empty() ? "" : "supported values: " + util::Join(quoted, ", "));
  }

  void Composition(const Structural& s, const Json& v, const std::string& path) {
    // allOf branches run in this same walker, so their detailed errors reach the caller. The other
    // forms below add one summary error each and hide why a branch failed.
    for (const auto& sub : s.allOf) Validate(sub, v, path);
    if (!s.anyOf.empty()) {
      bool any = std::any_of(s.anyOf.begin(), s.anyOf.end(),
                             [&](const Structural& sub) { return Passes(sub, v, path); });
      if (!any) {
        Add(path, FieldErrorType::kInvalid, Json(""),
            fmt::format("{} must validate at least one schema (anyOf)", util::GoQuote(path)));
      }
    }
    if (!s.oneOf.empty()) {
      // Every branch is counted, because a second match is as much a failure as none at all.
      size_t n = std::count_if(s.oneOf.begin(), s.oneOf.end(),
                               [&](const Structural& sub) { return Passes(sub, v, path); });
      if (n != 1) {
        Add(path, FieldErrorType::kInvalid, Json(""),
            fmt::format("{} must validate one and only one schema (oneOf)", util::GoQuote(path)));
      }
    }
    if (s.notSchema && Passes(*s.notSchema, v, path)) {
      Add(path, FieldErrorType::kInvalid, Json(""),
          fmt::format("{} must not validate the schema (not)", util::GoQuote(path)));
    }
  }

  // Runs a trial in its own walker so that failed branches leave no trace in the caller's list.
  static bool Passes(const Structural& s, const Json& v, const std::string& path) {
    Walker w;
    w.Validate(s, v, path);
    return w.errors.empty();
  }

  // Takes the text both as a string for the checks and as the JSON value that the errors carry.
  // The checks are independent, so one string can yield several errors.
  void String(const Structural& s, const std::string& str, const Json& v, const std::string& path) {
    size_t n = RuneCount(str);
    if (s.maxLength && static_cast<int64_t>(n) > *s.maxLength) {
      Add(path, FieldErrorType::kTooLong, v,
          fmt::format("may not be longer than {}", *s.maxLength));
    }
    if (s.minLength && static_cast<int64_t>(n) < *s.minLength) {
      Add(path, FieldErrorType::kInvalid, v,
          fmt::format("{} should be at least {} chars long", Subject(path), *s.minLength));
    }
    // A partial match is enough, so a pattern must carry its own ^ and $ to cover the whole
    // string. The message reads s.pattern, which must be set whenever patternRE is.
    if (s.patternRE && !re2::RE2::PartialMatch(str, *s.patternRE)) {
      Add(path, FieldErrorType::kInvalid, v,
          fmt::format("{} should match '{}'", Subject(path), *s.pattern));
    }
    if (!s.format.empty() && !CheckFormat(s.format, str)) {
      Add(path, FieldErrorType::kTypeInvalid, v,
          fmt::format("{} must be of type {}: {}", Subject(path), s.format, util::GoQuote(str)));
    }
  }

  void Number(const Structural& s, const Json& v, const std::string& path) {
    double d = v.get<double>();
    if (s.multipleOf) {
      double f = *s.multipleOf;
      // A factor of zero or less is reported as an error on this field before any division takes
      // place.
      if (f <= 0) {
        Add(path, FieldErrorType::kInvalid, v,
            fmt::format("factor MultipleOf declared for {} must be positive: {}", path,
                        util::FormatGoFloat(f)));
      } else {
        // The quotient must be whole: 7 against a factor of 2 gives 3.5 and fails. An overflow to
        // infinity would pass the truncation test, so it is refused separately.
        double q = d / f;
        if (!std::isfinite(q) || q != std::trunc(q)) {
          Add(path, FieldErrorType::kInvalid, v,
              fmt::format("{} should be a multiple of {}", Subject(path), util::FormatGoFloat(f)));
        }
      }
    }
    if (s.maximum) {
      // With a maximum of 10, the value 10 fails only under exclusiveMaximum, and the message then
      // leaves out "or equal to". The minimum below mirrors this.
      bool bad = s.exclusiveMaximum ? d >= *s.maximum : d > *s.maximum;
      if (bad) {
        Add(path, FieldErrorType::kInvalid, v,
            fmt::format("{} should be less than {}{}", Subject(path),
                        s.exclusiveMaximum ? "" : "or equal to ", util::FormatGoFloat(*s.maximum)));
      }
    }
    if (s.minimum) {
      bool bad = s.exclusiveMinimum ? d <= *s.minimum : d < *s.minimum;
      if (bad) {
        Add(path, FieldErrorType::kInvalid, v,
            fmt::format("{} should be greater than {}{}", Subject(path),
                        s.exclusiveMinimum ? "" : "or equal to ", util::FormatGoFloat(*s.minimum)));
      }
    }
  }

  void Array(const Structural& s, const Json& v, const std::string& path) {
    auto n = static_cast<int64_t>(v.size());
    if (s.maxItems && n > *s.maxItems) {
      // The count stands in for the array as the bad value: five items against a limit of three
      // print "Too many: 5: must have at most 3 items".
      Add(path, FieldErrorType::kTooMany, Json(n),
          fmt::format("must have at most {} items", *s.maxItems));
    }
    if (s.minItems && n < *s.minItems) {
      Add(path, FieldErrorType::kInvalid, Json(n),
          fmt::format("{} should have at least {} items", Subject(path), *s.minItems));
    }
    if (s.uniqueItems) {
      // Items compare as values: members in any order, 1 and 1.0 alike. The
      // canonical text (sorted keys, shortest numbers) of each is kept once.
      std::unordered_set<std::string> seen;
      seen.reserve(v.size());
      // The search stops at the first repeat, so an array gets at most one duplicate error.
      bool dup = false;
      for (size_t i = 0; i < v.size() && !dup; ++i) {
        dup = !seen.insert(util::MarshalJSON(v[i], {.escapeHTML = false, .sortKeys = true})).second;
      }
      if (dup) {
        Add(path, FieldErrorType::kInvalid, Json(""),
            fmt::format("{} shouldn't contain duplicates", Subject(path)));
      }
    }
    if (s.items) {
      for (size_t i = 0; i < v.size(); ++i)
        Validate(*s.items, v[i], fmt::format("{}[{}]", path, i));
    }
  }

  void Object(const Structural& s, const Json& v, const std::string& path) {
    auto n = static_cast<int64_t>(v.size());
    if (s.maxProperties && n > *s.maxProperties) {
      Add(path, FieldErrorType::kTooMany, Json(n),
          fmt::format("must have at most {} items", *s.maxProperties));
    }
    if (s.minProperties && n < *s.minProperties) {
      Add(path, FieldErrorType::kInvalid, Json(n),
          fmt::format("{} should have at least {} properties", Subject(path), *s.minProperties));
    }
    // These are pointers into v, which must stay unchanged while they are in use. Their key order
    // fixes the order of the errors below and is what the binary search in member relies on.
    auto members = util::SortedMembers(v);
    if (s.additionalPropertiesAllowed == false) {
      for (const auto* kv : members) {
        if (!s.properties.contains(kv->first)) {
          Add(path, FieldErrorType::kInvalid, Json(kv->first),
              fmt::format("{}.{} in body is a forbidden property", path, kv->first));
        }
      }
    }
    // The value's member of that name, found in the sorted members.
    auto member = [&members](const std::string& name) -> const Json* {
      auto it =
          std::lower_bound(members.begin(), members.end(), name,
                           [](const auto* kv, const std::string& k) { return kv->first < k; });
      return it != members.end() && (*it)->first == name ? &(*it)->second : nullptr;
    };
    // Presence alone satisfies required; a member holding null counts as present and is judged by
    // its own schema. The error names the missing child, as in "spec.name: Required value".
    for (const auto& r : s.required) {
      if (!member(r)) {
        errors.push_back(FieldError{Child(path, r), FieldErrorType::kRequired, Json(), true, ""});
      }
    }
    // Absent members are skipped, so an optional property causes no error and a required one is
    // reported once, above.
    for (const auto& [name, prop] : s.properties) {
      if (const Json* m = member(name)) Validate(prop, *m, Child(path, name));
    }
    if (s.additionalProperties) {
      for (const auto* kv : members) {
        // A member named in properties was already checked against its own schema and is not held
        // to this one as well.
        if (!s.properties.contains(kv->first))
          Validate(*s.additionalProperties, kv->second, Child(path, kv->first));
      }
    }
  }
};

}  // namespace

std::string FieldError::Error() const {
  std::string body = TypeText(type);
  // A value that is too long is kept in the error but left out of the text, so its message goes
  // straight from type to detail.
  bool showValue =
      !omitValue && type != FieldErrorType::kRequired && type != FieldErrorType::kTooLong;
  if (showValue) {
    if (badValue.is_null()) {
      body += ": \"null\"";
    } else {
      body += ": " + (badValue.is_string() ? util::GoQuote(badValue.get_ref<const std::string&>())
                                           : PlainText(badValue));
    }
  }
  if (!detail.empty()) body += ": " + detail;
  return field.empty() ? body : field + ": " + body;
}

std::string AggregateText(const std::vector<FieldError>& errors) {
  std::vector<std::string> seen;
  for (const auto& e : errors) {
    std::string text = e.Error();
    // Duplicates are judged by printed text, so kInvalid and kTypeInvalid errors merge when field,
    // value and detail read the same. The linear search keeps the order of first appearance.
    if (std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(text);
  }
  if (seen.empty()) return "";
  if (seen.size() == 1) return seen[0];
  return "[" + util::Join(seen, ", ") + "]";
}

util::Result<SchemaValidator> SchemaValidator::New(const Json& openAPIV3Schema) {
  auto root = NewStructural(openAPIV3Schema);
  if (!root) return util::Fail(root.error());
  return SchemaValidator(std::move(*root));
}

std::vector<FieldError> SchemaValidator::Validate(const Json& value) const {
  Walker w;
  w.Validate(root_, value, "");
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(w.errors);
}

}  // namespace drel::schema
