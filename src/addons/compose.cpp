/*
 * Derives the names and objects used to install an add-on, turns a values file into JSON, and
 * finds a workload cluster. Names depend only on the add-on and the cluster, so a later run
 * computes the same ones and finds what an earlier run made: "dns" on "dev" gives the AddonInstall
 * "dns-dev" and the AddonConfig "dev-dns". Only composeAddonConfigJSON reads a file and only
 * findCluster asks the server; the other functions work on their arguments alone.
 */
#include "addons/compose.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "util/file.h"
#include "util/json.h"
#include "util/yaml.h"

namespace drel::addons {

std::string getAddonInstallName(const std::string& addonName, const std::string& clusterName) {
  return fmt::format("{}-{}", addonName, clusterName);
}

std::string getAddonConfigObjectName(const std::string& clusterName, const std::string& addonName) {
  return fmt::format("{}-{}", clusterName, addonName);
}

api::AddonInstall composeAddonInstallObject(const CreateAddonInstallOptions& o) {
  api::AddonInstall install;
  install.metadata.name = getAddonInstallName(o.AddonName, o.ClusterName);
  install.metadata.namespace_ = o.Namespace;
  install.spec.addonRef.name = o.AddonName;

  api::LabelSelector selector;
  selector.matchLabels[std::string(api::ClusterNameLabel)] = o.ClusterName;
  api::ClusterSelector cluster;
  cluster.selector = std::move(selector);
  install.spec.clusters = std::vector<api::ClusterSelector>{std::move(cluster)};
  install.spec.crossNamespaceSelection = std::string(api::CrossNamespacePolicyBlocked);

  if (!o.AddonReleaseName.empty()) {
    api::AddonReleaseFilterRef ref;
    ref.name = o.AddonReleaseName;
    ref.namespace_ = o.AddonReleaseNamespace;
    api::AddonReleasesFilter filter;
    filter.ref = std::move(ref);
    install.spec.releaseFilter = std::move(filter);
  }
  // Left absent when there is no name, so that GetAddonConfigName falls through to "" instead of
  // returning a template that is present but empty.
  if (!o.AddonConfigName.empty()) install.spec.addonConfigNameTemplate = o.AddonConfigName;
  return install;
}

util::Result<api::RawJSON> composeAddonConfigJSON(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) {
    return util::Fail(util::Wrapf(data.error(), "could not read addon config from file {}", path));
  }
  auto converted = util::FileToJSON(*data, /*strict=*/true);
  if (!converted) {
    return util::Fail(
        util::Wrapf(converted.error(), "could not convert to json from yaml from file {}", path));
  }
  // The text as the conversion wrote it is what the AddonConfig carries; it
  // is decoded once to make sure it is a JSON document.
  api::RawJSON values{util::MarshalJSON(*converted)};
  if (auto decoded = values.Parse(); !decoded) {
    return util::Fail(
        util::Wrapf(decoded.error(), "could not convert to addon config from file {}", path));
  }
  return values;
}

util::Result<api::Cluster> findCluster(kube::Client& c, const std::string& clusterName,
                                       const std::string& ns) {
  auto clusters = c.ListClusters(ns);
  if (!clusters) return util::Fail(std::move(clusters.error()));
  const api::Cluster* found = nullptr;
  int matches = 0;
  // The loop goes on after the first match in order to count duplicates. With ns empty, a "dev" in
  // two namespaces gives matches == 2 and the error below, not whichever came first.
  for (const auto& cluster : *clusters) {
    if (cluster.metadata.name != clusterName) continue;
    if (++matches == 1) found = &cluster;
  }
  if (matches > 1) {
    return util::Failf("found multiple clusters with name {}, please specify a namespace",
                       clusterName);
  }
  if (found == nullptr) return util::Failf("cluster {} not found", clusterName);
  // Returns a copy, since found points into the local list.
  return *found;
}

std::string GetAddonConfigName(const api::AddonInstall& addonInstall,
                               const api::ClusterAddon& clusterAddon) {
  logging::V(9).Infof("Acquiring AddonConfig Name");
  // Presence decides here, not content: a status name that is set wins even when it is empty or
  // differs from the template.
  if (clusterAddon.status.addonConfigName) {
    logging::V(9).Infof("AddonConfig name is read from ClusterAddon.Status");
    return *clusterAddon.status.addonConfigName;
  }
  if (addonInstall.spec.addonConfigNameTemplate) {
    logging::V(9).Infof("AddonConfig name is read from AddonInstall.Spec");
    return *addonInstall.spec.addonConfigNameTemplate;
  }
  return "";
}

}  // namespace drel::addons
