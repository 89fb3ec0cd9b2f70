// Migrating a PackageInstall of a workload cluster to an add-on: checks on
// both clusters first, then the hand-over on the workload cluster, the add-on
// install on the management cluster and the cleanup of the old objects.

#include "addons/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "addons/compose.h"
#include "addons/drel_client.h"
#include "kube/api_errors.h"
#include "logging/log.h"
#include "util/file.h"
#include "util/json.h"
#include "util/yaml.h"

namespace drel::addons {

namespace {

// Reads and writes of the hand-over: every 5 s for up to 10 s.
constexpr kube::PollOptions kHandOverPoll{std::chrono::seconds(5), std::chrono::seconds(10)};
// The workload cluster's kubeconfig Secret: every second for up to 3 s.
constexpr kube::PollOptions kKubeconfigPoll{std::chrono::seconds(1), std::chrono::seconds(3)};
// Sent as a merge patch, so only spec.noopDelete changes and the other fields of the
// PackageInstall keep their values.
constexpr std::string_view kNoopDeletePatch = R"({"spec": {"noopDelete": true}})";

// Deletes one object made for the old PackageInstall and waits until it is gone.
template <api::Object T>
util::Status deletePkgiResource(kube::Client& w, T obj, const std::string& name,
                                const std::string& ns) {
  const std::string kind(T::kType.kind);
  obj.metadata.name = name;
  // ClusterRole and ClusterRoleBinding are cluster-scoped, so their object carries no namespace.
  // For them ns still goes into the messages and the wait call.
  if (T::kType.namespaced) obj.metadata.namespace_ = ns;
  if (auto st = w.DeleteResource(obj); !st) {
    // An object that is already gone counts as deleted, which lets a repeated run go through the
    // same cleanup without failing on what the last one removed.
    if (util::IsNotFound(st.error())) {
      logging::Infof("{} {} under namespace {} has been deleted", kind, name, ns);
      return {};
    }
    return util::Fail(
        util::Wrapf(st.error(), "unable to delete {} Resource {}:{}", kind, name, ns));
  }
  logging::Infof("Waiting for deleting {} {} under namespace {}", kind, name, ns);
  T current;
  // An accepted delete doesn't mean the object is gone, since finalizers can hold it. The wait is
  // bounded by kHandOverPoll, and running out of time is returned as an error like a refused
  // delete.
  if (auto st = w.WaitForResourceDeletion(current, name, ns, nullptr, kHandOverPoll); !st) {
    logging::Warningf("Failed to delete {} {} under namespace {}. Please delete it manually", kind,
                      name, ns);
    return st;
  }
  logging::Infof("{} {} under namespace {} has been deleted", kind, name, ns);
  return {};
}

// Values whose document is empty (an empty file, only comments, a bare null)
// are empty values: validated as an empty object and never saved.
api::RawJSON emptyIfNull(api::RawJSON values) {
  // Two kinds of "nothing" travel through this code: an empty optional means that no values were
  // found, while a present RawJSON with empty raw text means that a document was found and held
  // nothing. Only the second goes on to validation, so the optional must stay engaged here.
  if (values.raw == "null") values.raw.clear();
  return values;
}

// Nothing when no object of the kind is called name in ns; the error its
// later creation would meet when one is; the read's error when it fails.
template <api::Object T>
util::Status refuseExisting(kube::Client& c, const std::string& name, const std::string& ns) {
  T existing;
  auto st = c.GetResource(existing, name, ns);
  // The sense is inverted: a successful read is the failure case. The wrapped error is built as an
  // "already exists" error so that MigratePackageInstall can tell it from a failed read with
  // IsAlreadyExists.
  if (st) {
    return util::Fail(util::Wrapf(kube::NewAlreadyExistsError(T::kType, name),
                                  "error while creating object for {} {}/{}",
                                  kube::QuotedTypeInfo<T>(), ns, name));
  }
  if (util::IsNotFound(st.error())) return {};
  return util::Fail(
      util::Wrapf(st.error(), "unable to check for an existing {} {}/{}", T::kType.kind, ns, name));
}

// On the app ConfigMap copy: "<namespace>/<name>" of the PackageInstall it was
// copied from, so that a later run finds the old package once the
// PackageInstall is gone.
const std::string kMigratedFromAnnotation = std::string(api::AddonGroup) + "/migrated-from";

// The PackageInstall as a run finds it: absent once an earlier run (or
// anyone) removed it, or present and maybe already being deleted.
struct PackageInstallState {
  // An object that is still being deleted is kept here rather than dropped, because its namespace
  // and its values reference are still needed by handOver and composeValues.
  std::optional<api::PackageInstall> pkgi;
  // Whether the PackageInstall is gone or on its way out: the hand-over is
  // past its delete and the run resumes from what is left.
  bool Removed() const { return !pkgi || !pkgi->metadata.deletionTimestamp.empty(); }
};

// Only "not found" becomes an empty state. A failed list, or several PackageInstalls of the same
// name, stays an error, so a run never takes a broken read for a package that an earlier run
// removed.
util::Result<PackageInstallState> lookupPackageInstall(kube::Client& w,
                                                       const MigratePKGIOptions& o) {
  auto pkgi = CheckPackageInstall(w, o.PkgiName, o.PkgiNamespace);
  if (pkgi) return PackageInstallState{std::move(*pkgi)};
  if (!util::IsNotFound(pkgi.error())) return util::Fail(std::move(pkgi.error()));
  return PackageInstallState{};
}

// For cluster "c1" and add-on "foo" this gives "c1-foo.app". The name doesn't contain the old
// package's name, so the annotation is what ties a copy to its PackageInstall.
std::string copyName(const MigratePKGIOptions& o) {
  return getConfigMapName(getNewAddonPKGIName(o.AddonName, o.ClusterName));
}

// The copy of the old app ConfigMap: its labels, annotations and data, marked
// with the PackageInstall it belongs to.
api::ConfigMap copyOf(api::ConfigMap old, const MigratePKGIOptions& o) {
  // Starts from a fresh object, not from the old one renamed: the old metadata also holds
  // server-set fields such as resourceVersion, with which a create is refused, and owner
  // references, which could get the copy removed along with its old owner.
  api::ConfigMap copy;
  copy.metadata.name = copyName(o);
  copy.metadata.namespace_ = std::string(kPackageInstallNamespace);
  copy.metadata.labels = std::move(old.metadata.labels);
  copy.metadata.annotations = std::move(old.metadata.annotations);
  // o.PkgiNamespace has to be filled in by now, or the mark would lack its first half. handOver
  // settles it before it asks for the copy.
  copy.metadata.annotations[kMigratedFromAnnotation] = o.PkgiNamespace + "/" + o.PkgiName;
  copy.data = std::move(old.data);
  return copy;
}

// Whether an existing copy holds what this run would write (the mark aside:
// a copy made before it existed counts too).
bool sameCopy(const api::ConfigMap& want, const api::ConfigMap& have) {
  // Takes the map by value, so erasing the mark changes neither ConfigMap.
  auto annotations = [](std::map<std::string, std::string> a) {
    a.erase(kMigratedFromAnnotation);
    return a;
  };
  return want.metadata.labels == have.metadata.labels && want.data == have.data &&
         annotations(want.metadata.annotations) == annotations(have.metadata.annotations);
}

// The namespace of a PackageInstall that is gone, from what the hand-over
// leaves: the mark on the copy, else the one namespace holding the old app
// ConfigMap. Error when neither tells.
util::Result<std::string> findRemovedPackageNamespace(kube::Client& w,
                                                      const MigratePKGIOptions& o) {
  const std::string name = copyName(o);
  const std::string drelNs(kPackageInstallNamespace);
  api::ConfigMap copy;
  // The copy is asked first because its mark names the namespace outright. When the copy is
  // missing, carries no mark or is marked for another package, the search below takes over; other
  // read errors end the lookup.
  if (auto st = w.GetResource(copy, name, drelNs); st) {
    auto it = copy.metadata.annotations.find(kMigratedFromAnnotation);
    // With PkgiName "pkg", the mark "ns1/pkg" has 7 characters, and 7 - 3 - 1 leaves the first 3,
    // "ns1". Matching on "/pkg" with the slash keeps a package called "my-pkg" from being taken
    // for "pkg".
    if (it != copy.metadata.annotations.end() && it->second.ends_with("/" + o.PkgiName)) {
      return it->second.substr(0, it->second.size() - o.PkgiName.size() - 1);
    }
  } else if (!util::IsNotFound(st.error())) {
    return util::Fail(
        util::Wrapf(st.error(), "unable to get the ConfigMap {} under namespace {}", name, drelNs));
  }
  const std::string appName = getConfigMapName(o.PkgiName);
  api::ConfigMapList list;
  // An empty Namespace lists across all namespaces, and the field selector narrows the answer to
  // the one name. The loop below compares the name again, so the count doesn't rest on the
  // selector alone.
  if (auto st =
          w.ListResources(list, kube::ListOptions{.Namespace = "",
                                                  .LabelSelector = "",
                                                  .FieldSelector = "metadata.name=" + appName});
      !st) {
    return util::Fail(util::Wrapf(st.error(), "failed to list ConfigMaps {}", appName));
  }
  std::vector<std::string> namespaces;
  for (const auto& cm : list.items) {
    if (cm.metadata.name == appName) namespaces.push_back(cm.metadata.namespace_);
  }
  // Only a single hit is conclusive. With two namespaces holding a "pkg.app", either could be the
  // old package's, and the cleanup would later delete objects in the chosen one, so the user has
  // to name it.
  if (namespaces.size() == 1) {
    logging::Infof(
        "PackageInstall {} was removed by an earlier run; its ConfigMap {} is in "
        "namespace {}",
        o.PkgiName, appName, namespaces.front());
    return namespaces.front();
  }
  if (namespaces.empty()) {
    return util::Failf(
        "packageInstall {} has been deleted. Please specify "
        "--existing-package-install-namespace if you want to continue migration",
        o.PkgiName);
  }
  return util::Failf(
      "packageInstall {} has been deleted and ConfigMap {} exists in {} namespaces. Please specify "
      "--existing-package-install-namespace if you want to continue migration",
      o.PkgiName, appName, namespaces.size());
}

// The values of a PackageInstall that is gone: its values Secret, as long as
// the cleanup has not removed it.
util::Result<std::optional<api::RawJSON>> leftoverValues(kube::Client& w,
                                                         const MigratePKGIOptions& o) {
  // Must stay the same as the Secret name in ListPkgiCreatedResources: package "pkg" in "ns1"
  // gives "pkg-ns1-values". The PackageInstall's own reference can't be followed any more, so the
  // name is rebuilt.
  const std::string name = fmt::format("{}-{}-values", o.PkgiName, o.PkgiNamespace);
  auto fail = [](util::Error e) {
    return util::Fail(util::Wrap(std::move(e),
                                 "failed to get PackageInstall configurations. Please use -f to "
                                 "run migrate command"));
  };
  api::Secret secret;
  if (auto st = w.GetResource(secret, name, o.PkgiNamespace); !st) {
    if (!util::IsNotFound(st.error())) {
      return fail(util::Wrap(st.error(), "failed to get Secret resource"));
    }
    logging::Infof(
        "PackageInstall {}:{} was removed by an earlier run and its values Secret {} is gone: no "
        "values to carry over",
        o.PkgiName, o.PkgiNamespace, name);
    // Not an error: in MigratePackageInstall the cleanup that deletes this Secret comes after the
    // add-on install has succeeded. The empty optional makes the run go on without values, and
    // installAddon then leaves the configuration out of its comparison.
    return std::optional<api::RawJSON>();
  }
  logging::Infof(
      "PackageInstall {}:{} was removed by an earlier run; reading its values from Secret {}",
      o.PkgiName, o.PkgiNamespace, name);
  // With no key there would be nothing for begin() to point to, and with several it would be
  // unclear which one holds the values.
  if (secret.data.size() != 1) {
    return fail(util::Errorf("manually created values Secret has {} keys", secret.data.size()));
  }
  return BytesToApiextensionsJSON(secret.data.begin()->second);
}

// The values for the add-on (see ComposeDataValues), with the PackageInstall
// already looked up.
util::Result<std::optional<api::RawJSON>> composeValues(kube::Client& w, MigratePKGIOptions& o,
                                                        const PackageInstallState& state) {
  // A config file wins over whatever the cluster holds. This branch reads nothing from the cluster
  // and leaves o.PkgiNamespace as it was, so handOver must be able to fill it in by itself.
  if (!o.ConfigFile.empty()) {
    auto values = composeAddonConfigJSON(o.ConfigFile);
    if (!values) return util::Fail(std::move(values.error()));
    return std::optional<api::RawJSON>(emptyIfNull(std::move(*values)));
  }
  if (!state.pkgi) {
    if (o.PkgiNamespace.empty()) {
      auto ns = findRemovedPackageNamespace(w, o);
      if (!ns) return util::Fail(std::move(ns.error()));
      // Written back into the caller's options: the name of the saved file, the hand-over and the
      // cleanup all use this namespace afterwards.
      o.PkgiNamespace = *ns;
    }
    return leftoverValues(w, o);
  }
  // Also taken for a PackageInstall that is being deleted, since its spec can still be read and
  // names the Secret directly.
  const api::PackageInstall& pkgi = *state.pkgi;
  logging::Infof("Reading data configurations for PackageInstall {} in namespace {}",
                 pkgi.metadata.name, pkgi.metadata.namespace_);
  o.PkgiNamespace = pkgi.metadata.namespace_;
  auto values = GetSecretData(w, pkgi);
  if (!values) {
    return util::Fail(util::Wrap(values.error(),
                                 "failed to get PackageInstall configurations. Please use -f to "
                                 "run migrate command"));
  }
  if (!*values) {
    logging::Infof("No data values for PackageInstall {}:{}. Using default values configuration",
                   pkgi.metadata.name, pkgi.metadata.namespace_);
  }
  return values;
}

// The copy to create, or nothing when an earlier run made it already. A copy
// that holds something else stops the run.
util::Result<std::optional<api::ConfigMap>> prepareCopy(kube::Client& w,
                                                        const MigratePKGIOptions& o, bool removed) {
  const std::string name = copyName(o);
  const std::string drelNs(kPackageInstallNamespace);
  api::ConfigMap existing;
  bool haveCopy = true;
  if (auto st = w.GetResource(existing, name, drelNs); !st) {
    if (!util::IsNotFound(st.error())) {
      return util::Fail(util::Wrapf(st.error(), "unable to get the ConfigMap {} under namespace {}",
                                    name, drelNs));
    }
    haveCopy = false;
  }
  // The empty optional is a success that tells handOver there is nothing left to create.
  auto copied = [&]() -> util::Result<std::optional<api::ConfigMap>> {
    logging::Infof("ConfigMap {} under namespace {} was copied by an earlier run", name, drelNs);
    return std::optional<api::ConfigMap>();
  };
  api::ConfigMap want;
  if (haveCopy && removed) {
    // The cleanup of an earlier run may have removed the old ConfigMap: the
    // copy is all that is left of it.
    const std::string oldName = getConfigMapName(o.PkgiName);
    api::ConfigMap old;
    // Read without kHandOverPoll, unlike in RenamePKGIAppConfigmap: here a missing ConfigMap is an
    // answer, not something to wait out.
    if (auto st = w.GetResource(old, oldName, o.PkgiNamespace); !st) {
      if (util::IsNotFound(st.error())) return copied();
      return util::Fail(util::Wrapf(st.error(), "unable to get the ConfigMap {} under namespace {}",
                                    oldName, o.PkgiNamespace));
    }
    want = copyOf(std::move(old), o);
  } else {
    // Reached without a copy, or with one while the PackageInstall is still in place. In both
    // cases the old ConfigMap has to exist, so its absence is an error even on a resumed run.
    auto copy = RenamePKGIAppConfigmap(w, o);
    if (!copy) return util::Fail(std::move(copy.error()));
    if (!haveCopy) return std::optional<api::ConfigMap>(std::move(*copy));
    want = std::move(*copy);
  }
  if (sameCopy(want, existing)) return copied();
  return util::Failf(
      "new ConfigMap {} has existed. Please check it and try to use 'tarn addon install'", name);
}

// The hand-over (see MigratePackageInstallWithClient), with the PackageInstall
// already looked up.
util::Status handOver(kube::Client& w, MigratePKGIOptions& o, const PackageInstallState& state) {
  if (!state.pkgi) {
    if (o.PkgiNamespace.empty()) {
      auto ns = findRemovedPackageNamespace(w, o);
      if (!ns) return util::Fail(std::move(ns.error()));
      o.PkgiNamespace = *ns;
    }
    // An earlier run removed it: carry on with what is left.
  } else if (!state.Removed()) {
    // Checked only while the PackageInstall is untouched. One that is already being deleted has
    // passed this check or was removed by someone else, and stopping on its condition would leave
    // the migration half done.
    if (!state.pkgi->HasTrueCondition("ReconcileSucceeded")) {
      return util::Failf(
          "unable to migrate for packageInstall {}/{} is not in ReconcileSucceeded "
          "status",
          o.PkgiNamespace, o.PkgiName);
    }
    o.PkgiNamespace = state.pkgi->metadata.namespace_;
  } else {
    o.PkgiNamespace = state.pkgi->metadata.namespace_;
    logging::Infof("PackageInstall {}/{} is being deleted by an earlier run", o.PkgiNamespace,
                   o.PkgiName);
  }
  // A copy that holds something else is refused before the PackageInstall is
  // touched: the run would stop after it is gone, leaving its software
  // managed by nothing.
  auto copy = prepareCopy(w, o, state.Removed());
  if (!copy) return util::Fail(std::move(copy.error()));
  // A PackageInstall that is on its way out is neither patched nor deleted a second time.
  if (!state.Removed()) {
    if (auto st = NoopDeletePackageInstall(w, o.PkgiName, o.PkgiNamespace); !st) return st;
  }
  // *copy is the inner optional, empty when the copy is already in place. Should a run stop
  // between the delete above and the create below, the next one finds neither PackageInstall nor
  // copy and builds the copy again from the old ConfigMap, which stays until the cleanup.
  if (!*copy) return {};
  return ApplyAppConfigmap(w, **copy);
}

// Whether an AddonInstall found on a resumed run is the one this migration
// makes. Without values of its own the run cannot tell whether the earlier
// one had any, so the configuration it names is not compared then.
bool sameAddonInstall(const api::AddonInstall& want, const api::AddonInstall& have,
                      bool compareConfig) {
  // Yields nothing when there is no release filter or no reference in it, so two installs without
  // a fixed release compare as equal. The unknown member is reset on both sides to keep it out of
  // the comparison.
  auto ref = [](const api::AddonInstall& ai) -> std::optional<api::AddonReleaseFilterRef> {
    if (!ai.spec.releaseFilter || !ai.spec.releaseFilter->ref) return std::nullopt;
    api::AddonReleaseFilterRef r = *ai.spec.releaseFilter->ref;
    r.unknown = util::Json::object();
    return r;
  };
  bool config =
      !compareConfig || want.spec.addonConfigNameTemplate == have.spec.addonConfigNameTemplate;
  // The install made here is expected to have no release selector, so one found on the existing
  // object already makes it a different install, whatever its reference says.
  return want.spec.addonRef.name == have.spec.addonRef.name &&
         want.spec.clusters == have.spec.clusters &&
         (!have.spec.releaseFilter || !have.spec.releaseFilter->selector) &&
         ref(want) == ref(have) && config;
}

// Equal text is the quick answer. Otherwise both sides are parsed, so {"a":1} and {"a": 1} count
// as the same. Text that doesn't parse, such as an empty string against a document, counts as
// different, which leads the caller to write the new values.
bool sameValues(const std::optional<api::RawJSON>& a, const api::RawJSON& b) {
  if (!a) return b.raw.empty();
  if (a->raw == b.raw) return true;
  auto x = a->Parse();
  auto y = b.Parse();
  return x && y && *x == *y;
}

}  // namespace

std::string getConfigMapName(const std::string& name) { return name + ".app"; }

// The cluster name comes first in the result although it is the second argument: add-on "foo" on
// cluster "c1" gives "c1-foo". Swapped arguments would compile and yield a wrong name.
std::string getNewAddonPKGIName(const std::string& addonName, const std::string& clusterName) {
  return clusterName + "-" + addonName;
}

// ---- On the workload cluster.

util::Result<api::PackageInstall> CheckPackageInstall(kube::Client& w, const std::string& name,
                                                      const std::string& ns) {
  // Lists and filters by name instead of getting one object, because ns may be empty when the user
  // gave no namespace, and the list then covers all of them.
  api::PackageInstallList list;
  if (auto st = w.ListResources(
          list, kube::ListOptions{.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(util::Wrapf(st.error(), "failed to list PackageInstalls {}", name));
  }
  std::vector<api::PackageInstall> found;
  for (auto& item : list.items) {
    if (item.metadata.name == name) found.push_back(std::move(item));
  }
  // Has to be a "not found" error and not a plain failure: lookupPackageInstall recognises it and
  // treats the package as already removed.
  if (found.empty()) return util::Fail(kube::NewNotFoundError(api::PackageInstall::kType, name));
  // Names are unique within a namespace, so this happens when ns is empty and two namespaces hold
  // a package of the same name.
  if (found.size() > 1) {
    return util::Failf("{} PackageInstall(s) found with name {} and namespace {}", found.size(),
                       name, ns);
  }
  return std::move(found.front());
}

util::Result<std::optional<api::RawJSON>> BytesToApiextensionsJSON(std::string_view bytes) {
  // Empty bytes give an empty optional, meaning no values at all. A text with only a comment is
  // not empty: it converts to null and comes back as a present value with empty raw text.
  if (bytes.empty()) return std::optional<api::RawJSON>();
  auto j = util::YAMLToJSON(bytes, /*strict=*/false);
  if (!j) return util::Fail(util::Wrap(j.error(), "failed to convert to JSON"));
  // The raw value keeps the compact text of the document.
  std::string raw = util::MarshalJSON(*j);
  if (auto parsed = util::ParseJSON(raw); !parsed) {
    return util::Fail(util::Wrap(parsed.error(), "failed to unmarshal into apiextensionsv1.JSON"));
  }
  return std::optional<api::RawJSON>(emptyIfNull(api::RawJSON{std::move(raw)}));
}

util::Result<std::optional<api::RawJSON>> GetSecretData(kube::Client& w,
                                                        const api::PackageInstall& pkgi) {
  const auto& values = pkgi.spec.values;
  // No reference at all is the normal case of a package running on its defaults, so it is a
  // success with an empty optional. From here on, anything but one reference to a Secret with one
  // key is an error, since no rule says how to merge several.
  if (values.empty()) {
    logging::Infof("PackageInstall {}:{} uses the default configuration", pkgi.metadata.name,
                   pkgi.metadata.namespace_);
    return std::optional<api::RawJSON>();
  }
  if (values.size() > 1) return util::Failf("expected 1 values reference, found {}", values.size());
  if (!values.front().secretRef) return util::Failf("values do not reference a Secret");
  api::Secret secret;
  // The reference gives only a name; the Secret is looked for in the PackageInstall's own
  // namespace.
  if (auto st = w.GetResource(secret, values.front().secretRef->name, pkgi.metadata.namespace_);
      !st) {
    return util::Fail(util::Wrap(st.error(), "failed to get Secret resource"));
  }
  if (secret.data.size() != 1) {
    return util::Failf("manually created values Secret has {} keys", secret.data.size());
  }
  return BytesToApiextensionsJSON(secret.data.begin()->second);
}

util::Result<std::optional<api::RawJSON>> ComposeDataValues(kube::Client& w,
                                                            MigratePKGIOptions& o) {
  // The empty state is only a placeholder: with a config file set, composeValues returns before it
  // looks at the state, and the workload cluster isn't asked for the PackageInstall.
  if (!o.ConfigFile.empty()) return composeValues(w, o, PackageInstallState{});
  auto state = lookupPackageInstall(w, o);
  if (!state) return util::Fail(std::move(state.error()));
  return composeValues(w, o, *state);
}

util::Result<std::string> SaveResource(const std::string& pattern,
                                       const std::optional<api::RawJSON>& values) {
  // Having nothing to save is a success with an empty path, so a caller must not take the returned
  // string for a file without checking it.
  if (!values || values->raw.empty()) {
    logging::Infof("No configuration data provided, skipping save for {}", pattern);
    return std::string();
  }
  // The pattern names a file in the temporary directory, never a path.
  if (pattern.find('/') != std::string::npos) {
    return util::Fail(util::Wrap(util::Errorf("pattern contains path separator"),
                                 "error while creating temp file"));
  }
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it is set and not empty; otherwise /tmp is used.
  std::string dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string path = util::JoinPath(dir, pattern + "XXXXXX");
  // mkostemp replaces the six X in place, so it needs a writable buffer that ends in a null
  // character. The real file name is read back from the buffer afterwards.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  // Created exclusively with owner-only permissions, closed on exec.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    return util::Fail(
        util::Wrap(util::Errorf("{}", util::ErrnoText(errno)), "error while creating temp file"));
  }
  path.assign(buf.data());
  std::string_view data = values->raw;
  // write may take less than it is offered: if 60 of 100 bytes go out, remove_prefix leaves the
  // other 40 for the next round. A call interrupted by a signal before writing anything is simply
  // repeated.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close, which may overwrite errno and so hide the real cause.
      int err = errno;
      ::close(fd);
      return util::Fail(
          util::Wrap(util::Errorf("{}", util::ErrnoText(err)), "error while writing JSON to file"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so the file counts as saved only once
  // this succeeds.
  if (::close(fd) != 0) {
    return util::Fail(
        util::Wrap(util::Errorf("{}", util::ErrnoText(errno)), "error while writing JSON to file"));
  }
  return path;
}

// Renames nothing on the cluster: it reads the old ConfigMap and returns the new one in memory.
// Creating it is left to ApplyAppConfigmap, and the old one stays until DeletePkgiCreatedResources
// runs.
util::Result<api::ConfigMap> RenamePKGIAppConfigmap(kube::Client& w, const MigratePKGIOptions& o) {
  const std::string oldName = getConfigMapName(o.PkgiName);
  api::ConfigMap old;
  if (auto st = w.GetResource(old, oldName, o.PkgiNamespace, nullptr, kHandOverPoll); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get the ConfigMap {} under namespace {}",
                                  oldName, o.PkgiNamespace));
  }
  return copyOf(std::move(old), o);
}

util::Status CheckPackageInstallNoopDelete(kube::Client& w, const std::string& name,
                                           const std::string& ns) {
  api::PackageInstall pkgi;
  // Passed to GetResource together with kHandOverPoll, so that the read is judged by the field and
  // not merely by the object being there.
  auto verify = [&](const api::PackageInstall& p) -> util::Status {
    if (p.spec.noopDelete) return {};
    return util::Failf("noopDelete is not set to true for packageInstall {}/{}", ns, name);
  };
  if (auto st = w.GetResource(pkgi, name, ns, verify, kHandOverPoll); !st) {
    return util::Fail(util::Wrapf(
        st.error(), "failed to validate the packageInstall {}/{} noopDelete field", ns, name));
  }
  return {};
}

// The order is what protects the installed software: set noopDelete, confirm it by a fresh read,
// and only then delete. With the field set, the delete drops the PackageInstall but leaves what it
// installed running for the add-on to take over; without it, that software would be removed too.
util::Status NoopDeletePackageInstall(kube::Client& w, const std::string& name,
                                      const std::string& ns) {
  api::PackageInstall pkgi;
  if (auto st =
          w.PatchResource(pkgi, name, ns, kNoopDeletePatch, kube::kMergePatchType, kHandOverPoll);
      !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "unable to patch the packageInstall {}/{} with "
                                  "noopDelete",
                                  ns, name));
  }
  if (auto st = CheckPackageInstallNoopDelete(w, name, ns); !st) return st;
  // pkgi starts out empty and gets its name and namespace from the patch call above, so this
  // delete depends on that call having filled it.
  if (auto st = w.DeleteResource(pkgi); !st) {
    return util::Fail(
        util::Wrapf(st.error(), "failed to delete the packageInstall {}/{}", ns, name));
  }
  return {};
}

