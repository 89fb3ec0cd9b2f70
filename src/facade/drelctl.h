#pragma once

#include <istream>
#include <memory>
#include <string>

#include "addons/client.h"
#include "facade/config_paths.h"
#include "facade/facade.h"

namespace drel::facade {

// The facade record: what one command run needs to reach the add-on
// operations.
class Drelctl final : public DRELClient {
 public:
  Drelctl(std::string kubeconfig, std::string kubecontext, std::string configDir,
          std::unique_ptr<addons::Client> client, std::istream* in);

  util::Status DeleteAddon(const DeleteAddonOptions& o) override;
  util::Status DeleteAddonRepository(const DeleteAddonRepoOptions& o) override;
  util::Result<api::AddonRepository> DescribeAddonRepo(
      const DescribeAddonRepositoryOptions& o) override;
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvailableAddon(
      const GetAvailableAddonOptions& o) override;
  util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>> DescribeInstalledAddon(
      const GetInstalledAddonOptions& o) override;
  util::Result<api::AddonRepositoryInstall> DescribeInstalledAddonRepo(
      const DescribeInstalledAddonRepoOptions& o) override;
  util::Result<std::vector<addons::AddonObjectInfo>> GetAddonObjects() override;
  util::Result<std::vector<addons::AddonRepositoryInfo>> GetAddonRepositories() override;
  util::Result<std::vector<addons::AvailableAddonInfo>> GetAvailableAddons(
      const GetAvailableAddonsOptions& o) override;
  util::Result<addons::RegionContext> GetCurrentRegionContext() override;
  util::Result<std::vector<addons::InstalledAddonRepoInfo>> GetInstalledAddonRepos() override;
  util::Result<std::vector<addons::InstalledAddonInfo>> GetInstalledAddons(
      const ListInstalledAddonOptions& o) override;
  util::Status InstallAddon(const InstallAddonOptions& o) override;
  util::Status RegisterRepository(const RegisterRepositoryOptions& o) override;
  util::Status ResetInstallRepo(const ResetInstallRepoOptions& o) override;
  util::Status SetNamespace(std::string& ns) override;
  util::Status UpdateAddon(const UpdateAddonOptions& o) override;
  util::Status MigratePkgi(const MigratePkgiOptions& o) override;
  util::Status UpdateRepoInstall(const UpdateInstallRepoOptions& o) override;

 private:
  // Writes question + " [y/N]: " to standard error and reads one line; true
  // only for the single word "y" or "Y".
  bool askForConfirmation(const std::string& question);
  // Asks unless skip is set; "aborted" on any answer but yes.
  util::Status confirm(bool skip, const std::string& question);

  // The per-cluster audit file.
  util::Result<std::string> ensureLogDirectory();
  util::Result<std::string> getAuditLogPath(const std::string& clusterName);
  void removeAuditLog(const std::string& clusterName);
  // Runs one change of an installed add-on with the cluster's audit file set:
  // asks, runs op, and on success logs the success line and removes the file.
  template <typename Op>
  util::Status changeInstalledAddon(const std::string& clusterName, bool skipPrompt,
                                    const std::string& question, const std::string& successLine,
                                    Op&& op);
  // The same with the questions asked by ask.
  template <typename Ask, typename Op>
  util::Status changeInstalledAddonAsking(const std::string& clusterName, Ask&& ask,
                                          const std::string& successLine, Op&& op);
  // The same for a change that checks a values file before it writes: op
  // receives the question, which it asks once the check's warnings are out.
  // The audit file is set after a yes, so a no leaves none behind.
  template <typename Op>
  util::Status changeInstalledAddonAskingLater(const std::string& clusterName,
                                               const std::string& question,
                                               const std::string& successLine, Op&& op);
  // The questions of a migration (or, with SkipPrompt, the notes in their place).
  util::Status confirmMigration(const MigratePkgiOptions& o);

  std::string kubeconfig_;
  std::string kubecontext_;
  std::string configDir_;
  std::unique_ptr<addons::Client> drelClient_;
  ConfigPaths drelConfigPathsClient_;
  std::istream* in_;
};

}  // namespace drel::facade
