#pragma once

// The part of the package controller's PackageInstall that the migration reads
// and writes; every other field is kept as read.

#include <optional>
#include <string>
#include <vector>

#include "api/meta.h"
#include "api/names.h"
#include "api/object.h"
#include "api/scheme.h"

namespace drel::api {

struct PackageInstallSecretRef {
  std::string name{};
  std::string key{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(PackageInstallSecretRef)
};

// One source of configuration values.
struct PackageInstallValues {
  std::optional<PackageInstallSecretRef> secretRef{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(PackageInstallValues)
};

struct PackageInstallSpec {
  std::vector<PackageInstallValues> values{};
  bool noopDelete = false;
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(PackageInstallSpec)
};

// The package controller's condition: type and status, reason and message
// only when set.
struct PackageInstallCondition {
  std::string type{};
  std::string status{};
  std::string reason{};
  std::string message{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(PackageInstallCondition)
};

struct PackageInstallStatus {
  std::vector<PackageInstallCondition> conditions{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(PackageInstallStatus)
};

struct PackageInstall {
  static constexpr TypeInfo kType{PackagingGroup, PackagingVersion, "PackageInstall",
                                  "packageinstalls", true};
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  PackageInstallSpec spec{};
  PackageInstallStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(PackageInstall)

  // True when a condition of the type has status "True".
  bool HasTrueCondition(std::string_view type) const;
};
using PackageInstallList = List<PackageInstall>;

}  // namespace drel::api