util::Status ApplyAppConfigmap(kube::Client& w, api::ConfigMap& configMap) {
  const std::string name = configMap.metadata.name;
  const std::string ns = configMap.metadata.namespace_;
  if (auto st = w.CreateResource(configMap, name, ns); !st) {
    // Create never overwrites. prepareCopy found no such ConfigMap before the delete, so one that
    // exists now was made in between and is left as it is for the user to look at.
    if (util::IsAlreadyExists(st.error())) {
      return util::Failf(
          "new ConfigMap {} has existed. Please check it and try to use 'tarn addon install'",
          name);
    }
    return util::Fail(util::Wrapf(st.error(),
                                  "failed to apply the new ConfigMap {} under "
                                  "namespace {}",
                                  name, ns));
  }
  return {};
}

// The hand-over by itself, for a caller that hasn't looked the package up. MigratePackageInstall
// calls handOver directly instead, so that its checks and the hand-over work from the same lookup.
util::Status MigratePackageInstallWithClient(kube::Client& w, MigratePKGIOptions& o) {
  auto state = lookupPackageInstall(w, o);
  if (!state) return util::Fail(std::move(state.error()));
  return handOver(w, o, *state);
}

std::map<std::string, std::string> ListPkgiCreatedResources(const std::string& name,
                                                            const std::string& ns) {
  // One name for each kind. Package "pkg" in "ns1" gives "pkg.app", "pkg-ns1-cluster-role",
  // "pkg-ns1-cluster-rolebinding", "pkg-ns1-sa" and "pkg-ns1-values". The cluster-scoped names
  // need the namespace in them, as packages of the same name in two namespaces would otherwise
  // share one.
  return {
      {"ConfigMap", getConfigMapName(name)},
      {"ClusterRole", fmt::format("{}-{}-cluster-role", name, ns)},
      {"ClusterRoleBinding", fmt::format("{}-{}-cluster-rolebinding", name, ns)},
      {"ServiceAccount", fmt::format("{}-{}-sa", name, ns)},
      {"Secret", fmt::format("{}-{}-values", name, ns)},
  };
}

