#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema/structural.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::schema {

// Fills defaults into value (modified in place) from node:
// - in a map, every property that has a default, is required by the node, or
//   holds somewhere below it (through objects without defaults) a non-object
//   property with a default or a required one, is set when absent or null (an
//   object without a default of its own gets {}); nullable objects are never
//   filled; then every entry is defaulted from its property or from the
//   additional-properties schema;
// - in a list, null elements take the items' default; every element is then
//   defaulted from the items node.
// Nothing happens when node is null or value is null.
void SchemaDefault(Json& value, const Structural* node);

// Fills defaults into value as an API server does before it validates an
// object: a property with a default is set when absent or a non-nullable
// null, and the walk goes on into every entry and list element. Unlike
// SchemaDefault, which shapes a template of values to write, nothing without
// a default of its own is added, so a required property stays missing.
void ApplyDefaults(Json& value, const Structural* node);

// Walks node's properties: appends true and stops at the first non-object
// property that has a default or any property that node requires; recurses
// into objects without defaults that have properties; appends false at the
// end. An object deserves an empty-map default when the result holds a true.
std::vector<bool> createDefault(const Structural& node, std::vector<bool> acc);

// value is null and node is present and not nullable.
bool isNonNullableNull(const Json& value, const Structural* node);
// node is present, of type exactly "object", and nullable.
bool shouldSkipNullableObject(const Structural* node);
// value is a plain integer (copied as it is).
bool isKindInt(const Json& value);

// The commented template of the default values of a schema given as YAML:
// empty for empty input or a root without properties; otherwise the
// defaulted values as YAML (two-space indentation, sorted keys, empty maps as
// bare keys), each line prefixed by "# ". Parse and build errors are returned
// as they are.
util::Result<std::string> DefaultValues(std::string_view schemaYAML);
// The same for a schema in its JSON form.
util::Result<std::string> DefaultValuesFromSchema(const Json& schema);

}  // namespace drel::schema
