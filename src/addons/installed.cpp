// Installed add-ons: the list with its computed columns, and the details with
// the optional configuration values.

#include "addons/drel_client.h"
#include "addons/installed_lists.h"
#include "addons/status.h"
#include "logging/log.h"
#include "util/strings.h"

namespace drel::addons {

util::Result<std::vector<InstalledAddonInfo>> DrelClient::ListInstalledAddons(
    const ListInstalledAddonOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(
        util::Wrapf(c.error(), "when listing installed addons for cluster {}", o.ClusterName));
  }
  kube::ListOptions listOptions;
  listOptions.Namespace = o.Namespace;
  // In the Kubernetes API a list without a namespace covers all of them, so an empty option is
  // replaced by the current namespace before listing.
  if (listOptions.Namespace.empty()) {
    auto ns = (*c)->GetCurrentNamespace();
    // The listing reports this failure alone, without its cause, unlike the
    // other operations that resolve the namespace.
    if (!ns) return util::Failf("failed to get current namespace");
    listOptions.Namespace = *ns;
  }
  return GetInstalledAddonObjects(**c, listOptions, o.ClusterName);
}

namespace {

// Used by both the listed and the per-row path, which keeps their log text identical.
void warnNoAddonInstall(const api::ClusterAddon& clusterAddon) {
  logging::Warningf("cannot get AddonInstall for ClusterAddon {} under namespace {}",
                    clusterAddon.metadata.name, clusterAddon.metadata.namespace_);
}

void warnNoAddon(const std::string& addonName) {
  logging::Warningf("failed to check internal status for addon {}", util::GoQuote(addonName));
}

}  // namespace

