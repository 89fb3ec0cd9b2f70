#include <iostream>

#include "commands/root.h"

namespace drel::commands {

using cli::Args;
using cli::Command;
using util::Status;

namespace {

// A leaf under construction: its command and the record its flags fill.
template <typename Options>
struct Leaf {
  std::unique_ptr<Command> cmd;
  std::shared_ptr<Options> opts = std::make_shared<Options>();

  Leaf(std::string use, std::string shortText, std::string longText, cli::ArgsFunc args)
      : cmd(std::make_unique<Command>(std::move(use), std::move(shortText), std::move(longText))) {
    cmd->args = std::move(args);
    cmd->silenceUsage = true;
  }
  void Str(std::string Options::*field, std::string name, std::string shorthand,
           std::string usage) {
    cmd->Flags()
        .String(std::move(name), std::move(shorthand), "", std::move(usage))
        .Bind(&(opts.get()->*field));
  }
  void Bool(bool Options::*field, std::string name, std::string shorthand, std::string usage) {
    cmd->Flags()
        .Bool(std::move(name), std::move(shorthand), std::move(usage))
        .Bind(&(opts.get()->*field));
  }
  // The flags named here are the leaf's own, so marking them cannot fail.
  void Required(const char* name) { cmd->MarkFlagRequired(name).IgnoreError(); }

  // Fills the positional argument(s) into the record and hands it to the handler.
  std::unique_ptr<Command> Done(Handler<Options> handler,
                                std::function<void(Options&, const Args&)> fill) {
    cmd->run = [opts = opts, handler = std::move(handler), fill = std::move(fill)](
                   Command& c, const Args& args) -> Status {
      if (fill) fill(*opts, args);
      return handler(c, *opts);
    };
    return std::move(cmd);
  }
};

template <typename Options>
void FillName(Options& o, const Args& args) {
  o.name = args.at(0);
}

std::unique_ptr<Command> NewGroup(std::string use, std::string alias, std::string shortText,
                                  std::string longText) {
  auto g = std::make_unique<Command>(std::move(use), std::move(shortText), std::move(longText));
  g->aliases = {std::move(alias)};
  g->silenceUsage = true;
  return g;
}

// Installing or migrating with a values file needs the release or version it applies to.
Status CheckValuesFileNeedsRelease(Command& c, const Args&) {
  auto given = [&](const char* name) {
    const cli::Flag* f = c.Flags().Lookup(name);
    return f != nullptr && f->Changed();
  };
  if (given("values-config-file") && !given("addon-release-name") && !given("version")) {
    return util::Failf("--values-config-file requires --addon-release-name or --version to be set");
  }
  return {};
}

constexpr const char* kOutputHelp = "Output format (yaml|json|table)";
constexpr const char* kValuesFileHelp =
    "The path to the package values configuration file, optional";
constexpr const char* kNamespaceHelp =
    "Specified namespace for the cluster, default from kubeconfig";

std::unique_ptr<Command> NewRepositoryGroup(const Handlers& h) {
  auto g = NewGroup("repository", "repo", "Operations for add-on repository",
                    "List, get, register and delete the add-on repository");
  {
    Leaf<RepositoryListOptions> l("list", "List add-on repositories", "", nullptr);
    l.Str(&RepositoryListOptions::output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listRepo, nullptr));
  }
  {
    Leaf<RepositoryGetOptions> l("get REPOSITORY_NAME", "Get details for an add-on repository",
                                 "Get details for an add-on repository", cli::ExactArgs(1));
    g->AddCommand(l.Done(h.getRepo, FillName<RepositoryGetOptions>));
  }
  {
    Leaf<RepositoryRegisterOptions> l("register", "Register an add-on repository", "", nullptr);
    l.Str(&RepositoryRegisterOptions::file, "file", "f",
          "AddonRepository objects from which to create an add-on repository");
    l.Bool(&RepositoryRegisterOptions::yes, "yes", "y",
           "Register an add-on repository without asking for confirmation");
    l.Required("file");
    g->AddCommand(l.Done(h.registerRepo, nullptr));
  }
  {
    Leaf<RepositoryDeleteOptions> l("delete ADDON_REPOSITORY_NAME", "Delete an add-on repository",
                                    "Delete an add-on repository", cli::ExactArgs(1));
    l.Bool(&RepositoryDeleteOptions::yes, "yes", "y",
           "Delete add-on repository without asking for confirmation");
    g->AddCommand(
        l.Done(h.deleteAddonRepo, FillName<RepositoryDeleteOptions>));
  }
  return g;
}

std::unique_ptr<Command> NewRepositoryInstallGroup(const Handlers& h) {
  auto g =
      NewGroup("repository-install", "repo-install", "Operations for installed add-on repository",
               "List, get, update and reset the installed add-on repository");
  {
    Leaf<RepositoryInstallListOptions> l("list", "List installed add-on repositories", "", nullptr);
    l.Str(&RepositoryInstallListOptions::output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listInstallRepo, nullptr));
  }
  {
    Leaf<RepositoryInstallGetOptions> l(
        "get INSTALL_REPOSITORY_NAME", "Get details for an installed add-on repository",
        "Get details for an installed add-on repository", cli::ExactArgs(1));
    g->AddCommand(
        l.Done(h.getInstallRepo, FillName<RepositoryInstallGetOptions>));
  }
  {
    Leaf<RepositoryInstallUpdateOptions> l("update AddonRepositoryInstallName",
                                           "Update an installed add-on repository", "",
                                           cli::ExactArgs(1));
    l.Str(&RepositoryInstallUpdateOptions::addonRepositoryName, "addon-repository-name", "",
          "Set AddonRepository name");
    l.Bool(&RepositoryInstallUpdateOptions::yes, "yes", "y",
           "Update an AddonRepositoryInstall without asking for confirmation");
    g->AddCommand(l.Done(h.updateRepoInstall, FillName<RepositoryInstallUpdateOptions>));
  }
  {
    Leaf<RepositoryInstallResetOptions> l("reset AddonRepositoryInstallName",
                                          "Reset an installed add-on repository", "",
                                          cli::ExactArgs(1));
    l.Bool(&RepositoryInstallResetOptions::yes, "yes", "y",
           "Reset an AddonRepositoryInstall without asking for confirmation");
    g->AddCommand(l.Done(h.resetRepoInstall, FillName<RepositoryInstallResetOptions>));
  }
  return g;
}