util::Status DeleteConfigMapsByPattern(kube::Client& w, const std::string& name,
                                       const std::string& ns) {
  // For "pkg" this is "pkg.app-change-", which doesn't match "pkg.app" itself; that one is deleted
  // on its own. Kubernetes selectors can't match a name by prefix, so the whole namespace is
  // listed and filtered here.
  const std::string prefix = name + ".app-change-";
  api::ConfigMapList list;
  if (auto st = w.ListResources(
          list, kube::ListOptions{.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "failed to list ConfigMaps contains {} under "
                                  "namespace {}",
                                  prefix + ".*", ns));
  }
  for (const auto& cm : list.items) {
    if (!cm.metadata.name.starts_with(prefix)) continue;
    if (auto st = deletePkgiResource(w, api::ConfigMap{}, cm.metadata.name, ns); !st) {
      logging::Warningf(
          "Failed to delete ConfigMap {} under namespace {}. Please delete it manually",
          cm.metadata.name, ns);
      // Stops at the first failure and leaves the remaining matches in place. A later run lists
      // them again by the same prefix.
      return st;
    }
  }
  return {};
}

util::Status DeletePkgiCreatedResources(kube::Client& w, const std::string& name,
                                        const std::string& ns) {
  auto names = ListPkgiCreatedResources(name, ns);
  std::vector<util::Error> failures;
  // Gathers failures instead of returning on the first, so that one stuck object doesn't keep the
  // others from being deleted.
  auto collect = [&](util::Status st) {
    if (!st) failures.push_back(std::move(st.error()));
  };
  // The keys have to match those of ListPkgiCreatedResources letter for letter: operator[] on a
  // missing key would insert an empty name and pass it on without a complaint.
  collect(deletePkgiResource(w, api::ConfigMap{}, names["ConfigMap"], ns));
  collect(deletePkgiResource(w, api::ClusterRole{}, names["ClusterRole"], ns));
  collect(deletePkgiResource(w, api::ClusterRoleBinding{}, names["ClusterRoleBinding"], ns));
  collect(deletePkgiResource(w, api::ServiceAccount{}, names["ServiceAccount"], ns));
  collect(deletePkgiResource(w, api::Secret{}, names["Secret"], ns));
  collect(DeleteConfigMapsByPattern(w, name, ns));
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) {
    if (!joined.empty()) joined += "\n";
    joined += f.Text();
  }
  // The single causes go to the log, while the caller gets one general error. In
  // MigratePackageInstall the add-on is already installed by now, so this error is about leftovers
  // and not about the migration itself.
  logging::Error(util::Error(joined),
                 "errors occurred while clearing PackageInstall Created "
                 "Resources");
  return util::Failf(
      "migration finished with errors. Some resources failed to be deleted. Please delete them "
      "manually");
}