// The AddonInstalls and Addons that the rows refer to are listed where that
// saves requests (InstalledRowLists) and read one per row otherwise; either
// way a row gets the same values and warnings, and problems with either only
// degrade that row's value.
util::Result<std::vector<InstalledAddonInfo>> DrelClient::GetInstalledAddonObjects(
    kube::Client& c, const kube::ListOptions& listOptions, const std::string& clusterName) {
  std::vector<ClusterAddonRow> clusterAddons;
  api::ClusterAddonList head;
  // Each item is cut down to a small row as it arrives, and items of other clusters are dropped at
  // once, so the full objects are not held together in memory.
  auto st = c.ListResourcesEach(head, listOptions, [&](api::ClusterAddon&& ca) {
    if (ca.spec.clusterName == clusterName) {
      clusterAddons.push_back(ClusterAddonRow::From(std::move(ca)));
    }
  });
  if (!st) {
    return util::Fail(
        util::Wrap(st.error(), "unable to get the list of installed Addons per cluster"));
  }
  // Needs the complete set of rows, because it counts their references to decide which lists are
  // worth a request.
  auto lists = InstalledRowLists::Read(c, clusterAddons, clusterName);
  std::vector<InstalledAddonInfo> rows;
  rows.reserve(clusterAddons.size());
  for (const auto& source : clusterAddons) {
    // Holds only what ClusterAddonRow keeps. A column that reads another field of ca needs that
    // field added to From and ToClusterAddon first, or it will see an empty value.
    const api::ClusterAddon ca = source.ToClusterAddon();
    InstalledAddonInfo row;
    row.Name = ca.metadata.name;
    row.Namespace = ca.metadata.namespace_;
    row.AddonName = ca.spec.addonRef.name;
    row.Paused = ca.spec.paused;
    row.Ready = GetClusterAddonStatus(ca);

    bool allowed = false;
    // Three outcomes: not listed means the install is read for this row; listed with a value uses
    // that value; listed without one means the install does not exist, which warns and gives
    // "NotAllowed". With two rows pointing into a namespace, for example, no list is made and both
    // take the first branch.
    if (auto listed = lists.SelectsCluster(source); !listed.listed) {
      allowed = DeleteOrUpgradeAllowed(c, ca);
    } else if (listed.value) {
      allowed = *listed.value;
    } else {
      warnNoAddonInstall(ca);
    }
    row.DeleteOrUpgrade = allowed ? "Allowed" : "NotAllowed";

    if (ca.status.releaseRef) row.AddonReleaseName = ca.status.releaseRef->name;

    // The same three outcomes as for the install, except that a missing add-on shows as "unknown".
    if (auto listed = lists.Internal(row.AddonName); !listed.listed) {
      row.Internal = DetermineAddonInternal(c, row.AddonName);
    } else if (listed.value) {
      row.Internal = *listed.value;
    } else {
      warnNoAddon(row.AddonName);
      row.Internal = "unknown";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An install that cannot be read counts as not allowed, so one bad reference costs a warning and
// not the whole listing. Otherwise the answer is whether CheckAddonInstallSelectors yields a value
// for the row's cluster.
bool DrelClient::DeleteOrUpgradeAllowed(kube::Client& c, const api::ClusterAddon& clusterAddon) {
  auto install = GetAddonInstallByClusterAddon(c, clusterAddon);
  if (!install) {
    warnNoAddonInstall(clusterAddon);
    return false;
  }
  return CheckAddonInstallSelectors(install->spec.clusters, clusterAddon.spec.clusterName)
      .has_value();
}

// Turns a failed read into "unknown" instead of an error, for the same reason.
std::string DrelClient::DetermineAddonInternal(kube::Client& c, const std::string& addonName) {
  auto addon = GetAddonObjectsWithClient(c, addonName);
  if (!addon) {
    warnNoAddon(addonName);
    return "unknown";
  }
  return InternalValue(&*addon);
}

util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
DrelClient::DescribeInstalledAddon(const DescribeInstalledAddonOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(
        c.error(),
        "unable to get cluster client while getting the installed addon {} for cluster {}",
        o.AddonName, o.ClusterName));
  }
  // The options are const, so SetNamespace gets a copy, and the lookup below uses whatever the
  // copy holds after that call.
  std::string ns = o.Namespace;
  if (auto st = (*c)->SetNamespace(ns); !st) return util::Fail(std::move(st.error()));
  return DescribeInstalledAddonWithClient(**c, o.AddonName, o.ClusterName, ns,
                                          o.ExportConfigValues);
}

// Lists the ClusterAddons of the namespace and filters them by add-on and cluster. The second half
// of the result stays empty unless values were asked for and exist.
util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
DrelClient::DescribeInstalledAddonWithClient(kube::Client& c, const std::string& addonName,
                                             const std::string& clusterName, const std::string& ns,
                                             bool exportConfigValues) {
  api::ClusterAddonList list;
  kube::ListOptions listOptions;
  listOptions.Namespace = ns;
  if (auto st = c.ListResources(list, listOptions); !st) {
    return util::Fail(
        util::Wrap(st.error(), "unable to get the list of installed Addons per cluster"));
  }
  auto found = clusterAddonsOf(std::move(list.items), addonName, clusterName);
  // Exactly one match is required. None and several give the same error, told apart by the leading
  // number, such as "0 Addon with name" or "2 Addon with name".
  if (found.size() != 1) {
    return util::Failf("{} Addon with name {} found in the cluster {} under namespace {}",
                       found.size(), addonName, clusterName, ns);
  }
  api::ClusterAddon& clusterAddon = found.front();
  // A reference into clusterAddon, so the config has to be read before clusterAddon is moved into
  // the result.
  const auto& configName = clusterAddon.status.addonConfigName;
  if (!exportConfigValues || !configName) {
    return std::pair{std::move(clusterAddon), std::optional<api::RawJSON>()};
  }
  auto values = GetAddonConfig(c, *configName, ns);
  if (!values) return util::Fail(std::move(values.error()));
  return std::pair{std::move(clusterAddon), std::move(*values)};
}

// An empty optional means there are no values to show; an error means the config could not be read
// or does not hold JSON.
util::Result<std::optional<api::RawJSON>> DrelClient::GetAddonConfig(kube::Client& c,
                                                                     const std::string& name,
                                                                     const std::string& ns) {
  // No name means no config, which is answered without a request.
  if (name.empty()) return std::optional<api::RawJSON>();
  api::AddonConfig config;
  if (auto st = c.GetResource(config, name, ns); !st) {
    return util::Fail(util::Wrapf(st.error(), "when getting AddonConfig with name {}", name));
  }
  auto& values = config.spec.values;
  // Values that are absent and values with empty text are treated alike; the empty text would
  // otherwise go to the parser.
  if (!values || values->raw.empty()) return std::optional<api::RawJSON>();
  // The values stay the server's text; they are checked to be JSON here.
  if (auto parsed = values->Parse(); !parsed) {
    return util::Fail(util::Wrapf(parsed.error(), "when getting AddonConfig with name {}", name));
  }
  // values is a reference into the local config, so without the explicit move the text would be
  // copied.
  return std::move(values);
}

}  // namespace drel::addons
