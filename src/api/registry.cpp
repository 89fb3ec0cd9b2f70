/*
 * Fills and searches the table of known kinds. The AddXToScheme functions register record types
 * group by group, Add turns each into an item entry and a list entry, and DefaultScheme runs them
 * all once and hands out the result as const.
 */
#include "api/registry.h"

#include "api/addons.h"
#include "api/cluster.h"
#include "api/core.h"
#include "api/packaging.h"
#include "api/rbac.h"

namespace drel::api {

void Scheme::Add(const TypeInfo& type) {
  // Registering a kind twice changes nothing, so the groups may be added repeatedly.
  if (Lookup(type.APIVersion(), type.kind) != nullptr) return;
  // ClusterRole, for example, gives the kinds "ClusterRole" and "ClusterRoleList", both under
  // "rbac.authorization.k8s.io/v1".
  entries_.push_back(Entry{.type = type, .kind = std::string(type.kind), .list = false});
  entries_.push_back(Entry{.type = type, .kind = type.ListKind(), .list = true});
}

const Scheme::Entry* Scheme::Lookup(std::string_view apiVersion, std::string_view kind) const {
  for (const auto& e : entries_) {
    // The pointer leads into entries_, so a later Add may invalidate it.
    if (e.kind == kind && e.type.APIVersion() == apiVersion) return &e;
  }
  return nullptr;
}

void AddToScheme(Scheme& scheme) {
  scheme.Register<Addon>();
  scheme.Register<AddonConfig>();
  scheme.Register<AddonConfigDefinition>();
  scheme.Register<AddonInstall>();
  scheme.Register<AddonRelease>();
  scheme.Register<AddonRepository>();
  scheme.Register<AddonRepositoryInstall>();
  scheme.Register<ClusterAddon>();
  scheme.Register<ServiceAccountExport>();
}

void AddCoreToScheme(Scheme& scheme) {
  scheme.Register<Secret>();
  scheme.Register<ConfigMap>();
  scheme.Register<ServiceAccount>();
  scheme.Register<Namespace>();
}

void AddRBACToScheme(Scheme& scheme) {
  scheme.Register<ClusterRole>();
  scheme.Register<ClusterRoleBinding>();
}

void AddPackagingToScheme(Scheme& scheme) { scheme.Register<PackageInstall>(); }

void AddClusterAPIToScheme(Scheme& scheme) { scheme.Register<Cluster>(); }

const Scheme& DefaultScheme() {
  static const Scheme scheme = [] {
    Scheme s;
    AddToScheme(s);
    AddCoreToScheme(s);
    AddRBACToScheme(s);
    AddPackagingToScheme(s);
    AddClusterAPIToScheme(s);
    return s;
  }();
  return scheme;
}

}  // namespace drel::api
