#include "schema/defaulting.h"

#include <algorithm>

#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace drel::schema {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool AnyTrue(const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); }

// An empty map written as "key: {}" becomes a bare "key:".
std::string removeEmptyMaps(const Json& values) {
  return util::MarshalYAML(values, {.indent = 2, .sortKeys = true, .bareEmptyMapValues = true});
}

std::string commentDefaultValues(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (const auto& line : util::Split(text, "\n")) out += "# " + line + "\n";
  return out;
}

}  // namespace

bool isNonNullableNull(const Json& value, const Structural* node) {
  return value.is_null() && node != nullptr && !node->nullable;
}

bool shouldSkipNullableObject(const Structural* node) {
  return node != nullptr && node->type == "object" && node->nullable;
}

bool isKindInt(const Json& value) { return value.is_number_integer(); }

std::vector<bool> createDefault(const Structural& node, std::vector<bool> acc) {
  for (const auto& [name, prop] : node.properties) {
    if (shouldSkipNullableObject(&prop)) continue;
    if ((prop.type != "object" && prop.defaultValue) || Contains(node.required, name)) {
      acc.push_back(true);
      return acc;
    }
    if (prop.type == "object" && !prop.defaultValue && !prop.properties.empty()) {
      std::vector<bool> below = createDefault(prop, acc);
      acc.insert(acc.end(), below.begin(), below.end());
    }
  }
  acc.push_back(false);
  return acc;
}

void SchemaDefault(Json& value, const Structural* node) {
  if (node == nullptr || value.is_null()) return;
  const std::vector<std::string>& required = node->required;
  if (value.is_object()) {
    for (const auto& [name, prop] : node->properties) {
      if (shouldSkipNullableObject(&prop)) continue;
      Json def;
      if (prop.defaultValue) {
        def = *prop.defaultValue;
      } else if (AnyTrue(createDefault(prop, {})) || Contains(required, name)) {
        def = Json::object();
      } else {
        continue;
      }
      auto it = value.find(name);
      if (it == value.end() || isNonNullableNull(*it, &prop)) value[name] = def;
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto p = node->properties.find(it.key());
      if (p != node->properties.end() && !shouldSkipNullableObject(&p->second)) {
        SchemaDefault(it.value(), &p->second);
      } else if (node->additionalProperties) {
        const Structural* ap = node->additionalProperties.get();
        if (isNonNullableNull(it.value(), ap)) {
          it.value() = ap->defaultValue ? *ap->defaultValue : Json(nullptr);
        }
        SchemaDefault(it.value(), ap);
      }
    }
    return;
  }
  if (value.is_array()) {
    const Structural* items = node->items.get();
    for (auto& e : value) {
      if (isNonNullableNull(e, items))
        e = items->defaultValue ? *items->defaultValue : Json(nullptr);
      SchemaDefault(e, items);
    }
  }
}

util::Result<std::string> DefaultValuesFromSchema(const Json& schema) {
  auto root = NewStructural(schema);
  if (!root) return util::Fail(root.error());
  if (root->properties.empty()) return std::string();
  Json values = Json::object();
  SchemaDefault(values, &*root);
  return commentDefaultValues(removeEmptyMaps(values));
}

util::Result<std::string> DefaultValues(std::string_view schemaYAML) {
  if (schemaYAML.empty()) return std::string();
  auto schema = util::YAMLToJSON(schemaYAML);
  if (!schema) return util::Fail(schema.error());
  if (schema->is_null()) return std::string();
  return DefaultValuesFromSchema(*schema);
}

}  // namespace drel::schema
