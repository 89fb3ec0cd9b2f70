/*
 * Ties the PackageInstall records to their JSON keys and answers whether a condition holds. The
 * tables nest: encoding or decoding the top record reaches the spec, status, values and conditions
 * through the codecs of its members.
 */
#include "api/packaging.h"

namespace drel::api {

const FieldTable<PackageInstallSecretRef>& PackageInstallSecretRef::Fields() {
  static const FieldTable<PackageInstallSecretRef> t{
      Optional("name", &PackageInstallSecretRef::name),
      Optional("key", &PackageInstallSecretRef::key),
  };
  return t;
}

// An entry without a `secretRef` leaves the optional absent, and its other keys stay in `unknown`.
const FieldTable<PackageInstallValues>& PackageInstallValues::Fields() {
  static const FieldTable<PackageInstallValues> t{
      Optional("secretRef", &PackageInstallValues::secretRef),
  };
  return t;
}

// False counts as empty, so `noopDelete` is written only when true.
const FieldTable<PackageInstallSpec>& PackageInstallSpec::Fields() {
  static const FieldTable<PackageInstallSpec> t{
      Optional("values", &PackageInstallSpec::values),
      Optional("noopDelete", &PackageInstallSpec::noopDelete),
  };
  return t;
}

// An empty `type` or `status` is still written, as "".
const FieldTable<PackageInstallCondition>& PackageInstallCondition::Fields() {
  static const FieldTable<PackageInstallCondition> t{
      Required("type", &PackageInstallCondition::type),
      Required("status", &PackageInstallCondition::status),
      Optional("reason", &PackageInstallCondition::reason),
      Optional("message", &PackageInstallCondition::message),
  };
  return t;
}

const FieldTable<PackageInstallStatus>& PackageInstallStatus::Fields() {
  static const FieldTable<PackageInstallStatus> t{
      Optional("conditions", &PackageInstallStatus::conditions),
  };
  return t;
}

const FieldTable<PackageInstall>& PackageInstall::Fields() {
  static const FieldTable<PackageInstall> t{
      Optional("kind", &PackageInstall::kind),
      Optional("apiVersion", &PackageInstall::apiVersion),
      Required("metadata", &PackageInstall::metadata),
      Optional("spec", &PackageInstall::spec),
      Optional("status", &PackageInstall::status),
  };
  return t;
}

// Both comparisons are exact and case-sensitive. A matching type with another status does not end
// the search, so with duplicates one "True" is enough; an empty list gives false.
bool PackageInstall::HasTrueCondition(std::string_view type) const {
  for (const auto& c : status.conditions) {
    if (c.type == type && c.status == "True") return true;
  }
  return false;
}

}  // namespace drel::api