// ---- The operation.

util::Result<std::optional<api::AddonRelease>> DrelClient::ResolveAddonRelease(
    kube::Client& m, const MigratePKGIOptions& o) {
  // With neither a version nor a release name there is nothing to pin. The empty optional is a
  // success, and the migration then goes on without validating the values and without a release
  // name for the install.
  if (o.Version.empty() && o.AddonReleaseName.empty()) {
    return std::optional<api::AddonRelease>();
  }
  auto release = GetAddonReleaseWithClusterClient(m, o.AddonReleaseName, o.AddonName, o.Version);
  if (!release) {
    return util::Fail(
        util::Wrap(util::Wrapf(release.error(), "failed to resolve add-on {}", o.AddonName),
                   "failed to resolve addon release"));
  }
  return std::optional<api::AddonRelease>(std::move(*release));
}

util::Status DrelClient::PreCheckDataValues(kube::Client& m,
                                            const std::optional<api::AddonRelease>& release,
                                            const std::optional<api::RawJSON>& values) {
  // An error and not a silent pass, so that values can't be taken for validated when there was
  // nothing to validate them against. MigratePackageInstall calls this only with a release at
  // hand.
  if (!release) return util::Failf("addonRelease is nil: cannot perform PreCheckDataValues");
  const auto& ref = release->spec.addonConfigDefinitionRef;
  if (!ref) {
    return util::Failf(
        "AddonConfigDefinition not found for AddonRelease {}. Please check the addon release is "
        "correct",
        release->metadata.name);
  }
  return ValidateCustomAddonConfigWithClient(m, values, ref->name, ref->namespace_);
}

