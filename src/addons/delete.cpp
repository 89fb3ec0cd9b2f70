// Deleting an installed add-on: its AddonInstall, then (through the
// controllers) its ClusterAddon, then its AddonConfig, waiting for each to go.
// A run that was interrupted half way is finished by running it again.

#include <fmt/format.h>

#include <string_view>

#include "addons/compose.h"
#include "addons/drel_client.h"
#include "addons/status.h"
#include "kube/api_errors.h"
#include "kube/progress.h"
#include "logging/log.h"

namespace drel::addons {

namespace {
// Every deletion wait: a read every 10 s for up to 10 minutes.
constexpr kube::PollOptions kDeletionWait{std::chrono::seconds(10), std::chrono::seconds(600)};

// Waits until the object of type T (its kind named `kind`) is gone.
template <typename T>
util::Status waitForDeletion(kube::Client& c, std::string_view kind, const std::string& name,
                             const std::string& ns) {
  logging::Infof("Waiting for deleting {} {} under namespace {}", kind, name, ns);
  T gone;
  kube::WaitLabel label(fmt::format("Waiting for {} {} to be deleted", kind, name));
  if (auto st = c.WaitForResourceDeletion(gone, name, ns, nullptr, kDeletionWait); !st) {
    logging::Infof("Failed to delete {} {} under namespace {}", kind, name, ns);
    return st;
  }
  return {};
}

// Whether a delete whose answer was lost (error) landed all the same: the
// object, read once, is gone or marked for deletion.
template <typename T>
bool deletionLanded(kube::Client& c, const T& obj, const util::Error& error) {
  if (!kube::IsNoAnswer(error)) return false;
  T now;
  auto st = c.GetResource(now, obj.metadata.name, obj.metadata.namespace_);
  if (!st) return util::IsNotFound(st.error());
  return !now.metadata.deletionTimestamp.empty();
}

util::Status waitForClusterAddonGone(kube::Client& c, const api::ClusterAddon& clusterAddon) {
  return waitForDeletion<api::ClusterAddon>(c, "ClusterAddon", clusterAddon.metadata.name,
                                            clusterAddon.metadata.namespace_);
}

// True when no ClusterAddon of the add-on on the cluster is left in ns.
util::Result<bool> noClusterAddonLeft(kube::Client& c, const std::string& addonName,
                                      const std::string& clusterName, const std::string& ns) {
  api::ClusterAddonList list;
  if (auto st = c.ListResources(list, {.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(std::move(st.error()));
  }
  return clusterAddonsOf(std::move(list.items), addonName, clusterName).empty();
}

// The AddonConfig that install created for the add-on on the cluster, when it
// is still there and no remaining AddonInstall in ns names it or is the one
// install created (then no delete ever got past its first step).
util::Result<std::optional<std::string>> leftoverAddonConfig(kube::Client& c,
                                                             const std::string& addonName,
                                                             const std::string& clusterName,
                                                             const std::string& ns) {
  const std::string name = getAddonConfigObjectName(clusterName, addonName);
  api::AddonConfig config;
  if (auto st = c.GetResource(config, name, ns); !st) {
    if (util::IsNotFound(st.error())) return std::optional<std::string>{};
    return util::Fail(std::move(st.error()));
  }
  api::AddonInstallList installs;
  if (auto st =
          c.ListResources(installs, {.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(std::move(st.error()));
  }
  const std::string ownInstall = getAddonInstallName(addonName, clusterName);
  for (const auto& install : installs.items) {
    if (install.metadata.name == ownInstall || install.spec.addonConfigNameTemplate == name) {
      logging::Infof("AddonConfig {} under namespace {} is still used by AddonInstall {}", name, ns,
                     install.metadata.name);
      return std::optional<std::string>{};
    }
  }
  return std::optional<std::string>{name};
}
}  // namespace

util::Status DrelClient::DeleteInstalledAddon(InstalledAddonOptions o) {
  auto client = getClusterClient();
  if (!client) {
    return util::Fail(util::Wrapf(client.error(),
                                  "unable to get cluster client while deleting addon {} under "
                                  "namespace {}",
                                  o.AddonName, o.Namespace));
  }
  kube::Client& c = **client;
  if (auto st = c.SetNamespace(o.Namespace); !st) return st;
  return DeleteInstalledAddonWithClusterClient(c, o.AddonName, o.ClusterName, o.Namespace);
}

util::Status DrelClient::DeleteInstalledAddonWithClusterClient(kube::Client& c,
                                                               const std::string& addonName,
                                                               const std::string& clusterName,
                                                               const std::string& ns) {
  auto clusterAddon = CheckClusterAddonWithClient(c, addonName, clusterName, ns);
  if (!clusterAddon) {
    // An earlier run may have been cut short after the controllers removed
    // the ClusterAddon: finish it by removing the configuration it left.
    auto gone = noClusterAddonLeft(c, addonName, clusterName, ns);
    if (!gone || !*gone) return util::Fail(std::move(clusterAddon.error()));
    auto leftover = leftoverAddonConfig(c, addonName, clusterName, ns);
    if (!leftover) return util::Fail(std::move(leftover.error()));
    if (!*leftover) return util::Fail(std::move(clusterAddon.error()));
    return deleteAddonConfigOf(c, addonName, clusterName, **leftover, ns);
  }
  auto install = GetAddonInstallByClusterAddon(c, *clusterAddon);
  if (!install) {
    if (!util::IsNotFound(install.error())) return util::Fail(std::move(install.error()));
    // The AddonInstall is gone (an earlier run deleted it): continue where
    // that run stopped, with the ClusterAddon and the configuration.
    if (auto st = waitForClusterAddonGone(c, *clusterAddon); !st) return st;
    auto leftover = leftoverAddonConfig(c, addonName, clusterName, ns);
    if (!leftover) return util::Fail(std::move(leftover.error()));
    return deleteAddonConfigOf(c, addonName, clusterName, leftover->value_or(""), ns);
  }
  // An AddonInstall that serves other clusters too is never deleted from here.
  if (auto st = CheckAddonInstallSelectors(install->spec.clusters, clusterName); !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "failed to delete the installed addon {} for AddonInstall {}",
                                  addonName, install->metadata.name));
  }
  // Taken now: the ClusterAddon that names the configuration is about to go.
  const std::string configName = GetAddonConfigName(*install, *clusterAddon);

  const std::string& installName = install->metadata.name;
  const std::string& installNs = install->metadata.namespace_;
  logging::V(9).Infof("Deleting AddonInstall {} under namespace {}", installName, installNs);
  if (auto st = c.DeleteResource(*install); !st && !deletionLanded(c, *install, st.error())) {
    return st;
  }

  logging::Infof("Waiting for deleting AddonInstall {} under namespace {}", installName, installNs);
  api::AddonInstall installGone;
  kube::WaitLabel installLabel("Waiting for AddonInstall " + installName + " to be deleted");
  if (auto st =
          c.WaitForResourceDeletion(installGone, installName, installNs, nullptr, kDeletionWait);
      !st) {
    logging::Infof("Failed to delete AddonInstall {} under namespace {}", installName, installNs);
    return st;
  }

  if (auto st = waitForClusterAddonGone(c, *clusterAddon); !st) return st;

  return deleteAddonConfigOf(c, addonName, clusterName, configName, ns);
}

util::Status DrelClient::deleteAddonConfigOf(kube::Client& c, const std::string& addonName,
                                             const std::string& clusterName,
                                             const std::string& name, const std::string& ns) {
  // Read first, so that it can be put back (below).
  api::AddonConfig before;
  bool read = !name.empty() && c.GetResource(before, name, ns);
  if (auto st = DeleteAddonConfigWithClusterClient(c, name, ns); !st) return st;
  if (!read) return {};
  // An install create of the add-on that ran meanwhile may have made its
  // AddonInstall naming this AddonConfig after the checks above: then the
  // AddonConfig is put back, so that the add-on stays whole, and the delete
  // fails. The create confirms the AddonConfig after making its
  // AddonInstall, so one of the two always sees the other.
  api::AddonInstall install;
  const std::string installName = getAddonInstallName(addonName, clusterName);
  if (!c.GetResource(install, installName, ns) || !install.metadata.deletionTimestamp.empty() ||
      install.spec.addonConfigNameTemplate != name) {
    return {};
  }
  api::AddonConfig again;
  again.metadata.name = name;
  again.metadata.namespace_ = ns;
  again.metadata.labels = before.metadata.labels;
  again.metadata.annotations = before.metadata.annotations;
  again.spec = before.spec;
  if (auto st = c.CreateResource(again, name, ns); !st && !util::IsAlreadyExists(st.error())) {
    return util::Fail(util::Wrapf(st.error(),
                                  "addon {} was installed again in the cluster {} while it was "
                                  "being deleted, and its AddonConfig {} could not be put back",
                                  addonName, clusterName, name));
  }
  return util::Failf(
      "addon {} was installed again in the cluster {} while it was being deleted (AddonInstall "
      "{}); its AddonConfig {} is kept: run 'tarn addon install delete {} --cluster-name {}' to "
      "delete it",
      addonName, clusterName, installName, name, addonName, clusterName);
}

util::Status DrelClient::DeleteAddonConfigWithClusterClient(kube::Client& c,
                                                            const std::string& name,
                                                            const std::string& ns) {
  logging::Infof("Checking and deleting AddonConfig");
  if (name.empty()) return {};

  api::AddonConfig config;
  config.metadata.name = name;
  config.metadata.namespace_ = ns;
  if (auto st = c.DeleteResource(config); !st && !deletionLanded(c, config, st.error())) {
    if (util::IsNotFound(st.error())) {
      logging::Infof("AddonConfig {} under namespace {} has been deleted", name, ns);
      return {};
    }
    return util::Fail(
        util::Wrapf(st.error(), "unable to delete AddonConfig Resource {}:{}", name, ns));
  }

  return waitForDeletion<api::AddonConfig>(c, "AddonConfig", name, ns);
}

}  // namespace drel::addons
