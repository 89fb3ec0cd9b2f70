/*
 * Binds the shared Kubernetes records to their JSON keys and offers two helpers for condition
 * lists. Each Fields() builds its table on the first call and then returns the same one. The kind
 * of entry decides what an empty value becomes: Required writes it anyway, Optional drops the key
 * and NullIfEmpty writes null.
 */
#include "api/common.h"

namespace drel::api {

// An empty reason or message is still written, as "", while an empty lastTransitionTime becomes
// null.
const FieldTable<Condition>& Condition::Fields() {
  static const FieldTable<Condition> t{
      Required("type", &Condition::type),
      Required("status", &Condition::status),
      Optional("observedGeneration", &Condition::observedGeneration),
      NullIfEmpty("lastTransitionTime", &Condition::lastTransitionTime),
      Required("reason", &Condition::reason),
      Required("message", &Condition::message),
  };
  return t;
}

const FieldTable<LabelSelectorRequirement>& LabelSelectorRequirement::Fields() {
  static const FieldTable<LabelSelectorRequirement> t{
      Required("key", &LabelSelectorRequirement::key),
      Required("operator", &LabelSelectorRequirement::operator_),
      Optional("values", &LabelSelectorRequirement::values),
  };
  return t;
}

const FieldTable<LabelSelector>& LabelSelector::Fields() {
  static const FieldTable<LabelSelector> t{
      Optional("matchLabels", &LabelSelector::matchLabels),
      Optional("matchExpressions", &LabelSelector::matchExpressions),
  };
  return t;
}

// Unset verbs are written as null because the key is required; the other lists lose their key when
// empty.
const FieldTable<PolicyRule>& PolicyRule::Fields() {
  static const FieldTable<PolicyRule> t{
      Required("verbs", &PolicyRule::verbs),
      Optional("apiGroups", &PolicyRule::apiGroups),
      Optional("resources", &PolicyRule::resources),
      Optional("resourceNames", &PolicyRule::resourceNames),
      Optional("nonResourceURLs", &PolicyRule::nonResourceURLs),
  };
  return t;
}

const FieldTable<CustomResourceValidation>& CustomResourceValidation::Fields() {
  static const FieldTable<CustomResourceValidation> t{
      Optional("openAPIV3Schema", &CustomResourceValidation::openAPIV3Schema),
  };
  return t;
}

const FieldTable<LocalObjectReference>& LocalObjectReference::Fields() {
  static const FieldTable<LocalObjectReference> t{
      Optional("name", &LocalObjectReference::name),
  };
  return t;
}

const FieldTable<ObjectReference>& ObjectReference::Fields() {
  static const FieldTable<ObjectReference> t{
      Optional("kind", &ObjectReference::kind),
      Optional("namespace", &ObjectReference::namespace_),
      Optional("name", &ObjectReference::name),
      Optional("uid", &ObjectReference::uid),
      Optional("apiVersion", &ObjectReference::apiVersion),
      Optional("resourceVersion", &ObjectReference::resourceVersion),
      Optional("fieldPath", &ObjectReference::fieldPath),
  };
  return t;
}

// Returning a reference means an absent list needs an object that outlives the call, hence the
// static vector. Otherwise the result points into the argument and lives no longer than it does.
const std::vector<Condition>& ConditionsOf(const std::optional<std::vector<Condition>>& list) {
  static const std::vector<Condition> none;
  return list ? *list : none;
}

// The first match wins if a type occurs twice. The pointer leads into the vector, so it must not
// be used after that list is replaced or resized.
const Condition* FindCondition(const std::vector<Condition>& conditions, std::string_view type) {
  for (const auto& c : conditions) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

}  // namespace drel::api
