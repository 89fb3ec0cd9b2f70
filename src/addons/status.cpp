/*
 * Reduces add-on records to short texts and yes-or-no answers for display and for decisions in the
 * repository operations. The two status functions first make sure the record has a condition list,
 * then share ParseConditions to find the Ready condition. A missing list and a missing condition
 * both end as kNotReady with a logged warning, so callers get a text to show and no error to
 * handle.
 */
#include "addons/status.h"

#include "logging/log.h"

namespace drel::addons {

std::string ParseConditions(const std::vector<api::Condition>& conditions,
                            std::string_view conditionType) {
  // The status is passed on unchanged, so a Ready condition with status False gives "False", which
  // is distinct from kNotReady.
  if (const api::Condition* c = api::FindCondition(conditions, conditionType)) return c->status;
  logging::Warningf("No condition type {} found in Status", conditionType);
  return std::string(kNotReady);
}

// Only a missing condition list counts as no status; an empty one is looked
// through like any other.
std::string GetRepositoryInstallStatus(const api::AddonRepositoryInstall& install) {
  if (!install.status.conditions) {
    logging::Warningf("no status or conditions found for the AddonRepositoryInstall {}",
                      install.metadata.name);
    return std::string(kNotReady);
  }
  return ParseConditions(*install.status.conditions, api::ReadyCondition);
}

std::string GetClusterAddonStatus(const api::ClusterAddon& clusterAddon) {
  if (!clusterAddon.status.conditions) {
    logging::Warningf("no status or conditions found for the ClusterAddon {} under namespace {}",
                      clusterAddon.metadata.name, clusterAddon.metadata.namespace_);
    return std::string(kNotReady);
  }
  return ParseConditions(*clusterAddon.status.conditions, api::ReadyCondition);
}

bool CheckDefaultAddonRepository(const api::AddonRepositoryInstall& install) {
  const auto& labels = install.metadata.labels;
  return labels.contains(std::string(api::DefaultAddonRepositoryInstallLabel)) &&
         install.metadata.name == api::DefaultAddonRepositoryInstallName;
}

std::string InternalValue(const api::Addon* addon) {
  // A null add-on is accepted and counts as not internal.
  if (addon == nullptr) return "false";
  auto it = addon->metadata.labels.find(std::string(api::InternalAddonLabel));
  return it != addon->metadata.labels.end() && it->second == "true" ? "true" : "false";
}

}  // namespace drel::addons
