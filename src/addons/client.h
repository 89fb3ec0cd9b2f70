#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addons/types.h"
#include "api/raw_json.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::api {
struct AddonRepository;
struct AddonRepositoryInstall;
struct AddonRelease;
struct ClusterAddon;
}  // namespace drel::api

namespace drel::addons {

// The add-on operations as the operations facade sees them. DrelClient is the
// implementation; facade tests use a fake.
class Client {
 public:
  virtual ~Client() = default;

  virtual util::Result<RegionContext> GetCurrentRegionContext() = 0;

  // Repositories.
  virtual util::Status RegisterAddonRepository(const RegisterRepositoryOptions& o) = 0;
  virtual util::Result<std::vector<AddonRepositoryInfo>> ListAddonRepositories() = 0;
  virtual util::Result<api::AddonRepository> DescribeAddonRepository(
      const DescribeAddonRepositoryOptions& o) = 0;
  virtual util::Status DeleteAddonRepository(const DeleteAddonRepositoryOptions& o) = 0;

  // Repository installs.
  virtual util::Result<std::vector<InstalledAddonRepoInfo>> ListInstalledAddonRepos() = 0;
  virtual util::Result<api::AddonRepositoryInstall> DescribeInstalledRepo(
      const DescribeInstalledRepoOptions& o) = 0;
  virtual util::Status UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& o) = 0;
  virtual util::Status ResetRepositoryInstall(const ResetRepositoryInstallOptions& o) = 0;

  // Catalogue. DescribeAvalAddon gives the release and, when asked for, the
  // default values template (bytes).
  virtual util::Result<std::vector<AddonObjectInfo>> ListAddonObjects() = 0;
  virtual util::Result<std::vector<AvailableAddonInfo>> ListAvailableAddons(
      const GetAvailableAddonOptions& o) = 0;
  virtual util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvalAddon(
      const DescribeAvalAddonOptions& o) = 0;

  // Installed add-ons. DescribeInstalledAddon gives the ClusterAddon and its
  // configuration values (absent when there are none or they were not asked for).
  virtual util::Result<std::vector<InstalledAddonInfo>> ListInstalledAddons(
      const ListInstalledAddonOptions& o) = 0;
  virtual util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
  DescribeInstalledAddon(const DescribeInstalledAddonOptions& o) = 0;

  // Changes to installed add-ons.
  virtual util::Status CreateAddonInstall(CreateAddonInstallOptions o) = 0;
  virtual util::Status UpdateAddonInstall(UpdateAddonInstallOptions o) = 0;
  virtual util::Status DeleteInstalledAddon(InstalledAddonOptions o) = 0;
  virtual util::Status MigratePackageInstall(MigratePKGIOptions o) = 0;
};

}  // namespace drel::addons
