/*
 * Turns the JSON form of a schema into a tree of Structural nodes, checking the kind of each
 * keyword it reads. Build handles one node: small readers fetch the plain keywords, while
 * ReadSchema and ReadSchemaList call back into Build for nested schemas. The path grows with each
 * step down and serves to name the failing field in errors. The first error ends the whole build,
 * so callers get a complete tree or none. Keywords that are not read are ignored.
 */
#include "schema/structural.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace drel::schema {

namespace {

std::string KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    // Signed, unsigned and floating-point numbers are separate JSON value types but share one name
    // in messages.
    default:
      return "number";
  }
}

// A string given for a length reads: cannot unmarshal string into schema field
// properties.size.maxLength of type int64.
util::Error WrongKind(const std::string& path, const Json& v, std::string_view want) {
  return util::Errorf("cannot unmarshal {} into schema field {} of type {}", KindName(v), path,
                      want);
}

// The root's path is empty, so its fields get no leading dot.
std::string Child(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Declared early because the readers below and Build call each other.
util::Result<Structural> Build(const Json& j, const std::string& path);

// Like the other readers here, treats an absent key and a null alike: it succeeds and leaves out
// untouched, so the node keeps its initial value.
util::Status ReadString(const Json& j, const char* key, const std::string& path, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return util::Fail(WrongKind(Child(path, key), *it, "string"));
  out = it->get<std::string>();
  return {};
}

util::Status ReadBool(const Json& j, const char* key, const std::string& path, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return util::Fail(WrongKind(Child(path, key), *it, "bool"));
  out = it->get<bool>();
  return {};
}

util::Status ReadNumber(const Json& j, const char* key, const std::string& path,
                        std::optional<double>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Integers are accepted as well, so a maximum of 10 is stored as 10.0.
  if (!it->is_number()) return util::Fail(WrongKind(Child(path, key), *it, "float64"));
  out = it->get<double>();
  return {};
}

util::Status ReadInt(const Json& j, const char* key, const std::string& path,
                     std::optional<int64_t>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // The check goes by how the number was written: 3 passes, while 3.0 is a floating-point value
  // and is refused.
  if (!it->is_number_integer() && !it->is_number_unsigned()) {
    return util::Fail(WrongKind(Child(path, key), *it, "int64"));
  }
  out = it->get<int64_t>();
  return {};
}

util::Status ReadSchemaList(const Json& j, const char* key, const std::string& path,
                            std::vector<Structural>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Fail(WrongKind(Child(path, key), *it, "[]JSONSchemaProps"));
  for (size_t i = 0; i < it->size(); ++i) {
    // The index becomes part of the path, so an error in the second alternative is reported under
    // "anyOf[1]".
    auto s = Build((*it)[i], fmt::format("{}[{}]", Child(path, key), i));
    if (!s) return util::Fail(s.error());
    // An error in a later element leaves the earlier ones in out; Build then gives up the whole
    // node, so the partial list is not seen.
    out.push_back(std::move(*s));
  }
  return {};
}

util::Status ReadSchema(const Json& j, const char* key, const std::string& path,
                        std::shared_ptr<Structural>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Lists get their own message here, ahead of the general kind check in Build. This is what
  // refuses the list form of "items".
  if (it->is_array()) {
    return util::Fail(
        util::Errorf("{}: must be a schema object and not an array", Child(path, key)));
  }
  auto s = Build(*it, Child(path, key));
  if (!s) return util::Fail(s.error());
  // Held by shared pointer, since a node can't contain its own type by value. Copies of a
  // Structural therefore share this child, and a change through one shows in the others.
  out = std::make_shared<Structural>(std::move(*s));
  return {};
}

util::Result<Structural> Build(const Json& j, const std::string& path) {
  // The root has no path, so its error names the field "schema".
  if (!j.is_object()) return util::Fail(WrongKind(path.empty() ? "schema" : path, j, "object"));
  Structural s;
// Returns from Build with the error when a reader fails. The do/while form makes each use a single
// statement, and the macro is undefined at the end of the function.
#define DREL_TRY(expr)                                        \
  do {                                                        \
    if (auto st = (expr); !st) return util::Fail(st.error()); \
  } while (0)
  // When several keywords are wrong, the order of the reads decides which one is reported.
  DREL_TRY(ReadString(j, "type", path, s.type));
  DREL_TRY(ReadString(j, "format", path, s.format));
  DREL_TRY(ReadBool(j, "nullable", path, s.nullable));
  DREL_TRY(ReadBool(j, "x-kubernetes-preserve-unknown-fields", path, s.xPreserveUnknownFields));
  DREL_TRY(ReadBool(j, "x-kubernetes-int-or-string", path, s.xIntOrString));
  DREL_TRY(ReadBool(j, "x-kubernetes-embedded-resource", path, s.xEmbeddedResource));
  DREL_TRY(ReadBool(j, "exclusiveMaximum", path, s.exclusiveMaximum));
  DREL_TRY(ReadBool(j, "exclusiveMinimum", path, s.exclusiveMinimum));
  DREL_TRY(ReadBool(j, "uniqueItems", path, s.uniqueItems));
  DREL_TRY(ReadNumber(j, "maximum", path, s.maximum));
  DREL_TRY(ReadNumber(j, "minimum", path, s.minimum));
  DREL_TRY(ReadNumber(j, "multipleOf", path, s.multipleOf));
  DREL_TRY(ReadInt(j, "maxLength", path, s.maxLength));
  DREL_TRY(ReadInt(j, "minLength", path, s.minLength));
  DREL_TRY(ReadInt(j, "maxItems", path, s.maxItems));
  DREL_TRY(ReadInt(j, "minItems", path, s.minItems));
  DREL_TRY(ReadInt(j, "maxProperties", path, s.maxProperties));
  DREL_TRY(ReadInt(j, "minProperties", path, s.minProperties));
  // From here on the readers recurse into Build, one level for each nested schema.
  DREL_TRY(ReadSchemaList(j, "allOf", path, s.allOf));
  DREL_TRY(ReadSchemaList(j, "anyOf", path, s.anyOf));
  DREL_TRY(ReadSchemaList(j, "oneOf", path, s.oneOf));
  DREL_TRY(ReadSchema(j, "not", path, s.notSchema));
  DREL_TRY(ReadSchema(j, "items", path, s.items));

  // A null default is no default (as a JSON null leaves a pointer unset).
  if (auto it = j.find("default"); it != j.end() && !it->is_null()) s.defaultValue = *it;
  if (auto it = j.find("enum"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return util::Fail(WrongKind(Child(path, "enum"), *it, "[]JSON"));
    // An empty list is stored as a present but empty enum, which differs from an absent one.
    s.enumValues = std::vector<Json>(it->begin(), it->end());
  }
  if (auto it = j.find("required"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return util::Fail(WrongKind(Child(path, "required"), *it, "[]string"));
    for (const auto& r : *it) {
      // A bad entry is reported under the path of the list, without its index.
      if (!r.is_string()) return util::Fail(WrongKind(Child(path, "required"), r, "string"));
      // Names are kept as given, with duplicates, and need not match a listed property.
      s.required.push_back(r.get<std::string>());
    }
  }
  if (auto it = j.find("properties"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) {
      return util::Fail(WrongKind(Child(path, "properties"), *it, "map[string]JSONSchemaProps"));
    }
    for (auto p = it->begin(); p != it->end(); ++p) {
      // The keyword itself is part of the path, so a nested field reads
      // "properties.spec.properties.size".
      auto child = Build(p.value(), Child(Child(path, "properties"), p.key()));
      if (!child) return util::Fail(child.error());
      s.properties.insert_or_assign(p.key(), std::move(*child));
    }
  }
  // Three outcomes: absent or null leaves both fields unset, a boolean sets just the allowed flag,
  // and a schema sets the node and the flag to true. A list is refused by ReadSchema.
  if (auto it = j.find("additionalProperties"); it != j.end() && !it->is_null()) {
    if (it->is_boolean()) {
      s.additionalPropertiesAllowed = it->get<bool>();
    } else {
      DREL_TRY(ReadSchema(j, "additionalProperties", path, s.additionalProperties));
      s.additionalPropertiesAllowed = true;
    }
  }
  std::string pattern;
  DREL_TRY(ReadString(j, "pattern", path, pattern));
  // An absent or null pattern also leaves the local string empty, so the JSON is asked again
  // whether a pattern was given. The optional field stays unset if not.
  if (j.contains("pattern") && j.at("pattern").is_string()) {
    // Quiet keeps RE2 from logging a bad expression itself; the error is returned instead. RE2 has
    // no backreferences or lookaround, so patterns that use them fail here.
    auto re = std::make_shared<re2::RE2>(pattern, re2::RE2::Quiet);
    if (!re->ok()) {
      return util::Failf("{}: invalid pattern {}: {}", Child(path, "pattern"),
                         util::GoQuote(pattern), re->error());
    }
    s.pattern = pattern;
    // Compiled once at build time and shared by copies of the node, since an RE2 object can't be
    // copied.
    s.patternRE = std::move(re);
  }
#undef DREL_TRY
  return s;
}

}  // namespace

// Starts with the empty path that marks the root.
util::Result<Structural> NewStructural(const Json& schema) { return Build(schema, ""); }

}  // namespace drel::schema
