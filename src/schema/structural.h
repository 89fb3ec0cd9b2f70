#pragma once

#include <re2/re2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::schema {

using util::Json;

// One node of an OpenAPI v3 custom-resource schema (the JSON form of a
// CustomResourceDefinition's "openAPIV3Schema"), with the keywords that
// defaulting and validation read.
struct Structural {
  std::string type;  // "object", "string", "integer", ...; empty: any type
  std::string format;
  bool nullable = false;
  std::optional<Json> defaultValue;

  // Properties in byte-wise name order.
  std::map<std::string, Structural> properties;
  std::shared_ptr<Structural> items;
  // "additionalProperties": absent (allowed), a boolean, or a schema.
  std::optional<bool> additionalPropertiesAllowed;
  std::shared_ptr<Structural> additionalProperties;

  bool xPreserveUnknownFields = false;
  bool xIntOrString = false;
  bool xEmbeddedResource = false;

  // Value validations.
  std::vector<std::string> required;
  std::optional<std::vector<Json>> enumValues;
  std::optional<double> maximum, minimum, multipleOf;
  bool exclusiveMaximum = false, exclusiveMinimum = false;
  std::optional<int64_t> maxLength, minLength, maxItems, minItems, maxProperties, minProperties;
  bool uniqueItems = false;
  std::optional<std::string> pattern;
  std::shared_ptr<const re2::RE2> patternRE;
  std::vector<Structural> allOf, anyOf, oneOf;
  std::shared_ptr<Structural> notSchema;
};

// Builds the node tree from a schema's JSON form. Fails when a keyword has a
// value of the wrong kind, "items" is a list, or a pattern is not a valid
// regular expression.
util::Result<Structural> NewStructural(const Json& schema);

}  // namespace drel::schema
