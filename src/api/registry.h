#pragma once

// The process-wide registry of kinds: which group, version, kind, resource and
// scope each record type has. The cluster client refuses a kind that is not
// registered and builds every URL from the registered type.

#include <string>
#include <string_view>
#include <vector>

#include "api/scheme.h"

namespace drel::api {

class Scheme {
 public:
  struct Entry {
    TypeInfo type{};     // of the item kind
    std::string kind{};  // the registered kind: the item kind or its list kind
    bool list = false;
  };

  // Registers T and its list kind.
  template <typename T>
  void Register() {
    Add(T::kType);
  }
  void Add(const TypeInfo& type);

  // The entry of apiVersion ("v1", "group/version") and kind, or nullptr.
  const Entry* Lookup(std::string_view apiVersion, std::string_view kind) const;
  template <typename T>
  bool Recognizes() const {
    return Lookup(T::kType.APIVersion(), T::kType.kind) != nullptr;
  }
  // Every registered kind in registration order.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_{};
};

// The add-on kinds, in this order: Addon, AddonConfig, AddonConfigDefinition,
// AddonInstall, AddonRelease, AddonRepository, AddonRepositoryInstall,
// ClusterAddon, ServiceAccountExport, each followed by its list kind.
void AddToScheme(Scheme& scheme);
// Core v1 Secret, ConfigMap, ServiceAccount, Namespace.
void AddCoreToScheme(Scheme& scheme);
// RBAC v1 ClusterRole, ClusterRoleBinding.
void AddRBACToScheme(Scheme& scheme);
// The package controller's PackageInstall.
void AddPackagingToScheme(Scheme& scheme);
// Cluster API core Cluster.
void AddClusterAPIToScheme(Scheme& scheme);

// The process-wide scheme with all of the above, built on first use.
const Scheme& DefaultScheme();

}  // namespace drel::api
