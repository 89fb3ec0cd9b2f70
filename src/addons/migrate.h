#pragma once

// Handing a PackageInstall of a workload cluster over to the add-on system:
// the steps on the workload cluster (finding and checking the PackageInstall,
// reading its values, copying its app ConfigMap, removing it without removing
// its software, cleaning up what was created for it) and the local file that
// keeps its values.

#include <map>
#include <optional>
#include <string>

#include "addons/types.h"
#include "api/api.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::addons {

// Namespace on the workload cluster that holds the add-on's own package
// installation objects.
inline constexpr std::string_view kPackageInstallNamespace = "korvath-system-drel";

// name + ".app".
std::string getConfigMapName(const std::string& name);
// "<cluster>-<addon>": the name of the add-on's own package installation.
std::string getNewAddonPKGIName(const std::string& addonName, const std::string& clusterName);

// The one PackageInstall named name in ns (every namespace when empty).
// Errors: "failed to list PackageInstalls %s: ...", the not-found error,
// "%d PackageInstall(s) found with name %s and namespace %s".
util::Result<api::PackageInstall> CheckPackageInstall(kube::Client& w, const std::string& name,
                                                      const std::string& ns);

// The values of the PackageInstall: the single values Secret's single entry
// as JSON, absent when the PackageInstall names no values.
util::Result<std::optional<api::RawJSON>> GetSecretData(kube::Client& w,
                                                        const api::PackageInstall& pkgi);
// YAML or JSON bytes as JSON text; empty bytes give absent values.
util::Result<std::optional<api::RawJSON>> BytesToApiextensionsJSON(std::string_view bytes);

// The values for the add-on: the values file when one is given, else those
// of the PackageInstall (then o.PkgiNamespace is set to where it was found).
util::Result<std::optional<api::RawJSON>> ComposeDataValues(kube::Client& w, MigratePKGIOptions& o);

// Writes the values to a new owner-only file in the temporary directory whose
// name starts with pattern; returns its path, or "" when there was nothing to
// write.
util::Result<std::string> SaveResource(const std::string& pattern,
                                       const std::optional<api::RawJSON>& values);

// The hand-over on the workload cluster; sets o.PkgiNamespace once the
// PackageInstall is found.
util::Status MigratePackageInstallWithClient(kube::Client& w, MigratePKGIOptions& o);
// The copy of the old app ConfigMap under the add-on's name (not created).
util::Result<api::ConfigMap> RenamePKGIAppConfigmap(kube::Client& w, const MigratePKGIOptions& o);
util::Status NoopDeletePackageInstall(kube::Client& w, const std::string& name,
                                      const std::string& ns);
util::Status CheckPackageInstallNoopDelete(kube::Client& w, const std::string& name,
                                           const std::string& ns);
util::Status ApplyAppConfigmap(kube::Client& w, api::ConfigMap& configMap);

// The objects created for the old PackageInstall, by kind.
std::map<std::string, std::string> ListPkgiCreatedResources(const std::string& name,
                                                            const std::string& ns);
// Deletes them and the app-change ConfigMaps; collects every failure.
util::Status DeletePkgiCreatedResources(kube::Client& w, const std::string& name,
                                        const std::string& ns);
// Deletes the ConfigMaps of ns named name + ".app-change-" + anything; stops
// at the first failure.
util::Status DeleteConfigMapsByPattern(kube::Client& w, const std::string& name,
                                       const std::string& ns);

}  // namespace drel::addons
