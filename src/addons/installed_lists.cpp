/*
 * Decides for a set of installed add-on rows which referenced objects are worth listing, and
 * answers from those lists. ClusterAddons are first reduced to rows; Read then counts the reads
 * the rows would cause, per namespace for the installs and in total for the add-ons, and lists
 * where the count reaches kListFromReads. The lookups afterwards send no requests. They tell "not
 * listed", where the caller must read the object itself, from "listed but absent", where the
 * object is known to be missing.
 */
#include "addons/installed_lists.h"

#include <unordered_set>

#include "addons/status.h"
#include "logging/log.h"

namespace drel::addons {

namespace {

using nameSet = std::unordered_set<std::string>;

// The names of one kind that the rows would read in one namespace, and how
// many reads that would take (rows of the same name read it again).
struct wanted {
  nameSet names;
  size_t reads = 0;
};

// Repeated names raise only the read count. Three rows naming the same install give one name but
// three reads, which is enough for a list.
void want(wanted& w, const std::string& name) {
  w.names.insert(name);
  ++w.reads;
}

}  // namespace

// Consumes the ClusterAddon: the strings are moved out, so the argument should not be used
// afterwards.
ClusterAddonRow ClusterAddonRow::From(api::ClusterAddon&& ca) {
  ClusterAddonRow r;
  r.name = std::move(ca.metadata.name);
  r.namespace_ = std::move(ca.metadata.namespace_);
  r.clusterName = std::move(ca.spec.clusterName);
  r.addonName = std::move(ca.spec.addonRef.name);
  r.paused = ca.spec.paused;
  r.hasConditions = ca.status.conditions.has_value();
  if (r.hasConditions) {
    // Without a Ready condition readyStatus stays empty while hasConditions is true, which keeps
    // this case apart from having no conditions at all.
    if (const api::Condition* c = api::FindCondition(*ca.status.conditions, api::ReadyCondition)) {
      r.readyStatus = c->status;
    }
  }
  if (auto& active = ca.status.activeAddonInstall) {
    r.activeAddonInstall = Ref{std::move(active->name), std::move(active->namespace_)};
  }
  if (ca.status.releaseRef) r.releaseName = std::move(ca.status.releaseRef->name);
  return r;
}

api::ClusterAddon ClusterAddonRow::ToClusterAddon() const {
  api::ClusterAddon ca;
  ca.metadata.name = name;
  ca.metadata.namespace_ = namespace_;
  ca.spec.clusterName = clusterName;
  ca.spec.addonRef.name = addonName;
  ca.spec.paused = paused;
  if (hasConditions) {
    // The first Ready condition is all the status text reads; a list without
    // one reads the same whatever else it held.
    ca.status.conditions.emplace();
    if (readyStatus) {
      api::Condition c;
      c.type = std::string(api::ReadyCondition);
      c.status = *readyStatus;
      ca.status.conditions->push_back(std::move(c));
    }
  }
  if (activeAddonInstall) {
    ca.status.activeAddonInstall =
        api::AddonInstallRef{activeAddonInstall->name, activeAddonInstall->namespace_};
  }
  // The row does not keep the release's namespace, so it is left empty here.
  if (releaseName) ca.status.releaseRef = api::AddonReleaseRef{*releaseName, ""};
  return ca;
}

// Empty when the reference names no namespace and the current one could not be found out.
std::optional<std::string> InstalledRowLists::installNamespace(
    const ClusterAddonRow::Ref& ref) const {
  if (!ref.namespace_.empty()) return ref.namespace_;
  return currentNamespace_;
}

InstalledRowLists InstalledRowLists::Read(kube::Client& c, const std::vector<ClusterAddonRow>& rows,
                                          const std::string& clusterName) {
  InstalledRowLists out;
  bool needCurrent = false;
  // The current namespace is asked for at most once, and only if some reference leaves its
  // namespace out.
  for (const auto& row : rows) {
    const auto& active = row.activeAddonInstall;
    needCurrent = needCurrent || (active && active->namespace_.empty());
  }
  if (needCurrent) {
    // A failure is not reported: the references that depend on it are then neither counted nor
    // listed, and SelectsCluster sends their rows to the per-row read.
    if (auto ns = c.GetCurrentNamespace()) out.currentNamespace_ = std::move(*ns);
  }

  // Only names that a read could ask for count: the others fail without a
  // request, listed or not.
  std::map<std::string, wanted> installs;
  wanted addons;
  for (const auto& row : rows) {
    if (const auto& active = row.activeAddonInstall) {
      auto ns = out.installNamespace(*active);
      if (ns && kube::IsPathName(*ns) && kube::IsPathName(active->name)) {
        want(installs[*ns], active->name);
      }
    }
    if (kube::IsPathName(row.addonName)) want(addons, row.addonName);
  }

  for (const auto& [ns, w] : installs) {
    // Two reads in a namespace are left to the rows; from the third on, one list replaces them.
    if (w.reads < kListFromReads) continue;
    std::unordered_map<std::string, bool> selects;
    api::AddonInstallList head;
    kube::ListOptions options;
    options.Namespace = ns;
    auto st = c.ListResourcesEach(head, options, [&](api::AddonInstall&& install) {
      if (!w.names.contains(install.metadata.name)) return;
      // Evaluated for the one clusterName passed in and stored without it, so the rows must all
      // belong to that cluster.
      selects[install.metadata.name] =
          CheckAddonInstallSelectors(install.spec.clusters, clusterName).has_value();
    });
    if (!st) {
      logging::V(4).Infof("reading the AddonInstalls of namespace {} one by one: {}", ns,
                          st.error().Text());
      // What had arrived before the failure is dropped with selects. Keeping it would make
      // installs that were not reached look as if they did not exist.
      continue;
    }
    // Stored even when no wanted install was found: the entry itself records that the namespace
    // was listed, so a name missing from it is known to be absent.
    out.installs_.emplace(ns, std::move(selects));
  }

  if (addons.reads >= kListFromReads) {
    std::unordered_map<std::string, std::string> internal;
    api::AddonList head;
    auto st = c.ListResourcesEach(head, PublicListOptions(), [&](api::Addon&& addon) {
      if (addons.names.contains(addon.metadata.name)) {
        internal[addon.metadata.name] = InternalValue(&addon);
      }
    });
    if (st) {
      // Set only after a complete list, again so that a missing name can be taken as a missing
      // add-on.
      out.internal_ = std::move(internal);
    } else {
      logging::V(4).Infof("reading the Addons one by one: {}", st.error().Text());
    }
  }
  return out;
}

ListedFact<bool> InstalledRowLists::SelectsCluster(const ClusterAddonRow& row) const {
  const auto& active = row.activeAddonInstall;
  if (!active) return {};
  auto ns = installNamespace(*active);
  if (!ns) return {};
  auto listed = installs_.find(*ns);
  if (listed == installs_.end()) return {};
  auto it = listed->second.find(active->name);
  // The namespace was listed and the install was not in it, so another read is not needed.
  if (it == listed->second.end()) return {.listed = true, .value = std::nullopt};
  return {.listed = true, .value = it->second};
}

ListedFact<std::string> InstalledRowLists::Internal(const std::string& addonName) const {
  // No list was made or it failed, which is different from a list that lacks the add-on.
  if (!internal_) return {};
  auto it = internal_->find(addonName);
  if (it == internal_->end()) return {.listed = true, .value = std::nullopt};
  return {.listed = true, .value = it->second};
}

}  // namespace drel::addons
