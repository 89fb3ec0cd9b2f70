/*
 * Walks a JSON value side by side with its schema to drop unknown fields, fill in defaults or
 * collect violations. The three passes share one way of descending: declared properties first,
 * additionalProperties for other keys, and items for arrays. Pruning and defaulting change the
 * value in place, while validation only appends to the causes. Paths grow on the way down, as in
 * spec.ports[0].name, and an empty path marks the root object, whose metadata and type fields get
 * special treatment.
 */
#include "schema.h"

#include <algorithm>
#include <climits>
#include <regex>

#include "util/json.h"

namespace drel::emulator {
namespace {

// A key that is missing or not a boolean reads as false, so an odd schema does not make get<bool>
// throw.
bool Flag(const Json& schema, const char* key) {
  return schema.is_object() && schema.contains(key) && schema[key].is_boolean() &&
         schema[key].get<bool>();
}

// At the root the path is empty and gets no leading dot: spec, then spec.replicas.
std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string TypeName(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Integers must be tested before is_number, which is true for them as well.
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

bool TypeMatches(const std::string& want, const Json& v) {
  if (want == "object") return v.is_object();
  if (want == "array") return v.is_array();
  if (want == "string") return v.is_string();
  if (want == "boolean") return v.is_boolean();
  if (want == "integer") {
    if (v.is_number_integer() || v.is_number_unsigned()) return true;
    if (v.is_number_float()) {
      double d = v.get<double>();
      return d == static_cast<double>(static_cast<long long>(d));
    }
    return false;
  }
  if (want == "number") return v.is_number();
  // A type name not listed above matches any value.
  return true;
}

// RFC 3339 date-time, as the OpenAPI "date-time" format takes it.
bool IsDateTime(const std::string& s) {
  // Static, because building a regex is costly. regex_match needs the whole string to fit, so a
  // time without a zone is refused.
  static const std::regex kDateTime(
      R"(\d{4}-\d\d-\d\d[Tt ]\d\d:\d\d:\d\d(\.\d+)?([Zz]|[+-]\d\d:\d\d))");
  return std::regex_match(s, kDateTime);
}

// A value of the right type that its format still refuses.
bool FormatMatches(const std::string& format, const Json& v) {
  if (format == "date-time" && v.is_string()) return IsDateTime(v.get<std::string>());
  if (format == "int32" && (v.is_number_integer() || v.is_number_unsigned())) {
    // Unsigned values are compared as such: 18446744073709551615 read as int64_t would turn into
    // -1 and pass the range check.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= INT32_MAX;
    int64_t n = v.get<int64_t>();
    return n >= INT32_MIN && n <= INT32_MAX;
  }
  // Other formats are not checked, and neither is a value whose type the format does not apply to.
  return true;
}

}  // namespace

// Removes the fields the schema does not know and appends the path of each to unknown. An
// int-or-string value is left alone, as is any part of the value without a schema object.
void PruneUnknown(const Json& schema, Json& value, const std::string& path,
                  std::vector<std::string>& unknown) {
  if (!schema.is_object() || Flag(schema, "x-kubernetes-int-or-string")) return;
  if (value.is_object()) {
    bool preserve = Flag(schema, "x-kubernetes-preserve-unknown-fields");
    bool embedded = Flag(schema, "x-kubernetes-embedded-resource");
    const Json& props = schema.value("properties", Json::object());
    const Json& additional = schema.value("additionalProperties", Json());
    // Keys are collected first and erased after the loop, since erasing while iterating would
    // invalidate the iterator.
    std::vector<std::string> drop;
    for (auto& [k, v] : value.items()) {
      // Object metadata is the server's own; the schema never prunes it.
      if ((embedded || path.empty()) && k == "metadata") continue;
      // A declared property is pruned by its own schema even where unknown fields are preserved;
      // preserving only saves the undeclared keys at this level.
      if (props.contains(k)) {
        PruneUnknown(props[k], v, Join(path, k), unknown);
      } else if (additional.is_object()) {
        PruneUnknown(additional, v, Join(path, k), unknown);
      } else if (preserve || (additional.is_boolean() && additional.get<bool>())) {
        continue;
      } else if ((embedded || path.empty()) &&
                 (k == "apiVersion" || k == "kind" || k == "metadata")) {
        // The root and embedded resources keep their type fields even when the schema does not
        // declare them.
        continue;
      } else {
        drop.push_back(k);
      }
    }
    for (const auto& k : drop) {
      unknown.push_back(Join(path, k));
      value.erase(k);
    }
  } else if (value.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); i++) {
      PruneUnknown(schema["items"], value[i], path + "[" + std::to_string(i) + "]", unknown);
    }
  }
}