// Works across two clusters: the management cluster's client reads the kubeconfig, and a second
// client built from it talks to the workload cluster. clusterName and ns therefore say where the
// cluster is kept on the management side. The caller owns the returned client.
util::Result<std::unique_ptr<kube::Client>> DrelClient::getWorkloadClusterClient(
    const std::string& clusterName, const std::string& ns) {
  // The kubeconfig stays in memory: the restricted client reads it from
  // there, so its credentials are never written to disk.
  auto fetch = [&]() -> util::Result<std::string> {
    auto m = getClusterClient();
    if (!m) {
      return util::Fail(util::Wrap(
          m.error(), "unable to get cluster client while getting workload cluster credentials"));
    }
    logging::V(3).Infof("Retrieving credentials for workload cluster {} \n", clusterName);
    auto kubeconfig = (*m)->GetKubeConfigForCluster(clusterName, ns, kKubeconfigPoll);
    if (!kubeconfig) {
      return util::Fail(util::Wrap(kubeconfig.error(),
                                   "unable to get cluster kubeconfig. Make sure the cluster name "
                                   "and namespace is correct"));
    }
    return kubeconfig;
  };
  auto kubeconfig = fetch();
  if (!kubeconfig) {
    return util::Fail(util::Wrap(kubeconfig.error(), "unable to get workload cluster credentials"));
  }
  // The client defaults: a workload cluster may take its time to answer.
  kube::Options options;
  options.GetClientInterval = kube::kDefaultGetClientInterval;
  options.GetClientTimeout = kube::kDefaultGetClientTimeout;
  // The kubeconfig's current context.
  auto w = clusterClientFactory_->NewClientFromKubeconfigBytes(*kubeconfig, "", options);
  if (!w) return util::Fail(util::Wrap(w.error(), "unable to create workload cluster client"));
  return std::move(*w);
}

