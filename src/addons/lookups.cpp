// Lookups of an installed add-on's ClusterAddon and AddonInstall, shared by the
// read operations and by install, update and delete.

#include "addons/drel_client.h"
#include "addons/status.h"
#include "logging/log.h"

namespace drel::addons {

// Narrows lists of add-on objects and checks what it finds, so that a lookup ends in one usable
// object or in an error that says what didn't fit. The free functions work on objects already in
// memory, while the DrelClient methods read through the kube::Client they are handed. The path
// from a cluster to its install has two reads: GetClusterAddonWithClient picks the ClusterAddon
// out of the namespace's list, then GetAddonInstallByClusterAddon follows the reference in its
// status to the AddonInstall.
bool labelsMatch(const std::optional<api::LabelSelector>& selector, std::string_view key,
                 std::string_view value) {
  // An absent selector matches nothing, and so does an absent key: a cluster counts as identified
  // only by an explicit label with exactly this value.
  if (!selector) return false;
  auto it = selector->matchLabels.find(std::string(key));
  return it != selector->matchLabels.end() && it->second == value;
}

std::vector<api::ClusterAddon> clusterAddonsOf(std::vector<api::ClusterAddon> items,
                                               const std::string& addonName,
                                               const std::string& clusterName) {
  std::erase_if(items, [&](const api::ClusterAddon& ca) {
    return ca.spec.clusterName != clusterName || ca.spec.addonRef.name != addonName;
  });
  return items;
}

util::Status CheckReleaseMatches(const api::AddonRelease& release, const std::string& releaseName,
                                 const std::string& addonName, const std::string& version) {
  // An empty addonName or version means the caller set no such condition, so with both empty any
  // release passes. releaseName only feeds the messages.
  if (!addonName.empty() && release.spec.addonRef.name != addonName) {
    return util::Failf("the addonRelease {} doesn't match addon name {}", releaseName, addonName);
  }
  if (!version.empty() && release.spec.version != version) {
    return util::Failf("the addonRelease {} doesn't match addon version {}", releaseName, version);
  }
  return {};
}

// Points into the caller's vector, so the result is good only until that vector is changed or
// destroyed. The first match in list order wins; nullptr means there is none.
api::AddonRelease* FirstReleaseOf(std::vector<api::AddonRelease>& releases,
                                  const std::string& addonName, const std::string& version) {
  for (auto& release : releases) {
    if (release.spec.addonRef.name == addonName && release.spec.version == version) return &release;
  }
  return nullptr;
}

util::Status CheckAddonInstallSelectors(const std::vector<api::ClusterSelector>& clusters,
                                        const std::string& clusterName) {
  // Checked before front() is used, which is undefined on an empty vector.
  if (clusters.size() != 1) {
    return util::Failf("{} cluster selectors in the AddonInstall", clusters.size());
  }
  if (!labelsMatch(clusters.front().selector, api::ClusterNameLabel, clusterName)) {
    return util::Failf("the cluster selector cannot identify the unique cluster {}", clusterName);
  }
  return {};
}

util::Status CheckAddonInstallSelectors(
    const std::optional<std::vector<api::ClusterSelector>>& clusters,
    const std::string& clusterName) {
  // An absent list is treated as an empty one and is reported as "0 cluster selectors".
  return CheckAddonInstallSelectors(clusters ? *clusters : std::vector<api::ClusterSelector>{},
                                    clusterName);
}

util::Result<api::AddonInstall> DrelClient::GetAddonInstallByClusterAddon(
    kube::Client& c, const api::ClusterAddon& clusterAddon) {
  const auto& meta = clusterAddon.metadata;
  logging::V(9).Infof("Getting ActiveAddonInstall by clusterAddon {} under namespace {}\n",
                      meta.name, meta.namespace_);
  const auto& active = clusterAddon.status.activeAddonInstall;
  if (!active) {
    return util::Failf("No Status.ActiveAddonInstall in the ClusterAddon {} under namespace {}",
                       meta.name, meta.namespace_);
  }
  return GetAddonInstallWithClusterClient(c, active->name, active->namespace_);
}

util::Result<api::AddonInstall> DrelClient::GetAddonInstallWithClusterClient(
    kube::Client& c, const std::string& name, const std::string& ns) {
  logging::V(9).Infof("Getting AddonInstall with name {} under namespace {}\n", name, ns);
  api::AddonInstall install;
  if (auto st = c.GetResource(install, name, ns); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get AddonInstall with name {}", name));
  }
  return install;
}

util::Result<api::ClusterAddon> DrelClient::GetClusterAddonWithClient(
    kube::Client& c, const std::string& addonName, const std::string& clusterName,
    const std::string& ns) {
  api::ClusterAddonList list;
  kube::ListOptions options;
  options.Namespace = ns;
  if (auto st = c.ListResources(list, options); !st) {
    return util::Fail(util::Wrap(st.error(), "unable to get the list of ClusterAddons"));
  }
  auto found = clusterAddonsOf(std::move(list.items), addonName, clusterName);
  // Zero and several matches are both errors: taking the first of two would tie the caller to an
  // arbitrary ClusterAddon.
  if (found.size() != 1) {
    return util::Failf("{} ClusterAddons found with addon name {} for cluster {}", found.size(),
                       addonName, clusterName);
  }
  return std::move(found.front());
}

}  // namespace drel::addons
