#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/command.h"
#include "util/error.h"

namespace drel::commands {

// One record per leaf command, filled from its positional argument and its
// flags just before its handler runs. An empty string means "not given".

struct RepositoryListOptions {
  std::string output;
};
struct RepositoryGetOptions {
  std::string name;
};
struct RepositoryRegisterOptions {
  std::string file;
  bool yes = false;
};
struct RepositoryDeleteOptions {
  std::string name;
  bool yes = false;
};

struct RepositoryInstallListOptions {
  std::string output;
};
struct RepositoryInstallGetOptions {
  std::string name;
};
struct RepositoryInstallUpdateOptions {
  std::string name;
  std::string addonRepositoryName;
  bool yes = false;
};
struct RepositoryInstallResetOptions {
  std::string name;
  bool yes = false;
};

struct AvailableListOptions {
  std::optional<std::string> name;  // the add-on to list releases of, when given
  std::string output;
  bool showInternal = false;
};
struct AvailableGetOptions {
  std::string name;
  std::string version;
  std::string valuesConfigFileOutput;
};

struct InstallGetOptions {
  std::string name;
  std::string clusterName;
  std::string namespaceName;
  std::string valuesConfigFileOutput;
};
struct InstallListOptions {
  std::string clusterName;
  std::string namespaceName;
  bool showInternal = false;
  std::string output;
};
struct InstallDeleteOptions {
  std::string name;
  std::string clusterName;
  std::string namespaceName;
  bool yes = false;
};
struct InstallCreateOptions {
  std::string name;
  std::string clusterName;
  std::string addonReleaseName;
  std::string valuesConfigFile;
  std::string version;
  std::string namespaceName;
  bool yes = false;
};
struct InstallUpdateOptions {
  std::string name;
  std::string clusterName;
  std::string addonReleaseName;
  std::string valuesConfigFile;
  std::string version;
  std::string namespaceName;
  bool yes = false;
  bool force = false;
};
struct InstallMigrateOptions {
  std::string name;  // the PackageInstall
  std::string clusterName;
  std::string addonName;
  std::string existingPackageInstallNamespace;
  std::string addonReleaseName;
  std::string valuesConfigFile;
  std::string version;
  std::string namespaceName;
  bool yes = false;
};

struct AvailableReleasesListOptions {
  std::string addonName;
  std::string output;
};
struct AvailableReleasesGetOptions {
  std::string name;
  std::string valuesConfigFileOutput;
};

// A leaf's handler: cmd gives the output streams (cmd.OutOrStdout(),
// cmd.ErrOrStderr()); its error is printed as "Error: ..." and ends the run
// with status 1.
template <typename Options>
using Handler = std::function<util::Status(cli::Command& cmd, const Options& options)>;

// The handler of every leaf, named after the command layer's thin handlers.
struct Handlers {
  Handler<RepositoryListOptions> listRepo;
  Handler<RepositoryGetOptions> getRepo;
  Handler<RepositoryRegisterOptions> registerRepo;
  Handler<RepositoryDeleteOptions> deleteAddonRepo;
  Handler<RepositoryInstallListOptions> listInstallRepo;
  Handler<RepositoryInstallGetOptions> getInstallRepo;
  Handler<RepositoryInstallUpdateOptions> updateRepoInstall;
  Handler<RepositoryInstallResetOptions> resetRepoInstall;
  Handler<AvailableListOptions> listAvalAddons;
  Handler<AvailableGetOptions> getAvailAddon;
  Handler<InstallGetOptions> getAddon;
  Handler<InstallListOptions> listAddons;
  Handler<InstallDeleteOptions> deleteAddon;
  Handler<InstallCreateOptions> installAddon;
  Handler<InstallUpdateOptions> updateAddon;
  Handler<InstallMigrateOptions> migrateAddon;
  Handler<AvailableReleasesListOptions> listAvalReleases;
  Handler<AvailableReleasesGetOptions> getAvailRelease;
};

// The handlers the program runs with (handlers.cpp).
Handlers DefaultHandlers();

// The process-wide --log-file value.
const std::string& LogFile();

}  // namespace drel::commands
