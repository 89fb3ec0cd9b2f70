/*
 * Checks configuration values against the openAPIV3Schema of an AddonConfigDefinition, strictly or
 * as advice. The strict path fetches a named definition, parses its schema and hands both to
 * ValidateAgainstSchema, which returns the first step that fails as an error. The advisory path
 * starts from a release, fills in the schema's defaults first and only logs what remains wrong.
 * The same values can therefore fail the strict check and draw no warning, when a required field
 * is missing but has a default.
 */
#include "addons/validate.h"

#include "addons/compose.h"
#include "addons/drel_client.h"
#include "logging/log.h"
#include "schema/defaulting.h"
#include "schema/validation.h"

namespace drel::addons {

util::Status ValidateAgainstSchema(const std::optional<api::RawJSON>& values,
                                   const std::optional<util::Json>& schema) {
  // An unset schema and a JSON null are refused alike, before the validator is built.
  if (!schema || schema->is_null()) return util::Failf("schema is nil or incomplete");
  auto validator = schema::SchemaValidator::New(*schema);
  if (!validator) {
    return util::Fail(util::Wrap(validator.error(), "failed to create schema validator"));
  }
  // Starting from {} rather than null lets the schema's required keys be checked even when no
  // values were given.
  util::Json document = util::Json::object();
  if (values && !values->raw.empty()) {
    auto decoded = values->Parse();
    if (!decoded) return util::Fail(util::Wrap(decoded.error(), "failed to decode JSON"));
    document = std::move(*decoded);
  }
  auto errors = validator->Validate(document);
  if (errors.empty()) return {};
  return util::Failf("validation failed: {}", schema::AggregateText(errors));
}

void WarnValuesAgainstRelease(kube::Client& c, const api::AddonRelease& release,
                              const std::string& valuesFile) {
  const auto& ref = release.spec.addonConfigDefinitionRef;
  if (!ref) return;
  auto values = composeAddonConfigJSON(valuesFile);
  if (!values) return;
  api::AddonConfigDefinition definition;
  if (auto st = c.GetResource(definition, ref->name, ref->namespace_); !st) {
    logging::V(3).Infof("values not checked: {}", st.error().Text());
    return;
  }
  const auto& raw = definition.spec.schema.openAPIV3Schema;
  if (!raw || raw->raw.empty()) return;
  auto schema = raw->Parse();
  if (!schema || !schema->is_object()) return;
  auto node = schema::NewStructural(*schema);
  if (!node) return;
  // Both branches must have one type, so the empty object is wrapped in a Result by hand. Empty
  // text becomes {}, which gives the defaults an object to go into.
  auto document =
      values->raw.empty() ? util::Result<util::Json>(util::Json::object()) : values->Parse();
  if (!document) return;
  // What the schema's defaults fill in is not missing; a required value
  // without a default is.
  schema::ApplyDefaults(*document, &*node);
  // The node is moved into the validator here, so the defaults have to be applied before this
  // line.
  for (const auto& e : schema::SchemaValidator(std::move(*node)).Validate(*document)) {
    logging::Warningf("Warning: the values in {} break the schema of AddonRelease {}: {}",
                      valuesFile, release.metadata.name, e.Error());
  }
}

util::Status DrelClient::ValidateCustomAddonConfigWithClient(
    kube::Client& c, const std::optional<api::RawJSON>& values, const std::string& definitionName,
    const std::string& definitionNs) {
  api::AddonConfigDefinition definition;
  if (auto st = c.GetResource(definition, definitionName, definitionNs); !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "failed to get AddonConfigDefinition {} in namespace {}",
                                  util::GoQuote(definitionName), util::GoQuote(definitionNs)));
  }
  const auto& raw = definition.spec.schema.openAPIV3Schema;
  // A definition without a schema is an error here, while WarnValuesAgainstRelease passes over it
  // in silence.
  if (!raw || raw->raw.empty()) {
    return util::Failf("AddonConfigDefinition {}/{} has no schema", definitionNs, definitionName);
  }
  auto schema = raw->Parse();
  if (!schema) return util::Fail(util::Wrap(schema.error(), "failed to convert schema"));
  // The validator reads a schema node tree, which only a JSON object can be.
  if (!schema->is_object()) {
    return util::Fail(
        util::Wrap(util::Errorf("openAPIV3Schema must be an object, not {}", schema->type_name()),
                   "failed to convert schema"));
  }
  // The schema is known to be an object by now, so the nil check in ValidateAgainstSchema cannot
  // fail for this caller.
  return ValidateAgainstSchema(values, *schema);
}

}  // namespace drel::addons
