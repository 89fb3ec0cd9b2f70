#pragma once

// Readiness texts, small predicates over add-on records and lists of the
// catalogue's namespace, shared by the read operations and by install, update and delete.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::addons {

// A list of every object of the kind in the public namespace of the
// catalogue, repositories and repository installs.
inline kube::ListOptions PublicListOptions() {
  kube::ListOptions o;
  o.Namespace = api::PublicNamespace;
  return o;
}

// The readiness text shown when an object reports no usable condition.
inline constexpr std::string_view kNotReady = "NotReady";

// The status text of the first condition of the given type (compared
// exactly), as the controller wrote it; "NotReady" with a warning when no
// condition has that type.
std::string ParseConditions(const std::vector<api::Condition>& conditions,
                            std::string_view conditionType);

// "True", "False", "Unknown" (or another text the controller wrote) from the
// "Ready" condition; "NotReady" with a warning when there is none.
std::string GetRepositoryInstallStatus(const api::AddonRepositoryInstall& install);
std::string GetClusterAddonStatus(const api::ClusterAddon& clusterAddon);

// The default repository install of the standard packages: its exact name
// together with the default label (any value).
bool CheckDefaultAddonRepository(const api::AddonRepositoryInstall& install);

// "true" when the add-on is present and labelled internal with exactly the
// value "true"; "false" otherwise.
std::string InternalValue(const api::Addon* addon);

// The ClusterAddons of the add-on on the cluster, both names compared exactly,
// in the list's order.
std::vector<api::ClusterAddon> clusterAddonsOf(std::vector<api::ClusterAddon> items,
                                               const std::string& addonName,
                                               const std::string& clusterName);

// A release read by its name (releaseName) against the add-on name and the
// version asked for; an empty name or version is not compared. Errors: "the
// addonRelease %s doesn't match addon name %s", "the addonRelease %s doesn't
// match addon version %s".
util::Status CheckReleaseMatches(const api::AddonRelease& release, const std::string& releaseName,
                                 const std::string& addonName, const std::string& version);

// The first release, in the list's order, of the add-on with the version:
// both always compared exactly, so an empty version matches only a release
// without one. Null when none matches.
api::AddonRelease* FirstReleaseOf(std::vector<api::AddonRelease>& releases,
                                  const std::string& addonName, const std::string& version);

// Whether the selector's matchLabels hold key with exactly value; false for an
// absent selector. Match expressions are not consulted.
bool labelsMatch(const std::optional<api::LabelSelector>& selector, std::string_view key,
                 std::string_view value);

// Succeeds when the selectors are exactly one that names the cluster by its
// cluster-name label, as the installs this tool creates do.
// Errors: "%d cluster selectors in the AddonInstall",
// "the cluster selector cannot identify the unique cluster %s".
util::Status CheckAddonInstallSelectors(const std::vector<api::ClusterSelector>& clusters,
                                        const std::string& clusterName);
// The same for an AddonInstall's "clusters", absent counting as none.
util::Status CheckAddonInstallSelectors(
    const std::optional<std::vector<api::ClusterSelector>>& clusters,
    const std::string& clusterName);

}  // namespace drel::addons
