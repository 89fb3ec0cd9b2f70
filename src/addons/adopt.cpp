// Taking over what an earlier install create left, and telling apart an
// installed add-on and one being deleted, each with its remedy.

#include "addons/adopt.h"

#include "addons/compose.h"
#include "addons/status.h"
#include "kube/api_errors.h"
#include "logging/log.h"

namespace drel::addons {

// installName is the install that was found, which may differ from the name this create would have
// used.
util::Error AlreadyInstalledError(util::Error cause, const std::string& addonName,
                                  const std::string& clusterName, const std::string& installName) {
  return util::Wrapf(std::move(cause),
                     "addon {} is already installed in the cluster {} (AddonInstall {}); run "
                     "'tarn addon install update' to change it",
                     addonName, clusterName, installName);
}

// The add-on and cluster names are passed twice, the second time to spell out the command: for
// metrics on c1 it reads "install delete metrics --cluster-name c1".
util::Error BeingDeletedError(util::Error cause, const std::string& addonName,
                              const std::string& clusterName) {
  return util::Wrapf(std::move(cause),
                     "addon {} in the cluster {} is being deleted; run 'tarn addon install delete "
                     "{} --cluster-name {}' to finish that first",
                     addonName, clusterName, addonName, clusterName);
}

// Absent and empty values are equal to each other, but not to "{}". Otherwise key order is
// ignored: {"a":1,"b":2} equals {"b":2,"a":1}. Text that does not parse equals nothing, not even
// itself, so callers treat it as a difference.
bool SameValues(const std::optional<api::RawJSON>& a, const std::optional<api::RawJSON>& b) {
  bool emptyA = !a || a->raw.empty(), emptyB = !b || b->raw.empty();
  if (emptyA || emptyB) return emptyA == emptyB;
  auto ja = a->Parse(), jb = b->Parse();
  return ja && jb && util::SortKeys(*ja) == util::SortKeys(*jb);
}

namespace {

// The AddonInstall in ns that uses the AddonConfig `configName`: the one
// install create makes for the add-on, else any that names it.
util::Result<std::optional<api::AddonInstall>> installUsing(kube::Client& c,
                                                            const std::string& ownInstall,
                                                            const std::string& configName,
                                                            const std::string& ns) {
  api::AddonInstallList installs;
  if (auto st =
          c.ListResources(installs, {.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(std::move(st.error()));
  }
  std::optional<api::AddonInstall> other;
  for (auto& install : installs.items) {
    // The command's own install wins even when another match came earlier in the list, since only
    // that one can be left from an earlier run of the same command. It is returned whatever config
    // it names.
    if (install.metadata.name == ownInstall) return std::optional(std::move(install));
    if (!other && install.spec.addonConfigNameTemplate == configName) other = std::move(install);
  }
  // Empty when no install uses the config, which callers must keep apart from a failed list.
  return other;
}

// A ClusterAddon of the add-on on the cluster is left while its AddonInstall
// is gone: a delete is waiting for the controllers.
util::Result<bool> clusterAddonLeft(kube::Client& c, const CreateAddonInstallOptions& o) {
  api::ClusterAddonList list;
  if (auto st = c.ListResources(
          list, {.Namespace = o.Namespace, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(std::move(st.error()));
  }
  return !clusterAddonsOf(std::move(list.items), o.AddonName, o.ClusterName).empty();
}

}  // namespace

// Success means the existing AddonConfig now carries the wanted values and create can go on. The
// checks run from deletion, through an install that holds the config, to a leftover ClusterAddon;
// only past all of them may the values be overwritten. When the config is refused, failure comes
// back with the reason wrapped around it.
util::Status AdoptAddonConfig(kube::Client& c, const CreateAddonInstallOptions& o,
                              const api::AddonConfig& wanted, const api::AddonInstall& install,
                              util::Error failure) {
  const std::string& name = wanted.metadata.name;
  const std::string& ns = wanted.metadata.namespace_;
  api::AddonConfig existing;
  // If the config cannot be read there is nothing to adopt, and the caller's original failure says
  // more than this one.
  if (auto st = c.GetResource(existing, name, ns); !st) return util::Fail(std::move(failure));
  // An object with a deletion timestamp can still be read but is on its way out, so building on it
  // would lose the config later.
  if (!existing.metadata.deletionTimestamp.empty()) {
    return util::Fail(BeingDeletedError(std::move(failure), o.AddonName, o.ClusterName));
  }
  auto holder = installUsing(c, install.metadata.name, name, ns);
  if (!holder) return util::Fail(std::move(holder.error()));
  // The outer value is the Result, already checked above; this tests the optional inside it.
  if (*holder) {
    const api::AddonInstall& h = **holder;
    if (!h.metadata.deletionTimestamp.empty()) {
      return util::Fail(BeingDeletedError(std::move(failure), o.AddonName, o.ClusterName));
    }
    // An earlier run of this very command got as far as its AddonInstall.
    if (h.metadata.name == install.metadata.name && h.spec == install.spec &&
        SameValues(existing.spec.values, wanted.spec.values)) {
      return {};
    }
    // Another install, or the same one with a different spec or values, is in use. Writing the new
    // values here would silently change an installed add-on.
    return util::Fail(
        AlreadyInstalledError(std::move(failure), o.AddonName, o.ClusterName, h.metadata.name));
  }
  // Asked only once no AddonInstall holds the config, because beside a live install a ClusterAddon
  // is no sign of a delete.
  auto left = clusterAddonLeft(c, o);
  if (!left) return util::Fail(std::move(left.error()));
  if (*left) return util::Fail(BeingDeletedError(std::move(failure), o.AddonName, o.ClusterName));

  if (SameValues(existing.spec.values, wanted.spec.values)) return {};
  logging::V(3).Infof(
      "AddonConfig {} under namespace {} is left from an earlier run; using it "
      "with the values of this one",
      name, ns);
  // Starts from the object as read, so that its metadata and other spec fields are sent back and
  // only the values differ.
  api::AddonConfig updated = existing;
  updated.spec.values = wanted.spec.values;
  if (auto st = c.UpdateResource(updated, name, ns); !st) {
    // A lost answer: the values may be there all the same.
    api::AddonConfig now;
    // GetResource must come before SameValues, as it fills now. If the re-read fails or shows
    // other values, the update's error is reported.
    if (kube::IsNoAnswer(st.error()) && c.GetResource(now, name, ns) &&
        SameValues(now.spec.values, wanted.spec.values)) {
      return {};
    }
    return util::Fail(
        util::Wrapf(st.error(), "failed to update AddonConfig {} under namespace {}", name, ns));
  }
  return {};
}

// Unlike the config, an existing AddonInstall is never modified: an equal spec counts as success,
// and any difference is refused with a pointer to update.
util::Status AdoptAddonInstall(kube::Client& c, const CreateAddonInstallOptions& o,
                               const api::AddonInstall& wanted, util::Error failure) {
  api::AddonInstall existing;
  if (!c.GetResource(existing, wanted.metadata.name, wanted.metadata.namespace_)) {
    return util::Fail(std::move(failure));
  }
  if (!existing.metadata.deletionTimestamp.empty()) {
    return util::Fail(BeingDeletedError(std::move(failure), o.AddonName, o.ClusterName));
  }
  if (existing.spec == wanted.spec) return {};
  return util::Fail(AlreadyInstalledError(std::move(failure), o.AddonName, o.ClusterName,
                                          existing.metadata.name));
}

}  // namespace drel::addons
