/*
 * Turns label and field selectors into lists of requirements and tests JSON objects against them.
 * The text parser and the JSON parser for label selectors both reduce to the same few operator
 * strings, so one evaluator serves both. Requirements are combined with AND: the first one that
 * fails settles the answer, and an empty list matches everything unless the selector is flagged to
 * match nothing. Field selectors are checked against the fields of the resource type while
 * parsing, so matching only has to walk a path and compare text. Parse errors come back as failed
 * results, and matching leaves the selector unchanged.
 */
#include "selector.h"

#include <algorithm>

#include "util/strings.h"

namespace drel::emulator {
namespace {

std::string Trim(std::string_view s) { return util::TrimSpace(s); }

// Splits on commas that are not inside parentheses.
std::vector<std::string> SplitTopLevel(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  // Only a comma at depth 0 splits: "e in (f,g),h" gives "e in (f,g)" and "h". A stray ")" takes
  // the depth to -1, after which commas no longer split, and the leftover bracket makes the parser
  // refuse the part.
  int depth = 0;
  for (char c : text) {
    if (c == '(') depth++;
    if (c == ')') depth--;
    if (c == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last piece is added even when empty, so "a," yields "a" and "", and the parser can report
  // the dangling comma.
  parts.push_back(cur);
  return parts;
}

bool ValidKey(const std::string& k) {
  if (k.empty() || k.size() > 316) return false;
  for (char c : k) {
    // The cast matters because isalnum is undefined for negative char values, which bytes outside
    // ASCII can be.
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '/')) {
      return false;
    }
  }
  return true;
}

// An empty value passes, so "a=" selects objects whose label a is present and empty. Unlike a key,
// a value may not contain a slash.
bool ValidValue(const std::string& v) {
  for (char c : v) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  }
  return v.size() <= 63;
}

}  // namespace

Result<LabelSelector> LabelSelector::Parse(const std::string& text) {
  LabelSelector sel;
  // Blank text is no error: it gives a selector without requirements, which matches every object.
  if (Trim(text).empty()) return sel;
  for (const auto& raw : SplitTopLevel(text)) {
    std::string part = Trim(raw);
    Requirement r;
    auto bad = [&](const std::string& why) {
      return Fail(errors::BadRequest("unable to parse requirement: " + why));
    };
    if (part.empty()) return bad("found '', expected: !, identifier, or 'end of string'");
    size_t pos;
    // The leading "!" is tested before the other operators. "!a=b" therefore becomes the key
    // "a=b", which the key check below refuses because of the "=".
    if (part[0] == '!') {
      r.key = Trim(part.substr(1));
      r.op = "!";
    } else if ((pos = part.find("!=")) != std::string::npos) {
      r.key = Trim(part.substr(0, pos));
      r.op = "!=";
      r.values = {Trim(part.substr(pos + 2))};
    } else if ((pos = part.find("==")) != std::string::npos) {
      r.key = Trim(part.substr(0, pos));
      // Both spellings of equality are stored as "=", so matching has a single case for them.
      r.op = "=";
      r.values = {Trim(part.substr(pos + 2))};
    } else if ((pos = part.find('=')) != std::string::npos) {
      r.key = Trim(part.substr(0, pos));
      r.op = "=";
      r.values = {Trim(part.substr(pos + 1))};
    } else {
      auto words = util::Fields(part);
      // The operator may touch its parenthesis: "e in (f)" has "in" as its second word, while "e
      // in(f)" has "in(f)".
      if (words.size() >= 2 && (words[1] == "in" || words[1] == "notin" ||
                                words[1].starts_with("in(") || words[1].starts_with("notin("))) {
        r.key = words[0];
        size_t open = part.find('('), close = part.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
          return bad("found '" + part + "', expected: '('");
        }
        // The part was trimmed, so it begins with the key, and the operator is whatever stands
        // between the key and the first parenthesis. For "e in x (f)" that is "in x", which is
        // refused.
        std::string opWord = Trim(part.substr(r.key.size(), open - r.key.size()));
        if (opWord != "in" && opWord != "notin")
          return bad("found '" + opWord + "', expected: in, notin");
        r.op = opWord;
        // The values lie between the first "(" and the last ")", each trimmed, so "(f, g)" gives
        // "f" and "g".
        for (const auto& v : util::Split(part.substr(open + 1, close - open - 1), ",")) {
          r.values.push_back(Trim(v));
        }
        if (r.op == "in" && r.values.size() == 1 && r.values[0].empty()) {
          return bad("for 'in', 'notin' operators, values set can't be empty");
        }
      } else if (words.size() == 1) {
        r.key = words[0];
        r.op = "exists";
      } else {
        return bad("found '" + (words.size() > 1 ? words[1] : part) +
                   "', expected: in, notin, =, ==, !=, gt, lt");
      }
    }
    // Checked once here, after the branches, so that every operator form goes through the same key
    // and value rules.
    if (!ValidKey(r.key)) return bad("invalid label key \"" + r.key + "\"");
    for (const auto& v : r.values) {
      if (!ValidValue(v)) return bad("invalid label value: \"" + v + "\"");
    }
    sel.reqs_.push_back(std::move(r));
  }
  return sel;
}

