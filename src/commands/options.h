#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/command.h"
#include "facade/facade.h"
#include "util/error.h"

namespace drel::commands {

// Each leaf binds its flags and its positional argument onto the record its
// handler receives: the facade's own option record where the facade takes
// every value the command has (install create binds onto
// facade::InstallAddonOptions), and the records below where the command also
// decides how to print. An empty string means "not given".

// The lists that only print: how.
struct ListOutputOptions {
  std::string output;
};
// `available list [NAME]`: the catalogue, or the releases of one add-on.
struct AvailableListOptions {
  std::optional<std::string> name;
  std::string output;
  bool showInternal = false;
};
// `available get` and `available-releases get`: the release to describe and
// where its default values go ("" for nowhere, "-" for standard output).
struct DescribeReleaseOptions {
  facade::GetAvailableAddonOptions request;
  std::string valuesConfigFileOutput;
};
// `install get`: the installed add-on and where its values go.
struct InstallGetOptions {
  facade::GetInstalledAddonOptions request;
  std::string valuesConfigFileOutput;
};
// `install list`.
struct InstallListOptions {
  facade::ListInstalledAddonOptions request;
  bool showInternal = false;
  std::string output;
};
// `available-releases list`.
struct AvailableReleasesListOptions {
  facade::GetAvailableAddonsOptions request;
  std::string output;
};

// A leaf's handler: cmd gives the output streams (cmd.OutOrStdout(),
// cmd.ErrOrStderr()); its error is printed as "Error: ..." and ends the run
// with status 1.
template <typename Options>
using Handler = std::function<util::Status(cli::Command& cmd, const Options& options)>;

// The handler of every leaf, named after the command layer's thin handlers.
struct Handlers {
  Handler<ListOutputOptions> listRepo;
  Handler<facade::DescribeAddonRepositoryOptions> getRepo;
  Handler<facade::RegisterRepositoryOptions> registerRepo;
  Handler<facade::DeleteAddonRepoOptions> deleteAddonRepo;
  Handler<ListOutputOptions> listInstallRepo;
  Handler<facade::DescribeInstalledAddonRepoOptions> getInstallRepo;
  Handler<facade::UpdateInstallRepoOptions> updateRepoInstall;
  Handler<facade::ResetInstallRepoOptions> resetRepoInstall;
  Handler<AvailableListOptions> listAvalAddons;
  Handler<DescribeReleaseOptions> getAvailAddon;
  Handler<InstallGetOptions> getAddon;
  Handler<InstallListOptions> listAddons;
  Handler<facade::DeleteAddonOptions> deleteAddon;
  Handler<facade::InstallAddonOptions> installAddon;
  Handler<facade::UpdateAddonOptions> updateAddon;
  Handler<facade::MigratePkgiOptions> migrateAddon;
  Handler<AvailableReleasesListOptions> listAvalReleases;
  Handler<DescribeReleaseOptions> getAvailRelease;
};

// The handlers the program runs with (handlers.cpp).
Handlers DefaultHandlers();

// The process-wide --log-file value.
const std::string& LogFile();

}  // namespace drel::commands
