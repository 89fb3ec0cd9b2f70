/*
 * Describes the JSON form of the RBAC records as one field table per record, pairing each JSON
 * name with the member that holds it. Each Fields() builds its table on the first call and returns
 * the same static object from then on, so the reference stays valid while the program runs.
 */
#include "api/rbac.h"

namespace drel::api {

const FieldTable<ClusterRole>& ClusterRole::Fields() {
  // rules is Required, so an absent list is still written, as null, while an unset aggregationRule
  // is Optional.
  static const FieldTable<ClusterRole> t{
      Optional("kind", &ClusterRole::kind),
      Optional("apiVersion", &ClusterRole::apiVersion),
      Required("metadata", &ClusterRole::metadata),
      Required("rules", &ClusterRole::rules),
      Optional("aggregationRule", &ClusterRole::aggregationRule),
  };
  return t;
}

const FieldTable<Subject>& Subject::Fields() {
  static const FieldTable<Subject> t{
      Required("kind", &Subject::kind),
      Optional("apiGroup", &Subject::apiGroup),
      Required("name", &Subject::name),
      Optional("namespace", &Subject::namespace_),
  };
  return t;
}

const FieldTable<RoleRef>& RoleRef::Fields() {
  static const FieldTable<RoleRef> t{
      Required("apiGroup", &RoleRef::apiGroup),
      Required("kind", &RoleRef::kind),
      Required("name", &RoleRef::name),
  };
  return t;
}

const FieldTable<ClusterRoleBinding>& ClusterRoleBinding::Fields() {
  static const FieldTable<ClusterRoleBinding> t{
      Optional("kind", &ClusterRoleBinding::kind),
      Optional("apiVersion", &ClusterRoleBinding::apiVersion),
      Required("metadata", &ClusterRoleBinding::metadata),
      Optional("subjects", &ClusterRoleBinding::subjects),
      Required("roleRef", &ClusterRoleBinding::roleRef),
  };
  return t;
}

}  // namespace drel::api
