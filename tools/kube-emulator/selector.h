#pragma once

#include <map>
#include <string>
#include <vector>

#include "types.h"

namespace drel::emulator {

// A label selector in its query-string form: "a=b,c!=d,e in (f,g),h notin (i),j,!k".
class LabelSelector {
 public:
  static Result<LabelSelector> Parse(const std::string& text);
  // The API form {matchLabels, matchExpressions}; a null selector matches nothing.
  static Result<LabelSelector> FromJson(const Json& selector);
  bool Matches(const Json& labels) const;
  bool Empty() const { return reqs_.empty(); }

 private:
  struct Requirement {
    std::string key;
    std::string op;  // "=", "!=", "in", "notin", "exists", "!"
    std::vector<std::string> values;
  };
  std::vector<Requirement> reqs_;
  bool matchNothing_ = false;
};

// The fields a kind can be selected by, as the API server's field label
// conversions allow them: metadata.name and metadata.namespace for most
// kinds, a Secret's type, a Namespace's name and status.phase, and the
// selectableFields of a CRD version.
std::vector<std::string> FieldLabels(const ResourceType& t);

// A field selector over the field labels of one kind.
class FieldSelector {
 public:
  static Result<FieldSelector> Parse(const std::string& text, const ResourceType& t);
  bool Matches(const Json& object) const;

 private:
  struct Requirement {
    std::string field;
    bool equal;
    std::string value;
  };
  std::vector<Requirement> reqs_;
};

}  // namespace drel::emulator
