// Installing an add-on on a workload cluster: an optional AddonConfig with the
// user's values and the AddonInstall that selects the one cluster.

#include "addons/adopt.h"
#include "addons/compose.h"
#include "addons/drel_client.h"
#include "addons/status.h"
#include "addons/validate.h"
#include "kube/api_errors.h"
#include "logging/log.h"

namespace drel::addons {

namespace {
// The read-back of a new AddonConfig: every 10 s for up to 10 minutes.
constexpr kube::PollOptions kAddonConfigReadBack{std::chrono::seconds(10),
                                                 std::chrono::seconds(600)};
}  // namespace

// Resolves the client and its namespace, then leaves the work to
// CreateAddonInstallWithClusterClient. The options travel by value because the later steps write
// the resolved release and config names into them.
util::Status DrelClient::CreateAddonInstall(CreateAddonInstallOptions o) {
  auto client = getClusterClient();
  if (!client) {
    return util::Fail(
        util::Wrapf(client.error(),
                    "unable to get cluster client while installing addon {} in the cluster {} "
                    "under namespace {}",
                    o.AddonName, o.ClusterName, o.Namespace));
  }
  kube::Client& c = **client;
  if (auto st = c.SetNamespace(o.Namespace); !st) return st;
  return CreateAddonInstallWithClusterClient(c, std::move(o));
}

// Looks up the cluster, the add-on and the release before it writes anything, so a wrong name
// fails with nothing created. The AddonConfig is then made ahead of the AddonInstall, which refers
// to it by name.
util::Status DrelClient::CreateAddonInstallWithClusterClient(kube::Client& c,
                                                             CreateAddonInstallOptions o) {
  if (auto cluster = findCluster(c, o.ClusterName, o.Namespace); !cluster) {
    return util::Fail(util::Wrapf(cluster.error(), "failed to get cluster {} under namespace {}",
                                  o.ClusterName, o.Namespace));
  }
  if (auto addon = GetAddonObjectsWithClient(c, o.AddonName); !addon) {
    return util::Fail(util::Wrapf(addon.error(), "addon {} does not exist", o.AddonName));
  }

  bool createdConfig = false;
  // Either field is enough. With only a version the release is searched in a list; with a release
  // name it is read directly and then checked.
  if (!o.Version.empty() || !o.AddonReleaseName.empty()) {
    auto release = GetAddonReleaseWithClusterClient(c, o.AddonReleaseName, o.AddonName, o.Version);
    if (!release) {
      return util::Fail(
          util::Wrapf(release.error(), "failed to find AddonRelease {}", o.AddonReleaseName));
    }
    // Both fields are overwritten with what was found: after a search by version the name was
    // still empty, and composeAddonInstallObject below works from these options.
    o.AddonReleaseName = release->metadata.name;
    o.AddonReleaseNamespace = release->metadata.namespace_;
    if (!o.ConfigFile.empty()) {
      // Nothing is returned to this code, so values that do not fit the release cannot stop the
      // installation here.
      WarnValuesAgainstRelease(c, *release, o.ConfigFile);
      // The callback may be unset. It runs after the lookups and before the first write, so a
      // refusal ends the call with neither object created. Installs without a values file do not
      // reach it.
      if (o.AskBeforeWriting) {
        if (auto st = o.AskBeforeWriting(); !st) return st;
      }
      auto configName = CreateAddonConfigWithClusterClient(c, o);
      if (!configName) return util::Fail(std::move(configName.error()));
      // Has to be set before the AddonInstall is composed, or the install would not name the
      // config just made.
      o.AddonConfigName = std::move(*configName);
      createdConfig = true;
    }
  }
  // Without a version or release the controllers pick the release, and a
  // values file has nothing to be validated for: it is not read.

  api::AddonInstall install = composeAddonInstallObject(o);
  // Keeps the object as composed, whatever CreateResource does to the one it is given, so that
  // adoption compares against what was asked for.
  const api::AddonInstall wanted = install;
  if (auto st = c.CreateResource(install, install.metadata.name, install.metadata.namespace_);
      !st) {
    // The name is taken or the answer was lost: an AddonInstall that is
    // exactly this one counts as created.
    if (!util::IsAlreadyExists(st.error()) && !kube::IsNoAnswer(st.error())) return st;
    // An adopted install falls through to the config check below, just like one created by this
    // call.
    if (auto adopted = AdoptAddonInstall(c, o, wanted, std::move(st.error())); !adopted) {
      return adopted;
    }
  }
  if (createdConfig) return confirmAddonConfig(c, o);
  return {};
}

// Runs once the AddonInstall exists, and only when this call made or adopted an AddonConfig.
util::Status DrelClient::confirmAddonConfig(kube::Client& c, const CreateAddonInstallOptions& o) {
  // A delete of the add-on that ran meanwhile may have taken the AddonConfig
  // for a leftover: the AddonInstall names it, so it is made again.
  api::AddonConfig config;
  auto st = c.GetResource(config, o.AddonConfigName, o.Namespace);
  // Only a definite "not found" leads to a second creation. Any other read error counts as
  // success, since it does not show that the config is gone and the install itself is already in
  // place.
  if (st || !util::IsNotFound(st.error())) return {};
  logging::V(3).Infof("AddonConfig {} under namespace {} was deleted meanwhile; creating it again",
                      o.AddonConfigName, o.Namespace);
  // Reads the values file again and derives the name from the same cluster and add-on names, so
  // the new object matches the reference in the install.
  auto again = CreateAddonConfigWithClusterClient(c, o);
  if (!again) return util::Fail(std::move(again.error()));
  return {};
}

// With a release name, reads that one release from the public namespace; without one, lists the
// releases and takes the first that FirstReleaseOf picks for the add-on and version.
util::Result<api::AddonRelease> DrelClient::GetAddonReleaseWithClusterClient(
    kube::Client& c, const std::string& releaseName, const std::string& addonName,
    const std::string& version) {
  logging::V(9).Infof("Getting Release with name {} for addon name {}\n", releaseName, addonName);
  if (!releaseName.empty()) {
    api::AddonRelease release;
    if (auto st = c.GetResource(release, releaseName, std::string(api::PublicNamespace)); !st) {
      return util::Fail(
          util::Wrapf(st.error(), "unable to get AddonRelease with name {}", releaseName));
    }
    // Existing under that name is not enough: the release is also checked against the requested
    // add-on and version, and a mismatch ends the lookup with that error.
    if (auto st = CheckReleaseMatches(release, releaseName, addonName, version); !st) {
      return util::Fail(std::move(st.error()));
    }
    return release;
  }

  api::AddonReleaseList releases;
  if (auto st = c.ListResources(releases, PublicListOptions()); !st) {
    return util::Fail(util::Wrap(st.error(), "when listing AddonReleases"));
  }
  if (api::AddonRelease* release = FirstReleaseOf(releases.items, addonName, version)) {
    return std::move(*release);
  }
  return util::Failf("cannot find addonRelease with addon name {} and version {}", addonName,
                     version);
}

// Returns the name of the AddonConfig, whether it was created here or already there and adopted.
util::Result<std::string> DrelClient::CreateAddonConfigWithClusterClient(
    kube::Client& c, const CreateAddonInstallOptions& o) {
  api::AddonConfig config;
  config.metadata.name = getAddonConfigObjectName(o.ClusterName, o.AddonName);
  config.metadata.namespace_ = o.Namespace;
  const std::string name = config.metadata.name;

  // Converted before any request, so an unreadable or malformed file leaves the cluster untouched.
  auto values = composeAddonConfigJSON(o.ConfigFile);
  if (!values) {
    return util::Fail(util::Wrapf(values.error(), "failed to convert config file {} to JSON values",
                                  o.ConfigFile));
  }
  config.spec.values = std::move(*values);

  const api::AddonConfig wanted = config;
  if (auto st = c.CreateResource(config, name, o.Namespace); !st) {
    // The wrapped error is what the caller gets to see; the kind of failure is still decided on
    // st.error() itself.
    util::Error failure = util::Wrapf(
        st.error(), "failed to create AddonConfig {} under namespace {}", name, o.Namespace);
    if (!util::IsAlreadyExists(st.error()) && !kube::IsNoAnswer(st.error())) {
      return util::Fail(std::move(failure));
    }
    // The name is taken or the answer was lost: what is there decides.
    CreateAddonInstallOptions withConfig = o;
    // The caller stores the name only after this function returns, so a copy of the options
    // carries it. Adoption thus sees the install that would refer to this config.
    withConfig.AddonConfigName = name;
    const api::AddonInstall install = composeAddonInstallObject(withConfig);
    if (auto st = AdoptAddonConfig(c, o, wanted, install, std::move(failure)); !st) {
      return util::Fail(std::move(st.error()));
    }
    return name;
  }
  api::AddonConfig created;
  // Success is reported only once the new object can be read. Of the result only the status
  // counts; the content of created is not used. Ten-second steps within 600 seconds leave room for
  // about 60 tries.
  if (auto st = c.GetResource(created, name, o.Namespace, nullptr, kAddonConfigReadBack); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get the AddonConfig {} under namespace {}",
                                  name, o.Namespace));
  }
  return name;
}

util::Result<api::ClusterAddon> DrelClient::CheckClusterAddonWithClient(
    kube::Client& c, const std::string& addonName, const std::string& clusterName,
    const std::string& ns) {
  // Looked up first so that a missing cluster is reported as such and not as a missing add-on.
  if (auto cluster = findCluster(c, clusterName, ns); !cluster) {
    return util::Fail(util::Wrapf(cluster.error(), "failed to get cluster {} under namespace {}",
                                  clusterName, ns));
  }
  auto clusterAddon = GetClusterAddonWithClient(c, addonName, clusterName, ns);
  if (!clusterAddon) {
    return util::Fail(util::Wrapf(clusterAddon.error(),
                                  "clusterAddon for addon {} installed in the cluster {} not found",
                                  addonName, clusterName));
  }
  return clusterAddon;
}

}  // namespace drel::addons
