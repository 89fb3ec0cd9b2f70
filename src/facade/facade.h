#pragma once

// The operations facade: the one object through which the command layer
// reaches the add-on operations. A command run builds it with New, calls one
// operation and exits. The facade asks for confirmation before changes, keeps
// the per-cluster audit file while an installed add-on changes, checks
// repository files, sorts lists and reports success in one line on standard
// error.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addons/client.h"
#include "addons/types.h"
#include "api/addons.h"
#include "logging/writer.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::facade {

// ---- Construction.

struct LoggingOptions {
  std::string File{};  // log file path; empty: none
  bool Quiet = false;
  int32_t Verbosity = 0;
};

struct FacadeOptions {
  std::string KubeConfig{};   // kubeconfig of the management cluster
  std::string KubeContext{};  // context in it; empty: the file's current context
  std::string ConfigDir{};    // the product's configuration directory; required
  LoggingOptions LogOptions;
  std::shared_ptr<logging::Channel> LogChannel;  // receives JSON log records when set
};

// ---- Option records, filled by the command layer. An empty string means the
// value was not given. Where the add-on operation takes exactly the same
// fields, the facade's record is that operation's record, handed down as it is.

using ListInstalledAddonOptions = addons::ListInstalledAddonOptions;
// One release: by add-on name and version, or by release name.
using GetAvailableAddonOptions = addons::DescribeAvalAddonOptions;
// The releases of one add-on (all when AddonName is empty).
using GetAvailableAddonsOptions = addons::GetAvailableAddonOptions;
using DescribeAddonRepositoryOptions = addons::DescribeAddonRepositoryOptions;
using DescribeInstalledAddonRepoOptions = addons::DescribeInstalledRepoOptions;

struct GetInstalledAddonOptions {
  std::string Name{};
  std::string ClusterName{};
  std::string Namespace{};
  bool ExportConfigValues = false;
};
struct RegisterRepositoryOptions {
  std::string ConfigFile{};
  bool SkipPrompt = false;
};
struct DeleteAddonRepoOptions {
  std::string Name{};
  bool SkipPrompt = false;
};
struct ResetInstallRepoOptions {
  std::string Name{};
  bool SkipPrompt = false;
};
struct UpdateInstallRepoOptions {
  std::string Name{};
  std::string RepositoryName{};
  bool SkipPrompt = false;
};
struct InstallAddonOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string ConfigFile{};
  std::string Version{};
  std::string AddonReleaseName{};
  bool SkipPrompt = false;
};
struct UpdateAddonOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string ConfigFile{};
  std::string Version{};
  std::string AddonReleaseName{};
  bool SkipPrompt = false;
  bool Force = false;
};
struct DeleteAddonOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
  bool SkipPrompt = false;
};
struct MigratePkgiOptions {
  std::string PkgiName{};
  std::string PkgiNamespace{};
  std::string AddonName{};
  std::string Version{};
  std::string AddonReleaseName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string ConfigFile{};
  bool SkipPrompt = false;
};

// The facade's operations. Errors of the add-on operations come back
// unchanged.
class DRELClient {
 public:
  virtual ~DRELClient() = default;

  virtual util::Status DeleteAddon(const DeleteAddonOptions& o) = 0;
  virtual util::Status DeleteAddonRepository(const DeleteAddonRepoOptions& o) = 0;
  virtual util::Result<api::AddonRepository> DescribeAddonRepo(
      const DescribeAddonRepositoryOptions& o) = 0;
  // The release and, when asked for, its default values template.
  virtual util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvailableAddon(
      const GetAvailableAddonOptions& o) = 0;
  // The ClusterAddon and, when asked for, its configuration values.
  virtual util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
  DescribeInstalledAddon(const GetInstalledAddonOptions& o) = 0;
  virtual util::Result<api::AddonRepositoryInstall> DescribeInstalledAddonRepo(
      const DescribeInstalledAddonRepoOptions& o) = 0;
  virtual util::Result<std::vector<addons::AddonObjectInfo>> GetAddonObjects() = 0;
  virtual util::Result<std::vector<addons::AddonRepositoryInfo>> GetAddonRepositories() = 0;
  virtual util::Result<std::vector<addons::AvailableAddonInfo>> GetAvailableAddons(
      const GetAvailableAddonsOptions& o) = 0;
  virtual util::Result<addons::RegionContext> GetCurrentRegionContext() = 0;
  virtual util::Result<std::vector<addons::InstalledAddonRepoInfo>> GetInstalledAddonRepos() = 0;
  virtual util::Result<std::vector<addons::InstalledAddonInfo>> GetInstalledAddons(
      const ListInstalledAddonOptions& o) = 0;
  virtual util::Status InstallAddon(const InstallAddonOptions& o) = 0;
  // Hands a PackageInstall of the workload cluster over to an add-on.
  virtual util::Status MigratePkgi(const MigratePkgiOptions& o) = 0;
  virtual util::Status RegisterRepository(const RegisterRepositoryOptions& o) = 0;
  virtual util::Status ResetInstallRepo(const ResetInstallRepoOptions& o) = 0;
  // Fills an empty ns with the namespace of the management cluster's
  // kubeconfig context ("default" when it names none).
  virtual util::Status SetNamespace(std::string& ns) = 0;
  virtual util::Status UpdateAddon(const UpdateAddonOptions& o) = 0;
  virtual util::Status UpdateRepoInstall(const UpdateInstallRepoOptions& o) = 0;
};

// Configures the process-wide logger from the options (whatever happens
// next), checks the configuration directory, reads the product family's
// configuration and wires the add-on operations. Contacts no cluster and
// writes nothing under ConfigDir.
util::Result<std::unique_ptr<DRELClient>> New(const FacadeOptions& options);

// The facade over a given add-on operations object, answering questions from
// in (std::cin when null). New uses it; tests hand it a fake.
std::unique_ptr<DRELClient> NewWithClient(const FacadeOptions& options,
                                          std::unique_ptr<addons::Client> client,
                                          std::istream* in = nullptr);

}  // namespace drel::facade
