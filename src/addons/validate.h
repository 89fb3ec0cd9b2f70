#pragma once

// Validation of add-on configuration values against the OpenAPI v3 schema of
// an AddonConfigDefinition.

#include <optional>
#include <string>

#include "api/api.h"
#include "kube/client.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::addons {

// Validates values (absent or empty text: an empty object) against schema,
// without defaulting or pruning. Errors: "schema is nil or incomplete",
// "failed to create schema validator: ...", "failed to decode JSON: ...",
// "validation failed: <field errors as Kubernetes aggregates them>".
util::Status ValidateAgainstSchema(const std::optional<api::RawJSON>& values,
                                   const std::optional<util::Json>& schema);

// Before values from valuesFile are written for release: one warning per
// field error when, with the schema's defaults filled in, they break the
// schema of the release's AddonConfigDefinition. Says nothing when the release has no definition or
// schema, or when the file or definition cannot be read (the write that
// follows reports a bad file). The operation goes on either way.
void WarnValuesAgainstRelease(kube::Client& c, const api::AddonRelease& release,
                              const std::string& valuesFile);

}  // namespace drel::addons
