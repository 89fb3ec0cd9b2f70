#pragma once

#include <string>
#include <vector>

#include "schema/structural.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::schema {

// The kinds of field error, printed as Kubernetes prints them.
enum class FieldErrorType {
  kRequired,      // "Required value"
  kInvalid,       // "Invalid value"
  kTypeInvalid,   // "Invalid value"
  kNotSupported,  // "Unsupported value"
  kTooLong,       // "Too long"
  kTooMany,       // "Too many"
};

// One problem at one field: "<field>: <type>[: <bad value>][: <detail>]", e.g.
// `spec.replicas: Invalid value: "x": ...` or `name: Required value`. An
// error about the document as a whole has an empty field and no prefix.
struct FieldError {
  std::string field;
  FieldErrorType type = FieldErrorType::kInvalid;
  Json badValue;
  bool omitValue = false;
  std::string detail;

  std::string Error() const;
};

// The text of several errors as Kubernetes aggregates them: "" for none, the
// text of one, or "[e1, e2]" for several, each distinct text once, in order.
std::string AggregateText(const std::vector<FieldError>& errors);

// Validates values against an OpenAPI v3 schema: type (and nullable), enum,
// required, properties, additionalProperties, items, minimum/maximum (and the
// exclusive forms), multipleOf, minLength/maxLength (in characters), pattern
// (RE2, unanchored), format (date, date-time, uuid, uuid3/4/5, email,
// hostname, ipv4, ipv6, cidr, mac, byte; others are not checked), minItems,
// maxItems, uniqueItems, minProperties, maxProperties, allOf, anyOf, oneOf,
// not, x-kubernetes-int-or-string. Unknown fields are allowed unless
// additionalProperties is false. Nothing is defaulted or pruned.
class SchemaValidator {
 public:
  // Fails when the schema cannot be read (see NewStructural).
  static util::Result<SchemaValidator> New(const Json& openAPIV3Schema);
  explicit SchemaValidator(Structural root) : root_(std::move(root)) {}

  // The field errors of value, fields named from the document's root.
  std::vector<FieldError> Validate(const Json& value) const;

 private:
  Structural root_;
};

}  // namespace drel::schema
