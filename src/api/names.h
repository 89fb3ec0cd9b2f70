#pragma once

// Well-known names of the add-on system on the management cluster.

#include <string_view>

namespace drel::api {

// API group and version of the add-on kinds.
inline constexpr std::string_view AddonGroup = "addons.drel.dev";
inline constexpr std::string_view AddonVersion = "v1alpha1";
// API group and version of the package controller's PackageInstall.
inline constexpr std::string_view PackagingGroup = "packaging.korvath.dev";
inline constexpr std::string_view PackagingVersion = "v1alpha1";
// Prefix of the release-version label.
inline constexpr std::string_view AddonLabelDomain = "drel.dev";
// Cluster API core.
inline constexpr std::string_view ClusterAPIGroup = "cluster.x-k8s.io";
inline constexpr std::string_view ClusterAPIVersion = "v1beta2";

// The namespace of the catalogue: Addon, AddonRelease, AddonRepository and
// AddonRepositoryInstall objects.
inline constexpr std::string_view PublicNamespace = "korvath-system-ostra-public";

// On an Addon, the value "true" marks an internal add-on.
inline constexpr std::string_view InternalAddonLabel = "addons.drel.dev/internal";
// On an AddonRepositoryInstall (with any value, together with the name below):
// the default repository install of the standard packages.
inline constexpr std::string_view DefaultAddonRepositoryInstallLabel =
    "addons.drel.dev/default-addon-repository-install";
inline constexpr std::string_view DefaultAddonRepositoryInstallName = "default-addon-repo-install";
// On the default repository install: the user pointed it at another repository.
inline constexpr std::string_view SkipManagedAddonRepositoryUpdateAnnotation =
    "addons.drel.dev/skip-ostra-managed-addon-repository-update";
// Names the workload cluster in an AddonInstall's cluster selector.
inline constexpr std::string_view ClusterNameLabel = "cluster.x-k8s.io/cluster-name";
// What a selector-based release filter matches, with the release version as value.
inline constexpr std::string_view AddonReleaseVersionLabel = "drel.dev/addon-release-version";

// Value of AddonInstallSpec.crossNamespaceSelection the system writes.
inline constexpr std::string_view CrossNamespacePolicyBlocked = "Blocked";

// Condition types the system reads.
inline constexpr std::string_view ReadyCondition = "Ready";
inline constexpr std::string_view ReconcileSucceededCondition = "ReconcileSucceeded";

}  // namespace drel::api
