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
constexpr std::string_view kNoopDeletePatch = R"({"spec": {"noopDelete": true}})";

// Deletes one object made for the old PackageInstall and waits until it is gone.
template <api::Object T>
util::Status deletePkgiResource(kube::Client& w, T obj, const std::string& name,
                                const std::string& ns) {
  const std::string kind(T::kType.kind);
  obj.metadata.name = name;
  if (T::kType.namespaced) obj.metadata.namespace_ = ns;
  if (auto st = w.DeleteResource(obj); !st) {
    if (util::IsNotFound(st.error())) {
      logging::Infof("{} {} under namespace {} has been deleted", kind, name, ns);
      return {};
    }
    return util::Fail(
        util::Wrapf(st.error(), "unable to delete {} Resource {}:{}", kind, name, ns));
  }
  logging::Infof("Waiting for deleting {} {} under namespace {}", kind, name, ns);
  T current;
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
  if (values.raw == "null") values.raw.clear();
  return values;
}

// Nothing when no object of the kind is called name in ns; the error its
// later creation would meet when one is; the read's error when it fails.
template <api::Object T>
util::Status refuseExisting(kube::Client& c, const std::string& name, const std::string& ns) {
  T existing;
  auto st = c.GetResource(existing, name, ns);
  if (st) {
    return util::Fail(util::Wrapf(kube::NewAlreadyExistsError(T::kType, name),
                                  "error while creating object for {} {}/{}",
                                  kube::QuotedTypeInfo<T>(), ns, name));
  }
  if (util::IsNotFound(st.error())) return {};
  return util::Fail(
      util::Wrapf(st.error(), "unable to check for an existing {} {}/{}", T::kType.kind, ns, name));
}

}  // namespace

std::string getConfigMapName(const std::string& name) { return name + ".app"; }

std::string getNewAddonPKGIName(const std::string& addonName, const std::string& clusterName) {
  return clusterName + "-" + addonName;
}

// ---- On the workload cluster.

util::Result<api::PackageInstall> CheckPackageInstall(kube::Client& w, const std::string& name,
                                                      const std::string& ns) {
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
  if (found.empty()) return util::Fail(kube::NewNotFoundError(api::PackageInstall::kType, name));
  if (found.size() > 1) {
    return util::Failf("{} PackageInstall(s) found with name {} and namespace {}", found.size(),
                       name, ns);
  }
  return std::move(found.front());
}

util::Result<std::optional<api::RawJSON>> BytesToApiextensionsJSON(std::string_view bytes) {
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
  if (values.empty()) {
    logging::Infof("PackageInstall {}:{} uses the default configuration", pkgi.metadata.name,
                   pkgi.metadata.namespace_);
    return std::optional<api::RawJSON>();
  }
  if (values.size() > 1) return util::Failf("expected 1 values reference, found {}", values.size());
  if (!values.front().secretRef) return util::Failf("values do not reference a Secret");
  api::Secret secret;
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
  if (!o.ConfigFile.empty()) {
    auto values = composeAddonConfigJSON(o.ConfigFile);
    if (!values) return util::Fail(std::move(values.error()));
    return std::optional<api::RawJSON>(emptyIfNull(std::move(*values)));
  }
  auto pkgi = CheckPackageInstall(w, o.PkgiName, o.PkgiNamespace);
  if (!pkgi) return util::Fail(std::move(pkgi.error()));
  logging::Infof("Reading data configurations for PackageInstall {} in namespace {}",
                 pkgi->metadata.name, pkgi->metadata.namespace_);
  o.PkgiNamespace = pkgi->metadata.namespace_;
  auto values = GetSecretData(w, *pkgi);
  if (!values) {
    return util::Fail(util::Wrap(values.error(),
                                 "failed to get PackageInstall configurations. Please use -f to "
                                 "run migrate command"));
  }
  if (!*values) {
    logging::Infof("No data values for PackageInstall {}:{}. Using default values configuration",
                   pkgi->metadata.name, pkgi->metadata.namespace_);
  }
  return values;
}

util::Result<std::string> SaveResource(const std::string& pattern,
                                       const std::optional<api::RawJSON>& values) {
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
  std::string dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string path = util::JoinPath(dir, pattern + "XXXXXX");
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
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return util::Fail(
          util::Wrap(util::Errorf("{}", util::ErrnoText(err)), "error while writing JSON to file"));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) {
    return util::Fail(
        util::Wrap(util::Errorf("{}", util::ErrnoText(errno)), "error while writing JSON to file"));
  }
  return path;
}