std::unique_ptr<Command> NewAvailableGroup(const Handlers& h) {
  auto g = NewGroup("available", "a", "Operations for available add-ons",
                    "List and get the available add-on");
  {
    Leaf<AvailableListOptions> l("list", "List available add-ons", "", cli::MaximumNArgs(1));
    l.cmd->aliases = {"l", "ls"};
    l.Str(&AvailableListOptions::output, "output", "o", kOutputHelp);
    l.Bool(&AvailableListOptions::showInternal, "show-internal", "", "Show internal add-ons");
    l.cmd->preRun = [opts = l.opts](Command& c, const Args& args) -> Status {
      if (!args.empty() && opts->showInternal) {
        c.ErrOrStderr() << "Warning: --show-internal flag is ignored when specifying an add-on "
                           "name.\n";
      }
      return {};
    };
    auto fill = [](AvailableListOptions& o, const Args& args) {
      o.name = args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    };
    g->AddCommand(l.Done(h.listAvalAddons, fill));
  }
  {
    Leaf<AvailableGetOptions> l("get ADDON_NAME", "Get details for an available add-on",
                                "Get details for an available add-on", cli::ExactArgs(1));
    l.Str(&AvailableGetOptions::version, "version", "v", "Version for the add-on.");
    l.Str(&AvailableGetOptions::valuesConfigFileOutput, "values-config-file-output", "o",
          "Config file path for exporting package values");
    g->AddCommand(l.Done(h.getAvailAddon, FillName<AvailableGetOptions>));
  }
  return g;
}

constexpr const char* kInstallListExample =
    "\n  # List all add-ons in a cluster\n"
    "  tarn addon install list --cluster-name my-cluster\n\n"
    "  # Include internal add-ons\n"
    "  tarn addon install list --cluster-name my-cluster --show-internal\n\n"
    "  # Output in JSON format\n"
    "  tarn addon install list --cluster-name my-cluster --output json\n";