// Takes the options by value because it completes them on the way: Namespace, PkgiNamespace and
// ConfigFile may all be filled in before they are used. The steps are ordered so that whatever can
// be refused is refused before handOver, since the deletion of the PackageInstall can't be taken
// back.
util::Status DrelClient::MigratePackageInstall(MigratePKGIOptions o) {
  auto mc = getClusterClient();
  if (!mc) {
    return util::Fail(util::Wrapf(mc.error(),
                                  "when migrating installed pkgi {} to addon {} for "
                                  "cluster {}",
                                  o.PkgiName, o.AddonName, o.ClusterName));
  }
  kube::Client& m = **mc;
  if (o.Namespace.empty()) {
    auto ns = m.GetCurrentNamespace();
    if (!ns) return util::Fail(util::Wrap(ns.error(), "failed to get current namespace"));
    o.Namespace = *ns;
  }
  if (auto addon = GetAddonObjectsWithClient(m, o.AddonName); !addon) {
    return util::Fail(util::Wrapf(addon.error(), "addon {} does not exist", o.AddonName));
  }
  auto release = ResolveAddonRelease(m, o);
  if (!release) return util::Fail(std::move(release.error()));
  // An empty name stands for "no release chosen" from here on; installAddon tests it to decide
  // whether a configuration takes part.
  const std::string releaseName = *release ? (*release)->metadata.name : "";

  auto wc = getWorkloadClusterClient(o.ClusterName, o.Namespace);
  if (!wc) {
    return util::Fail(util::Wrapf(wc.error(),
                                  "unable to get clusterclient for cluster {} under namespace {}",
                                  o.ClusterName, o.Namespace));
  }
  // A reference into what wc owns, so wc has to live until the last step, the cleanup, is through.
  kube::Client& w = **wc;

  // What an earlier run left decides where this one goes on: with the
  // PackageInstall gone, the steps it got through are found done.
  auto state = lookupPackageInstall(w, o);
  if (!state) {
    // With a config file no values are composed from the cluster, so the lookup error is returned
    // without the words about composing them.
    if (!o.ConfigFile.empty()) return util::Fail(std::move(state.error()));
    return util::Fail(util::Wrap(state.error(), "failed to compose addon data values"));
  }
  const bool resumed = state->Removed();

  // Has to come before the file is saved and before the hand-over: it may fill in o.PkgiNamespace,
  // and the Secret it reads is among the objects the cleanup deletes.
  auto values = composeValues(w, o, *state);
  if (!values) return util::Fail(util::Wrap(values.error(), "failed to compose addon data values"));

  if (!*release) {
    logging::Warningf(
        "Warning: Data values are not validated because neither --version nor "
        "--addon-release-name was specified\n");
  } else if (*values) {
    if (auto st = PreCheckDataValues(m, *release, *values); !st) {
      return util::Fail(util::Wrapf(
          st.error(), "failed during pre-check of data values for addon {}", releaseName));
    }
  } else {
    logging::Infof(
        "No configuration values found \u2014 skipping pre-check validation for "
        "PackageInstall {}",
        o.PkgiName);
  }

  // What the install on the management cluster would meet: refused now,
  // before the PackageInstall is handed over. Once it is gone, what is there
  // may be an earlier run's work, which the install step looks at.
  const bool withValuesFile = !o.ConfigFile.empty() || (*values && !(*values)->raw.empty());
  if (*release && withValuesFile && !resumed) {
    const std::string configName = getAddonConfigObjectName(o.ClusterName, o.AddonName);
    if (auto st = refuseExisting<api::AddonConfig>(m, configName, o.Namespace); !st) {
      // A failed read goes back as it is; only a real clash gets the message about creating the
      // AddonConfig.
      if (!util::IsAlreadyExists(st.error())) return st;
      return util::Fail(util::Wrapf(st.error(),
                                    "failed to create AddonConfig {} under namespace {}",
                                    configName, o.Namespace));
    }
  }
  // The AddonInstall is checked whether or not there are values or a release, since each migration
  // makes one.
  if (!resumed) {
    if (auto st = refuseExisting<api::AddonInstall>(
            m, getAddonInstallName(o.AddonName, o.ClusterName), o.Namespace);
        !st) {
      return st;
    }
  }

  if (o.ConfigFile.empty()) {
    if (*values && !(*values)->raw.empty()) {
      // Saved before the PackageInstall is deleted, so the values outlive it on disk, and a full
      // or read-only disk stops the run while the package is still untouched. Package "pkg" in
      // "ns1" gives a file named "pkg-ns1-config" plus six random characters.
      auto path = SaveResource(fmt::format("{}-{}-config", o.PkgiName, o.PkgiNamespace), *values);
      if (!path) {
        return util::Fail(util::Wrapf(path.error(),
                                      "failed to save configurations for "
                                      "PackageInstall {}",
                                      o.PkgiName));
      }
      logging::Infof("Configurations for PackageInstall {} saved to {}", o.PkgiName, *path);
      o.ConfigFile = *path;
    } else {
      logging::Infof(
          "Skipping config file save \u2014 no configuration data to persist for "
          "PackageInstall {}",
          o.PkgiName);
    }
  }

  // From here on the run changes the workload cluster. If a later step fails, the next run finds
  // the PackageInstall gone or going and continues as a resumed one.
  if (auto st = handOver(w, o, *state); !st) return st;

  CreateAddonInstallOptions install{
      .AddonName = o.AddonName,
      .Version = o.Version,
      .AddonReleaseName = releaseName,
      .AddonReleaseNamespace = *release ? (*release)->metadata.namespace_ : "",
      .AddonConfigName = "",
      .ClusterName = o.ClusterName,
      .Namespace = o.Namespace,
      .ConfigFile = o.ConfigFile};
  // Returning here skips the cleanup on purpose: the old values Secret and app ConfigMap are what
  // a resumed run reads its values and namespace from.
  if (auto st = installAddon(m, std::move(install), resumed); !st) return st;

  return DeletePkgiCreatedResources(w, o.PkgiName, o.PkgiNamespace);
}

