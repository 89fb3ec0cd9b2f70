// Updating an installed add-on: moving it to another release by a merge patch
// of its AddonInstall's release filter, or replacing its configuration values.

#include "addons/adopt.h"
#include "addons/compose.h"
#include "addons/drel_client.h"
#include "addons/lost_answer.h"
#include "addons/status.h"
#include "addons/validate.h"
#include "kube/api_errors.h"
#include "logging/log.h"

namespace drel::addons {

namespace {
// A release filter's reference to the release.
api::AddonReleaseFilterRef releaseRef(const api::AddonRelease& release) {
  api::AddonReleaseFilterRef ref;
  ref.name = release.metadata.name;
  ref.namespace_ = release.metadata.namespace_;
  return ref;
}
}  // namespace

util::Status DrelClient::UpdateAddonInstall(UpdateAddonInstallOptions o) {
  auto client = getClusterClient();
  if (!client) {
    return util::Fail(util::Wrapf(
        client.error(),
        "unable to get cluster client while updating addon {} in the cluster {} under namespace {}",
        o.AddonName, o.ClusterName, o.Namespace));
  }
  kube::Client& c = **client;
  if (auto st = c.SetNamespace(o.Namespace); !st) return st;

  auto clusterAddon =
      PreCheckBeforeAddonUpdate(c, o.AddonName, o.ClusterName, o.Namespace, o.UpdateConfigFile,
                                o.UpdateVersion, o.UpdateAddonReleaseName, o.Force);
  if (!clusterAddon) {
    return util::Fail(util::Wrapf(
        clusterAddon.error(), "pre-check for update addon {} installed in the cluster {}:{} failed",
        o.AddonName, o.ClusterName, o.Namespace));
  }
  if (o.UpdateConfigFile.empty()) return UpgradeAddonInstallWithClient(c, *clusterAddon, o);

  const auto& configName = clusterAddon->status.addonConfigName;
  if (!configName) {
    return util::Failf("Status.AddonConfigName is nil for ClusterAddon {} under namespace {}",
                       clusterAddon->metadata.name, clusterAddon->metadata.namespace_);
  }
  // The new values go to the release the add-on runs now.
  if (const auto& ref = clusterAddon->status.releaseRef) {
    api::AddonRelease release;
    std::string releaseNs =
        ref->namespace_.empty() ? std::string(api::PublicNamespace) : ref->namespace_;
    if (c.GetResource(release, ref->name, releaseNs)) {
      WarnValuesAgainstRelease(c, release, o.UpdateConfigFile);
    }
  }
  if (o.AskBeforeWriting) {
    if (auto st = o.AskBeforeWriting(); !st) return st;
  }
  return UpdateAddonInstallWithClient(c, *configName, o.Namespace, o.UpdateConfigFile);
}

util::Result<api::ClusterAddon> DrelClient::PreCheckBeforeAddonUpdate(
    kube::Client& c, const std::string& addonName, const std::string& clusterName,
    const std::string& ns, const std::string& valuesFile, const std::string& version,
    const std::string& releaseName, bool force) {
  // Neither the version nor the release name changes what is checked: a move
  // to another release and new values face the same checks. They stay in the
  // signature so that a check that needs them has them.
  (void)version;
  (void)releaseName;
  auto clusterAddon = CheckClusterAddonWithClient(c, addonName, clusterName, ns);
  if (!clusterAddon) return clusterAddon;
  // Only a release move waits for a ready add-on; new values may be what
  // makes it ready.
  if (valuesFile.empty()) {
    std::string ready = GetClusterAddonStatus(*clusterAddon);
    if (ready != "True") {
      const auto& meta = clusterAddon->metadata;
      if (!force) {
        return util::Failf("cannot upgrade installed addon {}/{} for its status is Ready:{}",
                           meta.namespace_, meta.name, ready);
      }
      logging::Warningf(
          "Force an installed addon {}/{} to upgrade even though its status is Ready:{}",
          meta.namespace_, meta.name, ready);
    }
  }
  return clusterAddon;
}

util::Status DrelClient::UpgradeAddonInstallWithClient(kube::Client& c,
                                                       const api::ClusterAddon& clusterAddon,
                                                       const UpdateAddonInstallOptions& o) {
  auto release =
      GetAddonReleaseWithClusterClient(c, o.UpdateAddonReleaseName, o.AddonName, o.UpdateVersion);
  if (!release) {
    return util::Fail(util::Wrapf(
        release.error(), "failed to find AddonRelease during addon {} upgrading", o.AddonName));
  }
  auto install = GetAddonInstallByClusterAddon(c, clusterAddon);
  if (!install) return util::Fail(std::move(install.error()));
  // An AddonInstall that serves other clusters too is never changed from here.
  if (auto st = CheckAddonInstallSelectors(install->spec.clusters, o.ClusterName); !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "failed to upgrade the installed addon {} for AddonInstall {}",
                                  o.AddonName, install->metadata.name));
  }

  const std::string& releaseName = release->metadata.name;
  const std::string& releaseNs = release->metadata.namespace_;
  api::AddonInstallSpec spec = install->spec;
  if (!spec.releaseFilter) {
    logging::V(9).Infof(
        "Spec.ReleaseFilter is nil and it is upgraded to AddonRelease {} under namespace {}\n",
        releaseName, releaseNs);
    spec.releaseFilter = api::AddonReleasesFilter{};
    spec.releaseFilter->ref = releaseRef(*release);
  }
  api::AddonReleasesFilter& filter = *spec.releaseFilter;
  if (filter.selector) {
    // The selector matches releases by their version label. The resolved
    // release's version is the one wanted, also when the move names the
    // release rather than its version.
    api::LabelSelector selector;
    selector.matchLabels[std::string(api::AddonReleaseVersionLabel)] = release->spec.version;
    filter.selector = std::move(selector);
  } else {
    filter.ref = releaseRef(*release);
  }

  // A merge patch of the AddonInstall's "spec" alone: keys it leaves out keep their values on
  // the server.
  // The resource version read makes the server refuse the patch when the
  // AddonInstall changed since: the spec it carries was made from that read.
  api::AddonInstall patchObject;
  patchObject.metadata.resourceVersion = install->metadata.resourceVersion;
  patchObject.spec = spec;
  std::string patch = util::MarshalJSON(patchObject.ToJSON());

  const std::string& name = install->metadata.name;
  const std::string& ns = install->metadata.namespace_;
  api::AddonInstall target;
  auto st = c.PatchResource(target, name, ns, patch, kube::kMergePatchType);
  if (st || (!util::IsConflict(st.error()) && !kube::IsNoAnswer(st.error()))) return st;
  // The answer was lost, or the object changed: what it holds now tells
  // whether the move is made.
  api::AddonInstall now;
  if (c.GetResource(now, name, ns) && now.spec == spec) return {};
  if (!util::IsConflict(st.error())) return st;
  return util::Fail(util::Wrapf(st.error(),
                                "addon {} in the cluster {} was changed by someone else while "
                                "this command ran; run the command again",
                                o.AddonName, o.ClusterName));
}

util::Status DrelClient::UpdateAddonInstallWithClient(kube::Client& c,
                                                      const std::string& addonConfigName,
                                                      const std::string& ns,
                                                      const std::string& valuesFile) {
  auto config = GetAddonConfigWithClusterClient(c, addonConfigName, ns);
  if (!config) return util::Fail(std::move(config.error()));
  auto values = composeAddonConfigJSON(valuesFile);
  if (!values) return util::Fail(std::move(values.error()));
  // The new values replace the old ones whole; the resource version read
  // above makes a concurrent change fail as a conflict.
  config->spec.values = std::move(*values);
  return UpdateLookingUpLostAnswer(c, *config,
                                   [](const api::AddonConfig& sent, const api::AddonConfig& now) {
                                     return SameValues(now.spec.values, sent.spec.values);
                                   });
}

util::Result<api::AddonConfig> DrelClient::GetAddonConfigWithClusterClient(kube::Client& c,
                                                                           const std::string& name,
                                                                           const std::string& ns) {
  logging::Infof("Getting AddonConfig with name {} under namespace {}\n", name, ns);
  api::AddonConfig config;
  if (auto st = c.GetResource(config, name, ns); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get AddonConfig with name {}", name));
  }
  return config;
}

}  // namespace drel::addons
