/*
 * Models cluster roles and cluster role bindings as typed records with a JSON form. A binding
 * holds its subjects and its single role reference by value. Only the two top-level kinds carry a
 * TypeInfo and an unknown member for fields that are not modelled.
 */
#pragma once

// RBAC v1 kinds the migration deletes.

#include <optional>
#include <string>
#include <vector>

#include "api/common.h"
#include "api/meta.h"
#include "api/object.h"
#include "api/scheme.h"

namespace drel::api {

struct ClusterRole {
  // The final false overrides the default of TypeInfo::namespaced: this kind is cluster-scoped.
  static constexpr TypeInfo kType{"rbac.authorization.k8s.io", "v1", "ClusterRole", "clusterroles",
                                  false};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  // The optional keeps an absent list apart from an empty one, which a plain vector could not.
  std::optional<std::vector<PolicyRule>> rules{};  // required: absent writes null
  util::Json aggregationRule{};                    // kept as read
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ClusterRole)
};
using ClusterRoleList = List<ClusterRole>;

struct Subject {
  std::string kind{};
  std::string apiGroup{};
  std::string name{};
  // The underscore is needed because namespace is a C++ keyword; the JSON name has none.
  std::string namespace_{};
  DREL_API_RECORD(Subject)
};

struct RoleRef {
  std::string apiGroup{};
  std::string kind{};
  std::string name{};
  DREL_API_RECORD(RoleRef)
};

struct ClusterRoleBinding {
  static constexpr TypeInfo kType{"rbac.authorization.k8s.io", "v1", "ClusterRoleBinding",
                                  "clusterrolebindings", false};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  std::vector<Subject> subjects{};
  RoleRef roleRef{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ClusterRoleBinding)
};
using ClusterRoleBindingList = List<ClusterRoleBinding>;

}  // namespace drel::api
