#pragma once

// Standard Kubernetes records shared by several kinds.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/fields.h"
#include "api/object.h"
#include "api/raw_json.h"
#include "util/json.h"

namespace drel::api {

// A condition in its standard form. Times are RFC 3339 text, "" when unset
// (written as null).
struct Condition {
  std::string type{};
  std::string status{};  // "True", "False" or "Unknown"
  int64_t observedGeneration = 0;
  std::string lastTransitionTime{};
  std::string reason{};
  std::string message{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(Condition)
};

struct LabelSelectorRequirement {
  std::string key{};
  std::string operator_{};
  std::vector<std::string> values{};
  DREL_API_RECORD(LabelSelectorRequirement)
};

struct LabelSelector {
  std::map<std::string, std::string> matchLabels{};
  std::vector<LabelSelectorRequirement> matchExpressions{};
  DREL_API_RECORD(LabelSelector)
};

struct PolicyRule {
  std::optional<std::vector<std::string>> verbs{};  // required: absent writes null
  std::vector<std::string> apiGroups{};
  std::vector<std::string> resources{};
  std::vector<std::string> resourceNames{};
  std::vector<std::string> nonResourceURLs{};
  DREL_API_RECORD(PolicyRule)
};

// The custom resource validation record: the schema is kept whole, as the
// server wrote it (defaults keep their digits), for the schema module to
// interpret.
struct CustomResourceValidation {
  std::optional<RawJSON> openAPIV3Schema{};
  DREL_API_RECORD(CustomResourceValidation)
};

struct LocalObjectReference {
  std::string name{};
  DREL_API_RECORD(LocalObjectReference)
};

struct ObjectReference {
  std::string kind{};
  std::string namespace_{};
  std::string name{};
  std::string uid{};
  std::string apiVersion{};
  std::string resourceVersion{};
  std::string fieldPath{};
  DREL_API_RECORD(ObjectReference)
};

// A list that may be absent, kept apart from an empty one when read; written
// only when it has elements, as Go's omitempty writes a slice.
template <typename V>
struct PresentListCodec {
  using L = std::optional<std::vector<V>>;
  static util::Json Encode(const L& v, const EncodeOptions& o) { return Codec<L>::Encode(v, o); }
  static bool IsEmpty(const L& v) { return !v || v->empty(); }
  static util::Status Decode(L& out, const util::Json& j, const std::string& path) {
    return Codec<L>::Decode(out, j, path);
  }
};
template <typename C, typename V>
Field<C> OptionalList(std::string_view key, std::optional<std::vector<V>> C::*m) {
  return FieldWith<PresentListCodec<V>>(key, m, Presence::kOptional);
}

// The elements of a list that may be absent (none when absent).
const std::vector<Condition>& ConditionsOf(const std::optional<std::vector<Condition>>& list);

// The condition of the given type, or nullptr.
const Condition* FindCondition(const std::vector<Condition>& conditions, std::string_view type);

}  // namespace drel::api