namespace {

// Go's decoder error for a selector member of the wrong JSON type.
APIError SelectorTypeError(const std::string& field, const Json& got, const std::string& want) {
  std::string type = got.is_object()    ? "object"
                     : got.is_array()   ? "array"
                     : got.is_string()  ? "string"
                     : got.is_boolean() ? "bool"
                                        : "number";
  return errors::BadRequest("json: cannot unmarshal " + type +
                            " into Go struct field LabelSelector." + field + " of type " + want);
}

// A member that must be a string when present; null reads as "".
Result<std::string> SelectorString(const Json& object, const char* key, const std::string& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(SelectorTypeError(field, *it, "string"));
  return it->get<std::string>();
}

}  // namespace

Result<LabelSelector> LabelSelector::FromJson(const Json& selector) {
  LabelSelector sel;
  // Null or any other non-object sets the flag, whereas {} falls through and ends with no
  // requirements, matching everything. Empty() looks only at the requirement list and so is true
  // in both cases.
  if (!selector.is_object()) {
    sel.matchNothing_ = true;
    return sel;
  }
  // Kept in a named local because items() below only refers to the object it iterates over. An
  // absent member becomes an empty object, and an explicit null is treated the same way.
  const Json matchLabels = selector.value("matchLabels", Json::object());
  if (!matchLabels.is_null() && !matchLabels.is_object()) {
    return Fail(SelectorTypeError("matchLabels", matchLabels, "map[string]string"));
  }
  if (matchLabels.is_object()) {
    for (const auto& [k, v] : matchLabels.items()) {
      if (!v.is_string()) return Fail(SelectorTypeError("matchLabels", v, "string"));
      // {"app": "web"} becomes the same requirement as the text "app=web".
      sel.reqs_.push_back({k, "=", {v.get<std::string>()}});
    }
  }
  const Json expressions = selector.value("matchExpressions", Json::array());
  if (!expressions.is_null() && !expressions.is_array()) {
    return Fail(
        SelectorTypeError("matchExpressions", expressions, "[]v1.LabelSelectorRequirement"));
  }
  for (const auto& e : expressions.is_array() ? expressions : Json::array()) {
    if (!e.is_object()) {
      return Fail(SelectorTypeError("matchExpressions", e, "v1.LabelSelectorRequirement"));
    }
    // A missing operator reads as an empty string, matches none of the names below and ends in the
    // error for an invalid operator.
    auto op = SelectorString(e, "operator", "matchExpressions.operator");
    if (!op) return Fail(op.error());
    auto key = SelectorString(e, "key", "matchExpressions.key");
    if (!key) return Fail(key.error());
    Requirement r{*key, "", {}};
    const Json values = e.value("values", Json::array());
    if (!values.is_null() && !values.is_array()) {
      return Fail(SelectorTypeError("matchExpressions.values", values, "[]string"));
    }
    for (const auto& v : values.is_array() ? values : Json::array()) {
      if (!v.is_string()) return Fail(SelectorTypeError("matchExpressions.values", v, "string"));
      r.values.push_back(v.get<std::string>());
    }
    // Translates the API's operator names, compared case-sensitively, into the strings the text
    // parser stores.
    if (*op == "In")
      r.op = "in";
    else if (*op == "NotIn")
      r.op = "notin";
    else if (*op == "Exists")
      r.op = "exists";
    else if (*op == "DoesNotExist")
      r.op = "!";
    else
      return Fail(errors::BadRequest("\"" + *op + "\" is not a valid label selector operator"));
    sel.reqs_.push_back(std::move(r));
  }
  return sel;
}