util::Result<api::ConfigMap> RenamePKGIAppConfigmap(kube::Client& w, const MigratePKGIOptions& o) {
  const std::string oldName = getConfigMapName(o.PkgiName);
  api::ConfigMap old;
  if (auto st = w.GetResource(old, oldName, o.PkgiNamespace, nullptr, kHandOverPoll); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get the ConfigMap {} under namespace {}",
                                  oldName, o.PkgiNamespace));
  }
  api::ConfigMap copy;
  copy.metadata.name = getConfigMapName(getNewAddonPKGIName(o.AddonName, o.ClusterName));
  copy.metadata.namespace_ = std::string(kPackageInstallNamespace);
  copy.metadata.labels = std::move(old.metadata.labels);
  copy.metadata.annotations = std::move(old.metadata.annotations);
  copy.data = std::move(old.data);
  return copy;
}

util::Status CheckPackageInstallNoopDelete(kube::Client& w, const std::string& name,
                                           const std::string& ns) {
  api::PackageInstall pkgi;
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

util::Status MigratePackageInstallWithClient(kube::Client& w, MigratePKGIOptions& o) {
  auto pkgi = CheckPackageInstall(w, o.PkgiName, o.PkgiNamespace);
  bool found = false;
  if (!pkgi) {
    if (!util::IsNotFound(pkgi.error())) return util::Fail(std::move(pkgi.error()));
    if (o.PkgiNamespace.empty()) {
      return util::Failf(
          "packageInstall {} has been deleted. Please specify "
          "--existing-package-install-namespace if you want to continue migration",
          o.PkgiName);
    }
    // An earlier run removed it: carry on with what is left.
  } else {
    if (!pkgi->HasTrueCondition("ReconcileSucceeded")) {
      return util::Failf(
          "unable to migrate for packageInstall {}/{} is not in ReconcileSucceeded "
          "status",
          o.PkgiNamespace, o.PkgiName);
    }
    o.PkgiNamespace = pkgi->metadata.namespace_;
    found = true;
  }
  auto copy = RenamePKGIAppConfigmap(w, o);
  if (!copy) return util::Fail(std::move(copy.error()));
  // A copy that exists already would stop the run after the PackageInstall is
  // gone, leaving its software managed by nothing: refuse while nothing changed.
  if (auto st = refuseExisting<api::ConfigMap>(w, copy->metadata.name, copy->metadata.namespace_);
      !st) {
    if (!util::IsAlreadyExists(st.error())) return st;
    return util::Failf(
        "new ConfigMap {} has existed. Please check it and try to use 'tarn addon install'",
        copy->metadata.name);
  }
  if (found) {
    if (auto st = NoopDeletePackageInstall(w, o.PkgiName, o.PkgiNamespace); !st) return st;
  }
  return ApplyAppConfigmap(w, *copy);
}

std::map<std::string, std::string> ListPkgiCreatedResources(const std::string& name,
                                                            const std::string& ns) {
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
      return st;
    }
  }
  return {};
}

util::Status DeletePkgiCreatedResources(kube::Client& w, const std::string& name,
                                        const std::string& ns) {
  auto names = ListPkgiCreatedResources(name, ns);
  std::vector<util::Error> failures;
  auto collect = [&](util::Status st) {
    if (!st) failures.push_back(std::move(st.error()));
  };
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
  const std::string releaseName = *release ? (*release)->metadata.name : "";

  auto wc = getWorkloadClusterClient(o.ClusterName, o.Namespace);
  if (!wc) {
    return util::Fail(util::Wrapf(wc.error(),
                                  "unable to get clusterclient for cluster {} under namespace {}",
                                  o.ClusterName, o.Namespace));
  }
  kube::Client& w = **wc;

  auto values = ComposeDataValues(w, o);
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
  // before the PackageInstall is handed over.
  const bool withValuesFile = !o.ConfigFile.empty() || (*values && !(*values)->raw.empty());
  if (*release && withValuesFile) {
    const std::string configName = getAddonConfigObjectName(o.ClusterName, o.AddonName);
    if (auto st = refuseExisting<api::AddonConfig>(m, configName, o.Namespace); !st) {
      if (!util::IsAlreadyExists(st.error())) return st;
      return util::Fail(util::Wrapf(st.error(),
                                    "failed to create AddonConfig {} under namespace {}",
                                    configName, o.Namespace));
    }
  }
  if (auto st = refuseExisting<api::AddonInstall>(
          m, getAddonInstallName(o.AddonName, o.ClusterName), o.Namespace);
      !st) {
    return st;
  }

  if (o.ConfigFile.empty()) {
    if (*values && !(*values)->raw.empty()) {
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

  if (auto st = MigratePackageInstallWithClient(w, o); !st) return st;

  CreateAddonInstallOptions install{.AddonName = o.AddonName,
                                    .Version = o.Version,
                                    .AddonReleaseName = releaseName,
                                    .AddonReleaseNamespace = "",
                                    .AddonConfigName = "",
                                    .ClusterName = o.ClusterName,
                                    .Namespace = o.Namespace,
                                    .ConfigFile = o.ConfigFile};
  if (auto st = CreateAddonInstallWithClusterClient(m, std::move(install)); !st) return st;

  return DeletePkgiCreatedResources(w, o.PkgiName, o.PkgiNamespace);
}

}  // namespace drel::addons