util::Status DrelClient::installAddon(kube::Client& m, CreateAddonInstallOptions o, bool resumed) {
  // On a first run the checks in MigratePackageInstall have already refused existing objects, so
  // the create can go ahead directly.
  if (!resumed) return CreateAddonInstallWithClusterClient(m, std::move(o));
  // An earlier run may have got this far: what it made and this run would
  // make again counts as made.
  const bool withConfig = !o.AddonReleaseName.empty() && !o.ConfigFile.empty();
  const std::string configName = getAddonConfigObjectName(o.ClusterName, o.AddonName);
  // A separate copy, used only to work out the AddonInstall to compare with. o keeps its
  // ConfigFile and its empty AddonConfigName, because the create below still needs them if no
  // AddonConfig exists yet.
  CreateAddonInstallOptions composed = o;
  if (withConfig) composed.AddonConfigName = configName;
  api::AddonInstall want = composeAddonInstallObject(composed);
  const std::string& name = want.metadata.name;
  api::AddonInstall existing;
  if (auto st = m.GetResource(existing, name, o.Namespace); st) {
    // The AddonInstall is looked at before the AddonConfig: if it is there and matches, the
    // install step is done and the configuration isn't touched. One that differs is reported and
    // never overwritten.
    if (sameAddonInstall(want, existing, withConfig)) {
      logging::Infof("AddonInstall {} under namespace {} was created by an earlier run", name,
                     o.Namespace);
      return {};
    }
    return util::Fail(util::Wrapf(
        kube::NewAlreadyExistsError(api::AddonInstall::kType, name),
        "AddonInstall {}/{} differs from the one this migration makes; change it with 'tarn addon "
        "install update'",
        o.Namespace, name));
  } else if (!util::IsNotFound(st.error())) {
    return util::Fail(util::Wrapf(st.error(), "unable to check for an existing {} {}/{}",
                                  api::AddonInstall::kType.kind, o.Namespace, name));
  }
  if (withConfig) {
    api::AddonConfig config;
    if (auto st = m.GetResource(config, configName, o.Namespace); st) {
      // No AddonInstall uses it: it is the earlier run's, brought to this
      // run's values.
      auto values = composeAddonConfigJSON(o.ConfigFile);
      if (!values) {
        return util::Fail(util::Wrapf(
            values.error(), "failed to convert config file {} to JSON values", o.ConfigFile));
      }
      // Equal values skip the write. Otherwise the object just read is changed and sent back
      // whole, so its other fields are kept.
      if (sameValues(config.spec.values, *values)) {
        logging::Infof("AddonConfig {} under namespace {} was created by an earlier run",
                       configName, o.Namespace);
      } else {
        config.spec.values = std::move(*values);
        if (auto up = m.UpdateResource(config, configName, o.Namespace); !up) {
          return util::Fail(util::Wrapf(up.error(),
                                        "failed to update AddonConfig {} under namespace {}",
                                        configName, o.Namespace));
        }
      }
      // Switches the create below from making an AddonConfig out of the file to pointing at the
      // existing one; with ConfigFile still set, it would try to create the same name again.
      o.ConfigFile.clear();
      o.AddonConfigName = configName;
    } else if (!util::IsNotFound(st.error())) {
      return util::Fail(util::Wrapf(st.error(), "unable to check for an existing {} {}/{}",
                                    api::AddonConfig::kType.kind, o.Namespace, configName));
    }
  }
  // Reached when no AddonInstall exists. If no AddonConfig was found either, o still names the
  // config file and the create makes both, just as on a first run.
  return CreateAddonInstallWithClusterClient(m, std::move(o));
}

}  // namespace drel::addons