bool LabelSelector::Matches(const Json& labels) const {
  if (matchNothing_) return false;
  for (const auto& r : reqs_) {
    // When labels is not an object, every key counts as absent, so "!=", "notin" and "!" hold and
    // the other operators fail.
    bool has = labels.is_object() && labels.contains(r.key);
    // A label whose value is not a string still counts as present but is compared as "".
    std::string v = has && labels[r.key].is_string() ? labels[r.key].get<std::string>() : "";
    auto in = [&] {
      for (const auto& x : r.values) {
        if (x == v) return true;
      }
      return false;
    };
    bool ok;
    // Indexing values[0] relies on both parsers storing exactly one value for "=" and "!=". The
    // negative operators also accept an absent label: "a!=b" holds for {"a": "c"} and for {}. The
    // final branch handles "!".
    if (r.op == "=")
      ok = has && v == r.values[0];
    else if (r.op == "!=")
      ok = !has || v != r.values[0];
    else if (r.op == "in")
      ok = has && in();
    else if (r.op == "notin")
      ok = !has || !in();
    else if (r.op == "exists")
      ok = has;
    else
      ok = !has;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> FieldLabels(const ResourceType& t) {
  // Returns early because a namespace is not itself inside a namespace, so metadata.namespace is
  // left out.
  if (t.builtin && t.kind == "Namespace") return {"metadata.name", "status.phase"};
  std::vector<std::string> labels{"metadata.name", "metadata.namespace"};
  if (t.builtin && t.kind == "Secret") labels.push_back("type");
  labels.insert(labels.end(), t.selectableFields.begin(), t.selectableFields.end());
  return labels;
}

Result<FieldSelector> FieldSelector::Parse(const std::string& text, const ResourceType& t) {
  const auto labels = FieldLabels(t);
  FieldSelector sel;
  if (Trim(text).empty()) return sel;
  // A plain split is enough here, since field selectors have no parenthesised value lists.
  for (const auto& raw : util::Split(text, ",")) {
    std::string part = Trim(raw);
    Requirement r;
    size_t pos;
    if ((pos = part.find("!=")) != std::string::npos) {
      r = {Trim(part.substr(0, pos)), false, Trim(part.substr(pos + 2))};
    } else if ((pos = part.find("==")) != std::string::npos) {
      r = {Trim(part.substr(0, pos)), true, Trim(part.substr(pos + 2))};
    } else if ((pos = part.find('=')) != std::string::npos) {
      r = {Trim(part.substr(0, pos)), true, Trim(part.substr(pos + 1))};
    } else {
      return Fail(
          errors::BadRequest("invalid selector: '" + text + "'; can't understand '" + part + "'"));
    }
    // The allowed fields depend on the type: "status.phase=Active" is accepted for the built-in
    // Namespace, and "type=Opaque" for the built-in Secret.
    if (std::find(labels.begin(), labels.end(), r.field) == labels.end()) {
      return Fail(errors::BadRequest("field label not supported: " + r.field));
    }
    sel.reqs_.push_back(std::move(r));
  }
  return sel;
}

namespace {

// The value of a field label: the text of the value at its dotted path ("" when absent).
std::string FieldValue(const Json& object, const std::string& field) {
  // Walks down by pointer, so no level is copied. For "status.phase" it steps into status, then
  // phase, and gives up with "" as soon as a level is missing or is not an object.
  const Json* v = &object;
  for (const auto& key : util::Split(field, ".")) {
    if (!v->is_object() || !v->contains(key)) return "";
    v = &(*v)[key];
  }
  if (v->is_string()) return v->get<std::string>();
  // Booleans and numbers are compared by their JSON text, so a field holding 3 equals the selector
  // value "3".
  if (v->is_boolean() || v->is_number()) return v->dump();
  return "";
}

}  // namespace

bool FieldSelector::Matches(const Json& object) const {
  for (const auto& r : reqs_) {
    // The requirement fails when the outcome of the comparison differs from the wanted one. With
    // "type!=b" and the value "a", the comparison is false and equal is false, so it holds. An
    // absent field reads as "" and satisfies "type!=b" as well.
    if ((FieldValue(object, r.field) == r.value) != r.equal) return false;
  }
  return true;
}

}  // namespace drel::emulator
