#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/fields.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::api {

struct OwnerReference {
  std::string apiVersion{};
  std::string kind{};
  std::string name{};
  std::string uid{};
  std::optional<bool> controller{};
  std::optional<bool> blockOwnerDeletion{};

  bool operator==(const OwnerReference&) const = default;
  static const FieldTable<OwnerReference>& Fields();
};

// The standard Kubernetes object metadata. Times are RFC 3339 strings in UTC
// ("" when unset). Keys the record does not model are kept in `unknown` and
// written back, so a read-modify-write loses nothing.
struct ObjectMeta {
  std::string name{};
  std::string generateName{};
  std::string namespace_{};
  std::string selfLink{};
  std::string uid{};
  std::string resourceVersion{};
  int64_t generation = 0;
  std::string creationTimestamp{};
  std::string deletionTimestamp{};
  std::optional<int64_t> deletionGracePeriodSeconds{};
  std::map<std::string, std::string> labels{};
  std::map<std::string, std::string> annotations{};
  std::vector<OwnerReference> ownerReferences{};
  std::vector<std::string> finalizers{};
  util::Json managedFields{};  // kept as read
  util::Json unknown = util::Json::object();

  util::Json ToJSON() const;
  static util::Result<ObjectMeta> FromJSON(const util::Json& j);
  bool operator==(const ObjectMeta&) const = default;
  static const FieldTable<ObjectMeta>& Fields();
};

struct ListMeta {
  std::string selfLink{};
  std::string resourceVersion{};
  std::string continue_{};
  std::optional<int64_t> remainingItemCount{};

  util::Json ToJSON() const;
  static util::Result<ListMeta> FromJSON(const util::Json& j);
  bool operator==(const ListMeta&) const = default;
  static const FieldTable<ListMeta>& Fields();
};

}  // namespace drel::api
