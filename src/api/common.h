#pragma once

// Standard Kubernetes records shared by several kinds.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/fields.h"
#include "api/object.h"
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

// Any JSON document, kept as its compact text. Empty text means no value.
struct RawJSON {
  std::string raw{};
  bool operator==(const RawJSON&) const = default;
  // The value as a JSON tree; an error when the text is not JSON.
  util::Result<util::Json> Parse() const;
};

template <>
struct Codec<RawJSON> {
  static util::Json Encode(const RawJSON& v, const EncodeOptions&);
  static bool IsEmpty(const RawJSON& v) { return v.raw.empty(); }
  static util::Status Decode(RawJSON& out, const util::Json& j, const std::string& path);
};

// The custom resource validation record: the schema is kept whole, as read,
// for the schema module to interpret.
struct CustomResourceValidation {
  std::optional<util::Json> openAPIV3Schema{};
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

// The condition of the given type, or nullptr.
const Condition* FindCondition(const std::vector<Condition>& conditions, std::string_view type);

}  // namespace drel::api
