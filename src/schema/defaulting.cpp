/*
 * Fills schema defaults into JSON values and renders them as a commented YAML template. For the
 * template, DefaultValues parses the schema, DefaultValuesFromSchema builds its node tree,
 * SchemaDefault grows an empty map from it, and the result is written as YAML with each line
 * commented out. ApplyDefaults is a separate entry point for values that already exist. Both
 * fillers first add missing properties to a map and then walk its entries, so a default that was
 * just added gets its own nested defaults.
 */
#include "schema/defaulting.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "util/json_object.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace drel::schema {

namespace {

// The names of a node's required list, for lookups by name.
std::unordered_set<std::string_view> NameSet(const std::vector<std::string>& list) {
  // The views point into list, so the set must not outlive the node it was made from.
  return {list.begin(), list.end()};
}

bool AnyTrue(const std::vector<bool>& v) { return std::find(v.begin(), v.end(), true) != v.end(); }

// An empty map written as "key: {}" becomes a bare "key:".
std::string removeEmptyMaps(const Json& values) {
  return util::MarshalYAML(values, {.indent = 2, .sortKeys = true, .bareEmptyMapValues = true});
}

std::string commentDefaultValues(std::string text) {
  // Without this the final newline would yield an extra empty line to comment. "a: 1\nb:\n"
  // becomes "# a: 1\n# b:\n".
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

// Unsigned integers count too; a floating-point number such as 1.0 does not.
bool isKindInt(const Json& value) { return value.is_number_integer(); }

std::vector<bool> createDefault(const Structural& node, std::vector<bool> acc) {
  auto required = NameSet(node.required);
  for (const auto& [name, prop] : node.properties) {
    // Nullable objects count for nothing here, even when required, in line with SchemaDefault,
    // which does not fill them.
    if (shouldSkipNullableObject(&prop)) continue;
    if ((prop.type != "object" && prop.defaultValue) || required.contains(name)) {
      acc.push_back(true);
      return acc;
    }
    if (prop.type == "object" && !prop.defaultValue && !prop.properties.empty()) {
      // What the walk below finds, without a second copy of acc: passing acc
      // down and appending the result would double acc at every such property.
      std::vector<bool> below = createDefault(prop, {});
      // For an object "a" holding a string "b" with a default, below is {true} and the final
      // result {true, false}. Callers look for any true, so the trailing false does no harm.
      acc.insert(acc.end(), below.begin(), below.end());
    }
  }
  acc.push_back(false);
  return acc;
}

void SchemaDefault(Json& value, const Structural* node) {
  if (node == nullptr || value.is_null()) return;
  if (value.is_object()) {
    auto required = NameSet(node->required);
    // Where each entry of the map stands; entries set below go at the end.
    auto& members = value.get_ref<Json::object_t&>();
    // Positions are kept rather than pointers or iterators, because appending a key may move the
    // map's storage.
    std::unordered_map<std::string, size_t> entries;
    for (size_t i = 0; i < members.size(); ++i) entries.emplace((members.begin() + i)->first, i);
    for (const auto& [name, prop] : node->properties) {
      if (shouldSkipNullableObject(&prop)) continue;
      Json def;
      // The property's own default wins. Otherwise a required property gets {} whatever its type,
      // which the template shows as a bare key; one with nothing to fill below it is left out.
      if (prop.defaultValue) {
        def = *prop.defaultValue;
      } else if (AnyTrue(createDefault(prop, {})) || required.contains(name)) {
        def = Json::object();
      } else {
        continue;
      }
      auto entry = entries.find(name);
      if (entry == entries.end()) {
        // Property names are unique, so a key added here is not looked up again and entries needs
        // no update.
        util::AppendNewKey(value, name, std::move(def));
      } else if (Json& current = (members.begin() + entry->second)->second;
                 isNonNullableNull(current, &prop)) {
        current = std::move(def);
      }
    }
    // Starts after the additions above, so new entries are walked as well.
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto p = node->properties.find(it.key());
      if (p != node->properties.end() && !shouldSkipNullableObject(&p->second)) {
        SchemaDefault(it.value(), &p->second);
      } else if (node->additionalProperties) {
        const Structural* ap = node->additionalProperties.get();
        if (isNonNullableNull(it.value(), ap)) {
          // Without a default the null stays, and the call below returns at once.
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
      // With an items default of 5, [null, 1] becomes [5, 1]. A missing items node leaves the
      // elements alone.
      if (isNonNullableNull(e, items))
        e = items->defaultValue ? *items->defaultValue : Json(nullptr);
      SchemaDefault(e, items);
    }
  }
}

// Nullable objects are not skipped here: one with a default is set when absent, but an explicit
// null is kept.
void ApplyDefaults(Json& value, const Structural* node) {
  if (node == nullptr) return;
  if (value.is_object()) {
    for (const auto& [name, prop] : node->properties) {
      if (!prop.defaultValue) continue;
      auto it = value.find(name);
      if (it == value.end()) {
        util::AppendNewKey(value, name, *prop.defaultValue);
      } else if (isNonNullableNull(*it, &prop)) {
        *it = *prop.defaultValue;
      }
    }
    // Also reaches the defaults just added: if "a" defaults to {} and its property "b" to 1, an
    // empty map ends as {"a": {"b": 1}}.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (auto p = node->properties.find(it.key()); p != node->properties.end()) {
        ApplyDefaults(it.value(), &p->second);
      } else if (const Structural* ap = node->additionalProperties.get()) {
        if (isNonNullableNull(it.value(), ap)) {
          it.value() = ap->defaultValue ? *ap->defaultValue : Json(nullptr);
        }
        ApplyDefaults(it.value(), ap);
      }
    }
    return;
  }
  if (value.is_array()) {
    const Structural* items = node->items.get();
    for (auto& e : value) {
      if (isNonNullableNull(e, items)) {
        e = items->defaultValue ? *items->defaultValue : Json(nullptr);
      }
      ApplyDefaults(e, items);
    }
  }
}

util::Result<std::string> DefaultValuesFromSchema(const Json& schema) {
  auto root = NewStructural(schema);
  if (!root) return util::Fail(root.error());
  // Returns before any rendering, so a root without properties gives no text rather than a
  // commented empty map.
  if (root->properties.empty()) return std::string();
  Json values = Json::object();
  SchemaDefault(values, &*root);
  return commentDefaultValues(removeEmptyMaps(values));
}

util::Result<std::string> DefaultValues(std::string_view schemaYAML) {
  if (schemaYAML.empty()) return std::string();
  auto schema = util::YAMLToJSON(schemaYAML);
  if (!schema) return util::Fail(schema.error());
  // A document that parses to null counts as empty input; NewStructural would refuse it as not an
  // object.
  if (schema->is_null()) return std::string();
  return DefaultValuesFromSchema(*schema);
}

}  // namespace drel::schema