// Fills in defaults from the top down. An absent object without a default of its own stays absent,
// and the defaults inside it are not used.
void ApplyDefaults(const Json& schema, Json& value) {
  if (!schema.is_object()) return;
  if (value.is_object()) {
    const Json props = schema.value("properties", Json::object());
    for (const auto& [k, s] : props.items()) {
      // A null where the schema does not allow one counts as absent.
      if (value.contains(k) && value[k].is_null() && !Flag(s, "nullable")) value.erase(k);
      // This follows the removal of nulls, so a null that is not allowed is replaced by the
      // default. A null in a nullable field stays.
      if (!value.contains(k) && s.is_object() && s.contains("default")) value[k] = s["default"];
      // Descends into a default just inserted as well: a default of {} whose property a defaults
      // to 1 ends up as {"a": 1}.
      if (value.contains(k)) ApplyDefaults(s, value[k]);
    }
    const Json& additional = schema.value("additionalProperties", Json());
    if (additional.is_object()) {
      for (auto& [k, v] : value.items()) {
        // Declared properties were handled in the loop above; the rest follow the
        // additionalProperties schema.
        if (!props.contains(k)) ApplyDefaults(additional, v);
      }
    }
  } else if (value.is_array() && schema.contains("items")) {
    for (auto& e : value) ApplyDefaults(schema["items"], e);
  }
}

// Gathers violations across the whole value instead of stopping at the first, so one answer can
// list them all. A wrong type or format ends the check of that value, but its siblings are still
// checked.
void ValidateSchema(const Json& schema, const Json& value, const std::string& path,
                    std::vector<errors::Cause>& causes) {
  if (!schema.is_object()) return;
  if (value.is_null()) {
    // A null passes if the schema allows it or names no type. Otherwise it goes on to the checks
    // below, where it fits none of the types TypeMatches knows.
    if (Flag(schema, "nullable") || !schema.contains("type")) return;
  }
  if (Flag(schema, "x-kubernetes-int-or-string")) {
    if (!value.is_string() && !TypeMatches("integer", value)) {
      causes.push_back({"FieldValueTypeInvalid", path,
                        "Invalid value: \"" + TypeName(value) + "\": " + path +
                            " in body must be of type integer-or-string: \"" + TypeName(value) +
                            "\""});
    }
    return;
  }
  std::string type = schema.value("type", "");
  if (!type.empty() && !TypeMatches(type, value)) {
    causes.push_back({"FieldValueTypeInvalid", path,
                      "Invalid value: \"" + TypeName(value) + "\": " + path +
                          " in body must be of type " + type + ": \"" + TypeName(value) + "\""});
    // Further checks on a value of the wrong type would only add causes that follow from this one.
    return;
  }
  std::string format = schema.value("format", "");
  if (!format.empty() && !FormatMatches(format, value)) {
    // The message shows the value twice, the second time as a quoted string. For the number
    // 2147483648 with format int32 that is 2147483648 first and "2147483648" at the end.
    std::string shown = value.is_string() ? value.get<std::string>() : util::MarshalJSON(value);
    causes.push_back({"FieldValueInvalid", path,
                      "Invalid value: " + util::MarshalJSON(value) + ": " + path +
                          " in body must be of type " + format + ": " + util::MarshalJSON(shown)});
    return;
  }
  if (schema.contains("enum") && schema["enum"].is_array()) {
    const Json& e = schema["enum"];
    // Entries are compared as JSON values, not as text. With a and b allowed, c gives: Unsupported
    // value: "c": supported values: "a", "b". There is no return here, so the checks below still
    // run.
    if (std::find(e.begin(), e.end(), value) == e.end()) {
      std::string supported;
      for (const auto& x : e) {
        if (!supported.empty()) supported += ", ";
        supported += util::MarshalJSON(x);
      }
      causes.push_back(
          {"FieldValueNotSupported", path,
           "Unsupported value: " + util::MarshalJSON(value) + ": supported values: " + supported});
    }
  }
  if (value.is_object()) {
    for (const auto& r : schema.value("required", Json::array())) {
      std::string k = r.get<std::string>();
      // The cause carries the path of the missing field and not of its parent: spec without
      // replicas is reported at spec.replicas.
      if (!value.contains(k))
        causes.push_back({"FieldValueRequired", Join(path, k), "Required value"});
    }
    const Json& props = schema.value("properties", Json::object());
    const Json& additional = schema.value("additionalProperties", Json());
    for (const auto& [k, v] : value.items()) {
      // The contents of these root fields are not validated, though the required check above can
      // still ask for their presence.
      if (path.empty() && (k == "metadata" || k == "apiVersion" || k == "kind")) continue;
      if (props.contains(k)) {
        ValidateSchema(props[k], v, Join(path, k), causes);
      } else if (additional.is_object()) {
        // A key that fits neither schema raises no cause here; dealing with unknown fields is left
        // to PruneUnknown.
        ValidateSchema(additional, v, Join(path, k), causes);
      }
    }
  } else if (value.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); i++) {
      ValidateSchema(schema["items"], value[i], path + "[" + std::to_string(i) + "]", causes);
    }
  }
}

}  // namespace drel::emulator
