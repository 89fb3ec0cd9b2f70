/*
 * Declares the implementation of the add-on operations, which work on objects in a management
 * cluster. An operation gets a client, lends it by reference to the helpers and combines their
 * results. The object itself holds just the kubeconfig and the client factory, with no record of
 * add-ons or of progress. A repeated run therefore has to learn from the cluster how far an
 * earlier one came, as deletion does. Most helpers are public and take the client as an argument,
 * so they can be called one by one.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addons/client.h"
#include "addons/types.h"
#include "api/addons.h"
#include "kube/client.h"
#include "kube/client_factory.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::addons {

// The add-on operations. Each operation without a cluster-client argument
// first builds a fresh management-cluster client (getClusterClient) and then
// calls its WithClient / WithClusterClient counterpart, which does the work on
// the client it is given (tests hand those a fake client).
class DrelClient : public Client {
 public:
  // clusterKubeConfig is absent when the facade was given no kubeconfig path.
  DrelClient(std::optional<ClusterKubeConfig> clusterKubeConfig,
             std::shared_ptr<kube::ClusterClientFactory> clusterClientFactory);

  util::Result<RegionContext> GetCurrentRegionContext() override;

  // ---- Repositories.
  util::Status RegisterAddonRepository(const RegisterRepositoryOptions& o) override;
  // The three strings after the client have the same type, so a swapped name and namespace would
  // still compile.
  util::Status RegisterAddonRepositoryWithClusterClient(kube::Client& c, const std::string& name,
                                                        const std::string& ns,
                                                        const std::string& configFile);
  util::Result<std::vector<AddonRepositoryInfo>> ListAddonRepositories() override;
  util::Result<std::vector<AddonRepositoryInfo>> GetAddonRepositoryObjects(
      kube::Client& c, const kube::ListOptions& listOptions);
  util::Result<api::AddonRepository> DescribeAddonRepository(
      const DescribeAddonRepositoryOptions& o) override;
  // Takes no namespace, unlike the registration above, so a caller cannot choose one. The same
  // holds for the other repository and repository install helpers that take a name.
  util::Result<api::AddonRepository> DescribeAddonRepositoryWithClient(kube::Client& c,
                                                                       const std::string& name);
  util::Status DeleteAddonRepository(const DeleteAddonRepositoryOptions& o) override;
  util::Status DeleteAddonRepositoryWithClient(kube::Client& c, const std::string& name);

  // ---- Repository installs.
  util::Result<std::vector<InstalledAddonRepoInfo>> ListInstalledAddonRepos() override;
  util::Result<std::vector<InstalledAddonRepoInfo>> GetInstalledAddonRepoObjects(
      kube::Client& c, const kube::ListOptions& listOptions);
  util::Result<api::AddonRepositoryInstall> DescribeInstalledRepo(
      const DescribeInstalledRepoOptions& o) override;
  util::Result<api::AddonRepositoryInstall> DescribeInstalledRepoWithClient(
      kube::Client& c, const std::string& name);
  util::Status UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& o) override;
  util::Status UpdateRepositoryInstallWithClient(kube::Client& c, const std::string& name,
                                                 const std::string& repositoryName);
  util::Status ResetRepositoryInstall(const ResetRepositoryInstallOptions& o) override;
  util::Status ResetRepositoryInstallWithClient(kube::Client& c, const std::string& name);

  // ---- Catalogue.
  util::Result<std::vector<AddonObjectInfo>> ListAddonObjects() override;
  // The caller's options decide what is listed; ListAddonObjects passes PublicListOptions().
  util::Result<std::vector<AddonObjectInfo>> ListAddonObjectsWithClient(
      kube::Client& c, const kube::ListOptions& listOptions);
  util::Result<api::Addon> GetAddonObjectsWithClient(kube::Client& c, const std::string& addonName);
  util::Result<std::vector<AvailableAddonInfo>> ListAvailableAddons(
      const GetAvailableAddonOptions& o) override;
  // An empty addonName keeps every release. A name without releases gives an empty vector, so
  // callers must not expect a not-found error.
  util::Result<std::vector<AvailableAddonInfo>> GetAvailableAddonObjects(
      kube::Client& c, const std::string& addonName);
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvalAddon(
      const DescribeAvalAddonOptions& o) override;
  // Here releaseName selects the release, while name and version must agree with it. The text in
  // the pair is empty unless exportConfigSchema is true.
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAddonReleaseWithClient(
      kube::Client& c, const std::string& name, const std::string& version,
      const std::string& releaseName, bool exportConfigSchema);
  // Here name and version select the release and releaseName has no effect. Use
  // DescribeAddonReleaseWithClient when the release name is known.
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvalAddonWithClient(
      kube::Client& c, const std::string& name, const std::string& version,
      const std::string& releaseName, bool exportConfigSchema);
  // Fails when the release names no configuration definition, so call it only when the values
  // template is wanted.
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAddonConfigWithClient(
      kube::Client& c, const api::AddonRelease& release);
  util::Result<std::string> DescribeAddonConfigDefWithClient(kube::Client& c,
                                                             const std::string& definitionName,
                                                             const std::string& definitionNs);

  // ---- Installed add-ons.
  util::Result<std::vector<InstalledAddonInfo>> ListInstalledAddons(
      const ListInstalledAddonOptions& o) override;
  util::Result<std::vector<InstalledAddonInfo>> GetInstalledAddonObjects(
      kube::Client& c, const kube::ListOptions& listOptions, const std::string& clusterName);
  // The plain bool has no room for an error, so a caller cannot learn from it why the answer is
  // false.
  bool DeleteOrUpgradeAllowed(kube::Client& c, const api::ClusterAddon& clusterAddon);
  std::string DetermineAddonInternal(kube::Client& c, const std::string& addonName);
  util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>> DescribeInstalledAddon(
      const DescribeInstalledAddonOptions& o) override;
  // An absent second half means either that the add-on has no configuration or that
  // exportConfigValues was false. A caller that needs to tell these apart has to look at the flag
  // it passed.
  util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
  DescribeInstalledAddonWithClient(kube::Client& c, const std::string& addonName,
                                   const std::string& clusterName, const std::string& ns,
                                   bool exportConfigValues);
  // The result has two layers to test: an error, and a success that may hold no values.
  // Dereferencing twice after checking only the first is a mistake.
  util::Result<std::optional<api::RawJSON>> GetAddonConfig(kube::Client& c, const std::string& name,
                                                           const std::string& ns);
  util::Result<api::ClusterAddon> GetClusterAddonWithClient(kube::Client& c,
                                                            const std::string& addonName,
                                                            const std::string& clusterName,
                                                            const std::string& ns);
  // Deletion depends on the kind of error given here. One that util::IsNotFound recognises means
  // that an earlier run already removed the AddonInstall, and the delete goes on with the
  // ClusterAddon and the configuration; another error stops it. Added context must keep that
  // distinction.
  util::Result<api::AddonInstall> GetAddonInstallByClusterAddon(
      kube::Client& c, const api::ClusterAddon& clusterAddon);
  util::Result<api::AddonInstall> GetAddonInstallWithClusterClient(kube::Client& c,
                                                                   const std::string& name,
                                                                   const std::string& ns);

  // ---- Installing.
  util::Status CreateAddonInstall(CreateAddonInstallOptions o) override;
  // The AddonInstall has to exist before confirmAddonConfig runs. A concurrent delete removes the
  // AddonConfig first and looks for an AddonInstall naming it afterwards, so with these two orders
  // at least one side notices the other. Confirming earlier would open a gap in which the create
  // still sees the AddonConfig, the delete does not yet see the AddonInstall, and the add-on ends
  // up without its configuration.
  util::Status CreateAddonInstallWithClusterClient(kube::Client& c, CreateAddonInstallOptions o);
  // The order of the strings is release, add-on, version, whereas DescribeAddonReleaseWithClient
  // takes add-on, version, release. The compiler cannot catch a mix-up.
  util::Result<api::AddonRelease> GetAddonReleaseWithClusterClient(kube::Client& c,
                                                                   const std::string& releaseName,
                                                                   const std::string& addonName,
                                                                   const std::string& version);
  util::Result<std::string> CreateAddonConfigWithClusterClient(kube::Client& c,
                                                               const CreateAddonInstallOptions& o);
  // After the AddonInstall is made: its AddonConfig o.AddonConfigName is
  // still there, or is made again.
  util::Status confirmAddonConfig(kube::Client& c, const CreateAddonInstallOptions& o);
  // Deletion does not take a failure here as final. It lists the ClusterAddons itself, and if none
  // is left for the add-on it looks for an AddonConfig to clean up; this error is returned when
  // there is nothing to finish.
  util::Result<api::ClusterAddon> CheckClusterAddonWithClient(kube::Client& c,
                                                              const std::string& addonName,
                                                              const std::string& clusterName,
                                                              const std::string& ns);
  util::Status ValidateCustomAddonConfigWithClient(kube::Client& c,
                                                   const std::optional<api::RawJSON>& values,
                                                   const std::string& definitionName,
                                                   const std::string& definitionNs);

  // ---- Updating.
  util::Status UpdateAddonInstall(UpdateAddonInstallOptions o) override;
  util::Result<api::ClusterAddon> PreCheckBeforeAddonUpdate(
      kube::Client& c, const std::string& addonName, const std::string& clusterName,
      const std::string& ns, const std::string& valuesFile, const std::string& version,
      const std::string& releaseName, bool force);
  util::Status UpgradeAddonInstallWithClient(kube::Client& c, const api::ClusterAddon& clusterAddon,
                                             const UpdateAddonInstallOptions& o);
  // Takes the name of the AddonConfig, not of the AddonInstall. The names that install derives
  // differ in order: "dev-dns" for the first and "dns-dev" for the second.
  util::Status UpdateAddonInstallWithClient(kube::Client& c, const std::string& addonConfigName,
                                            const std::string& ns, const std::string& valuesFile);
  // Gives the whole AddonConfig object, where GetAddonConfig gives optional raw JSON.
  util::Result<api::AddonConfig> GetAddonConfigWithClusterClient(kube::Client& c,
                                                                 const std::string& name,
                                                                 const std::string& ns);

  // ---- Deleting.
  util::Status DeleteInstalledAddon(InstalledAddonOptions o) override;
  // Refuses an AddonInstall whose selectors fail the check for this one cluster, before anything
  // is deleted. It reads the configuration name up front, then removes the AddonInstall, waits for
  // the ClusterAddon to go and removes the AddonConfig last. Each of the three waits may take 600
  // s, so a call can block for about 30 minutes.
  util::Status DeleteInstalledAddonWithClusterClient(kube::Client& c, const std::string& addonName,
                                                     const std::string& clusterName,
                                                     const std::string& ns);
  // An empty name and an AddonConfig that is already gone both count as success, which lets a
  // delete be repeated. When the answer to the delete request is lost, one read decides whether it
  // took effect. Success after a delete request means that the object is gone, not merely marked
  // for deletion.
  util::Status DeleteAddonConfigWithClusterClient(kube::Client& c, const std::string& name,
                                                  const std::string& ns);
  // DeleteAddonConfigWithClusterClient, then a check that no install create
  // of the add-on made its AddonInstall meanwhile (else the AddonConfig is
  // put back and the delete fails).
  util::Status deleteAddonConfigOf(kube::Client& c, const std::string& addonName,
                                   const std::string& clusterName, const std::string& name,
                                   const std::string& ns);

  // ---- Migration of a PackageInstall of a workload cluster to an add-on.
  util::Status MigratePackageInstall(MigratePKGIOptions o) override;
  // The release named by o.Version / o.AddonReleaseName; absent when neither
  // is given.
  util::Result<std::optional<api::AddonRelease>> ResolveAddonRelease(kube::Client& c,
                                                                     const MigratePKGIOptions& o);
  // Validates values against the release's AddonConfigDefinition.
  util::Status PreCheckDataValues(kube::Client& c, const std::optional<api::AddonRelease>& release,
                                  const std::optional<api::RawJSON>& values);

 private:
  // The add-on install of a migration. On a resumed run (the PackageInstall
  // gone) an AddonInstall or AddonConfig that an earlier run made counts as
  // made; one that differs stops the run.
  util::Status installAddon(kube::Client& m, CreateAddonInstallOptions o, bool resumed);
  // A fresh management-cluster client: 1 s between attempts, 3 s limit.
  util::Result<std::unique_ptr<kube::Client>> getClusterClient();
  // A client for the workload cluster, from the kubeconfig Secret that the
  // management cluster keeps for it.
  util::Result<std::unique_ptr<kube::Client>> getWorkloadClusterClient(
      const std::string& clusterName, const std::string& ns);

  // May hold no value, so it has to be tested before use.
  std::optional<ClusterKubeConfig> clusterKubeConfig_;
  // Shared ownership keeps the factory alive for as long as this object exists, whoever else holds
  // it. The clients are different: getClusterClient hands each one over as a unique_ptr, and it
  // ends with the operation that asked for it.
  std::shared_ptr<kube::ClusterClientFactory> clusterClientFactory_;
};

}  // namespace drel::addons