std::unique_ptr<Command> NewInstallGroup(const Handlers& h) {
  auto g = NewGroup("install", "i", "Operations for install add-ons",
                    "Manage install add-ons (create, delete, get, list, update, migrate)");
  {
    using O = InstallGetOptions;
    Leaf<O> l("get INSTALL_ADDON_NAME", "Get details for an install add-on",
              "Get details for an install add-on", cli::ExactArgs(1));
    l.Str(&O::clusterName, "cluster-name", "", "Name for the kubernetes cluster");
    l.Str(&O::namespaceName, "namespace", "n",
          "The namespace the kubernetes cluster is found in (default from kubeconfig).");
    l.Str(&O::valuesConfigFileOutput, "values-config-file-output", "o",
          "File path for exporting package values configuration file");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.getAddon, FillName<O>));
  }
  {
    using O = InstallListOptions;
    Leaf<O> l("list", "List installed add-ons in a cluster",
              "List all add-ons installed in a workload cluster", nullptr);
    l.cmd->aliases = {"l", "ls"};
    l.cmd->example = kInstallListExample;
    l.Str(&O::clusterName, "cluster-name", "", "Name of the workload cluster (required)");
    l.Str(&O::namespaceName, "namespace", "n",
          "Namespace of the workload cluster. Defaults to the current context's namespace if not "
          "specified.");
    l.Bool(&O::showInternal, "show-internal", "", "Include internal add-ons in the list");
    l.Str(&O::output, "output", "o", "Output format: table (default), yaml, or json");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.listAddons, nullptr));
  }
  {
    using O = InstallDeleteOptions;
    Leaf<O> l("delete INSTALL_ADDON_NAME", "Delete an install add-on", "Delete an install add-on",
              cli::ExactArgs(1));
    l.Str(&O::clusterName, "cluster-name", "", "Name of the kubernetes cluster object");
    l.Str(&O::namespaceName, "namespace", "n", "The namespace the kubernetes cluster is found in");
    l.Bool(&O::yes, "yes", "y", "Delete addon without asking for confirmation");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.deleteAddon, FillName<O>));
  }
  {
    using O = InstallCreateOptions;
    Leaf<O> l("create INSTALL_ADDON_NAME", "Install an addon", "", cli::ExactArgs(1));
    l.Str(&O::clusterName, "cluster-name", "", "Target cluster name");
    l.Str(&O::addonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(&O::valuesConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(&O::version, "version", "v", "Set addon version");
    l.Str(&O::namespaceName, "namespace", "n", kNamespaceHelp);
    l.Bool(&O::yes, "yes", "y", "Install addon without asking for confirmation");
    l.Required("cluster-name");
    l.cmd->MarkFlagsMutuallyExclusive({"addon-release-name", "version"}).IgnoreError();
    l.cmd->preRun = CheckValuesFileNeedsRelease;
    g->AddCommand(l.Done(h.installAddon, FillName<O>));
  }
  {
    using O = InstallUpdateOptions;
    Leaf<O> l("update INSTALL_ADDON_NAME", "Update an install addon", "", cli::ExactArgs(1));
    l.Str(&O::clusterName, "cluster-name", "", "Target cluster name");
    l.Str(&O::addonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(&O::valuesConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(&O::version, "version", "v", "Set addon version");
    l.Str(&O::namespaceName, "namespace", "n", kNamespaceHelp);
    l.Bool(&O::yes, "yes", "y", "Update installed addon without asking for confirmation");
    l.Bool(&O::force, "force", "", "Force upgrade even if installed addon status is not Ready");
    l.Required("cluster-name");
    // One update changes the release, the version or the values, never two of them.
    std::vector<std::string> group{"addon-release-name", "version", "values-config-file"};
    l.cmd->MarkFlagsMutuallyExclusive(group).IgnoreError();
    l.cmd->MarkFlagsOneRequired(group).IgnoreError();
    g->AddCommand(l.Done(h.updateAddon, FillName<O>));
  }
  {
    using O = InstallMigrateOptions;
    Leaf<O> l("migrate PACKAGE_INSTALL_NAME", "migrate an install PackageInstall", "",
              cli::ExactArgs(1));
    l.Str(&O::clusterName, "cluster-name", "", "Target cluster name, required");
    l.Str(&O::addonName, "addon-name", "", "Set add-on name, required");
    l.Str(&O::existingPackageInstallNamespace, "existing-package-install-namespace", "",
          "Specified namespace for the PackageInstall, optional");
    l.Str(&O::addonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(&O::valuesConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(&O::version, "version", "v", "Set add-on version");
    l.Str(&O::namespaceName, "namespace", "n", kNamespaceHelp);
    l.Bool(&O::yes, "yes", "y", "Migrate installed PackageInstall without asking for confirmation");
    l.Required("cluster-name");
    l.Required("addon-name");
    l.cmd->MarkFlagsMutuallyExclusive({"addon-release-name", "version"}).IgnoreError();
    l.cmd->preRun = CheckValuesFileNeedsRelease;
    g->AddCommand(l.Done(h.migrateAddon, FillName<O>));
  }
  return g;
}

std::unique_ptr<Command> NewAvailableReleasesGroup(const Handlers& h) {
  auto g = NewGroup("available-releases", "ar", "Operations for available add-on releases",
                    "List and get the available add-on release(s)");
  {
    Leaf<AvailableReleasesListOptions> l("list", "List available add-on releases", "", nullptr);
    l.cmd->aliases = {"l", "ls"};
    l.Str(&AvailableReleasesListOptions::addonName, "addon-name", "", "Name for the add-on.");
    l.Str(&AvailableReleasesListOptions::output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listAvalReleases, nullptr));
  }
  {
    Leaf<AvailableReleasesGetOptions> l(
        "get ADDON_RELEASE_NAME", "Get details for an available add-on release",
        "Get details for an available add-on release", cli::ExactArgs(1));
    l.Str(&AvailableReleasesGetOptions::valuesConfigFileOutput, "values-config-file-output", "o",
          "Package values config file path for exporting package values");
    g->AddCommand(
        l.Done(h.getAvailRelease, FillName<AvailableReleasesGetOptions>));
  }
  return g;
}

}  // namespace

std::vector<std::unique_ptr<Command>> NewCommandGroups(const Handlers& handlers) {
  std::vector<std::unique_ptr<Command>> groups;
  groups.push_back(NewRepositoryGroup(handlers));
  groups.push_back(NewRepositoryInstallGroup(handlers));
  groups.push_back(NewAvailableGroup(handlers));
  groups.push_back(NewInstallGroup(handlers));
  groups.push_back(NewAvailableReleasesGroup(handlers));
  return groups;
}

}  // namespace drel::commands
