#pragma once

// Validation of add-on configuration values against the OpenAPI v3 schema of
// an AddonConfigDefinition.

#include <optional>

#include "api/api.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::addons {

// Validates values (absent or empty text: an empty object) against schema,
// without defaulting or pruning. Errors: "schema is nil or incomplete",
// "failed to create schema validator: ...", "failed to decode JSON: ...",
// "validation failed: <field errors as Kubernetes aggregates them>".
util::Status ValidateAgainstSchema(const std::optional<api::RawJSON>& values,
                                   const std::optional<util::Json>& schema);

}  // namespace drel::addons
