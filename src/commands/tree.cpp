/*
 * Builds the addon plugin's command tree: five groups whose leaves turn command-line input into an
 * options record and pass it to a handler. A Leaf binds flags straight to fields of its record,
 * and Done installs a run function that adds the positional argument and then calls the handler
 * taken from Handlers. The finished command shares the record, because the Leaf itself is gone
 * once its block ends. Within a block, flags are registered first, rules about them are marked
 * next, and Done comes last because it gives the command away.
 */
#include <iostream>

#include "commands/root.h"

namespace drel::commands {

using cli::Args;
using cli::Command;
using util::Status;

namespace {

// A leaf under construction: its command and the record (o) its flags and
// positional argument fill, the one its handler receives.
template <typename Options>
struct Leaf {
  std::unique_ptr<Command> cmd;
  // Shared rather than unique: flags are bound to addresses inside this record, and the run
  // function holds a copy of the pointer that keeps those addresses valid after the Leaf is
  // destroyed.
  std::shared_ptr<Options> opts = std::make_shared<Options>();
  // Must stay below opts: members are initialised in declaration order, and this reference is
  // bound by dereferencing opts.
  Options& o = *opts;

  // args is the rule for positional arguments. A leaf that calls Arg needs cli::ExactArgs(1) here,
  // since its run function reads the first argument without checking the count itself.
  Leaf(std::string use, std::string shortText, std::string longText, cli::ArgsFunc args)
      : cmd(std::make_unique<Command>(std::move(use), std::move(shortText), std::move(longText))) {
    cmd->args = std::move(args);
    cmd->silenceUsage = true;
  }
  // target is a field of o.
  void Str(std::string& target, std::string name, std::string shorthand, std::string usage) {
    // Text flags are registered with "" as their default, so a fallback promised in a help text,
    // such as the namespace from kubeconfig, is not applied at this point.
    cmd->Flags().String(std::move(name), std::move(shorthand), "", std::move(usage)).Bind(&target);
  }
  void Bool(bool& target, std::string name, std::string shorthand, std::string usage) {
    cmd->Flags().Bool(std::move(name), std::move(shorthand), std::move(usage)).Bind(&target);
  }
  // The field of o that the single positional argument fills.
  void Arg(std::string& target) { arg = &target; }
  // The flags named here are the leaf's own, so marking them cannot fail.
  void Required(const char* name) { cmd->MarkFlagRequired(name).IgnoreError(); }

  // Fills the positional argument into the record (or lets fill do it) and
  // hands the record to the handler.
  std::unique_ptr<Command> Done(Handler<Options> handler,
                                std::function<void(Options&, const Args&)> fill = nullptr) {
    // Both opts and arg are copied into the closure. arg is a raw pointer into the record that
    // opts owns, so the two have to be captured together. One record serves the command for its
    // whole life, so a second run would start from the values the first one left.
    cmd->run = [opts = opts, arg = arg, handler = std::move(handler), fill = std::move(fill)](
                   Command& c, const Args& args) -> Status {
      // With no arguments at(0) would throw; the ExactArgs(1) rule on the leaves that call Arg
      // keeps that from happening.
      if (arg != nullptr) *arg = args.at(0);
      // Runs after the single-argument copy and before the handler, so what fill writes is what
      // the handler sees.
      if (fill) fill(*opts, args);
      return handler(c, *opts);
    };
    // The explicit move is needed because cmd is a member, not a local variable. It leaves cmd
    // null, so aliases, preRun and flag rules must be set before Done, and Done can be called only
    // once.
    return std::move(cmd);
  }

  // Points into the record at the field chosen by Arg; stays null for leaves that take no
  // positional argument or read it through fill.
  std::string* arg = nullptr;
};

// Creates a group without a run function or flags of its own; the caller adds the leaves. It takes
// exactly one alias, so "repo" works for "repository".
std::unique_ptr<Command> NewGroup(std::string use, std::string alias, std::string shortText,
                                  std::string longText) {
  auto g = std::make_unique<Command>(std::move(use), std::move(shortText), std::move(longText));
  g->aliases = {std::move(alias)};
  g->silenceUsage = true;
  return g;
}

// Installing or migrating with a values file needs the release or version it applies to.
Status CheckValuesFileNeedsRelease(Command& c, const Args&) {
  // A flag the command does not define counts as not given, so the check can be attached to a
  // command that lacks one of the three names. It asks whether the flag was changed, not what
  // value it holds.
  auto given = [&](const char* name) {
    const cli::Flag* f = c.Flags().Lookup(name);
    return f != nullptr && f->Changed();
  };
  // For example, "-f values.yaml" alone is refused, while "-f values.yaml --version 1.2" passes
  // because the third test is false. Without a values file the remaining tests are skipped and
  // neither of the other flags is demanded.
  if (given("values-config-file") && !given("addon-release-name") && !given("version")) {
    return util::Failf("--values-config-file requires --addon-release-name or --version to be set");
  }
  return {};
}

// Shared by the list leaves of every group except install, whose list leaf words its own.
constexpr const char* kOutputHelp = "Output format (yaml|json|table)";
constexpr const char* kValuesFileHelp =
    "The path to the package values configuration file, optional";
// Used by install create, update and migrate; get, list and delete in that group carry their own
// wording for the same flag.
constexpr const char* kNamespaceHelp =
    "Specified namespace for the cluster, default from kubeconfig";

// Each leaf is built in its own block, so the name l can be reused and the Leaf is destroyed as
// soon as its command has been added. The Options type given to Leaf must be the one the handler
// in h accepts.
std::unique_ptr<Command> NewRepositoryGroup(const Handlers& h) {
  auto g = NewGroup("repository", "repo", "Operations for add-on repository",
                    "List, get, register and delete the add-on repository");
  {
    // No argument rule is set and neither Arg nor fill is used, so the run function never looks at
    // positional arguments here.
    Leaf<ListOutputOptions> l("list", "List add-on repositories", "", nullptr);
    l.Str(l.o.output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listRepo));
  }
  {
    Leaf<facade::DescribeAddonRepositoryOptions> l(
        "get REPOSITORY_NAME", "Get details for an add-on repository",
        "Get details for an add-on repository", cli::ExactArgs(1));
    l.Arg(l.o.Name);
    g->AddCommand(l.Done(h.getRepo));
  }
  {
    Leaf<facade::RegisterRepositoryOptions> l("register", "Register an add-on repository", "",
                                              nullptr);
    l.Str(l.o.ConfigFile, "file", "f",
          "AddonRepository objects from which to create an add-on repository");
    l.Bool(l.o.SkipPrompt, "yes", "y",
           "Register an add-on repository without asking for confirmation");
    // Has to follow the registration of "file" and spell it the same way. Required discards the
    // error, so a misspelt name would go unnoticed and leave the flag optional.
    l.Required("file");
    g->AddCommand(l.Done(h.registerRepo));
  }
  {
    Leaf<facade::DeleteAddonRepoOptions> l("delete ADDON_REPOSITORY_NAME",
                                           "Delete an add-on repository",
                                           "Delete an add-on repository", cli::ExactArgs(1));
    l.Arg(l.o.Name);
    // The answer to the prompt is not handled here: --yes only sets SkipPrompt in the record for
    // the handler to read.
    l.Bool(l.o.SkipPrompt, "yes", "y", "Delete add-on repository without asking for confirmation");
    g->AddCommand(l.Done(h.deleteAddonRepo));
  }
  return g;
}

std::unique_ptr<Command> NewRepositoryInstallGroup(const Handlers& h) {
  auto g =
      NewGroup("repository-install", "repo-install", "Operations for installed add-on repository",
               "List, get, update and reset the installed add-on repository");
  {
    Leaf<ListOutputOptions> l("list", "List installed add-on repositories", "", nullptr);
    l.Str(l.o.output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listInstallRepo));
  }
  {
    Leaf<facade::DescribeInstalledAddonRepoOptions> l(
        "get INSTALL_REPOSITORY_NAME", "Get details for an installed add-on repository",
        "Get details for an installed add-on repository", cli::ExactArgs(1));
    l.Arg(l.o.Name);
    g->AddCommand(l.Done(h.getInstallRepo));
  }
  {
    // The positional argument names the installed repository, while --addon-repository-name
    // carries the name to set. That flag is not marked required, so the handler can receive an
    // empty RepositoryName.
    Leaf<facade::UpdateInstallRepoOptions> l("update AddonRepositoryInstallName",
                                             "Update an installed add-on repository", "",
                                             cli::ExactArgs(1));
    l.Arg(l.o.Name);
    l.Str(l.o.RepositoryName, "addon-repository-name", "", "Set AddonRepository name");
    l.Bool(l.o.SkipPrompt, "yes", "y",
           "Update an AddonRepositoryInstall without asking for confirmation");
    g->AddCommand(l.Done(h.updateRepoInstall));
  }
  {
    Leaf<facade::ResetInstallRepoOptions> l("reset AddonRepositoryInstallName",
                                            "Reset an installed add-on repository", "",
                                            cli::ExactArgs(1));
    l.Arg(l.o.Name);
    l.Bool(l.o.SkipPrompt, "yes", "y",
           "Reset an AddonRepositoryInstall without asking for confirmation");
    g->AddCommand(l.Done(h.resetRepoInstall));
  }
  return g;
}

std::unique_ptr<Command> NewAvailableGroup(const Handlers& h) {
  auto g = NewGroup("available", "a", "Operations for available add-ons",
                    "List and get the available add-on");
  {
    Leaf<AvailableListOptions> l("list", "List available add-ons", "", cli::MaximumNArgs(1));
    l.cmd->aliases = {"l", "ls"};
    l.Str(l.o.output, "output", "o", kOutputHelp);
    l.Bool(l.o.showInternal, "show-internal", "", "Show internal add-ons");
    // Captures the shared pointer by value because l no longer exists when the command runs. It
    // tests args rather than o.name, since fill sets the name only later, in the run function. The
    // result is a success either way: the warning goes to the error stream and the listing
    // continues.
    l.cmd->preRun = [opts = l.opts](Command& c, const Args& args) -> Status {
      if (!args.empty() && opts->showInternal) {
        c.ErrOrStderr() << "Warning: --show-internal flag is ignored when specifying an add-on "
                           "name.\n";
      }
      return {};
    };
    // The name is optional, so fill is used in place of Arg: "list" gives nullopt and "list foo"
    // gives "foo". Assigning nullopt explicitly also clears a name left in the record by an
    // earlier run.
    g->AddCommand(l.Done(h.listAvalAddons, [](AvailableListOptions& o, const Args& args) {
      o.name = args.empty() ? std::nullopt : std::optional<std::string>(args[0]);
    }));
  }
  {
    // Uses the same options type as available-releases get, but fills Name and Version of the
    // request where that leaf fills AddonReleaseName.
    Leaf<DescribeReleaseOptions> l("get ADDON_NAME", "Get details for an available add-on",
                                   "Get details for an available add-on", cli::ExactArgs(1));
    l.Arg(l.o.request.Name);
    l.Str(l.o.request.Version, "version", "v", "Version for the add-on.");
    // On the get leaves -o is a file to write the package values to, not an output format as on
    // the list leaves.
    l.Str(l.o.valuesConfigFileOutput, "values-config-file-output", "o",
          "Config file path for exporting package values");
    g->AddCommand(l.Done(h.getAvailAddon));
  }
  return g;
}

// The flags shown here are registered by hand in the install list leaf, so renaming one there
// means changing this text too.
constexpr const char* kInstallListExample =
    "\n  # List all add-ons in a cluster\n"
    "  tarn addon install list --cluster-name my-cluster\n\n"
    "  # Include internal add-ons\n"
    "  tarn addon install list --cluster-name my-cluster --show-internal\n\n"
    "  # Output in JSON format\n"
    "  tarn addon install list --cluster-name my-cluster --output json\n";

// All six leaves require --cluster-name. They differ in how a version is chosen: create and
// migrate may leave it out, while update must be told one thing to change.
std::unique_ptr<Command> NewInstallGroup(const Handlers& h) {
  auto g = NewGroup("install", "i", "Operations for install add-ons",
                    "Manage install add-ons (create, delete, get, list, update, migrate)");
  {
    Leaf<InstallGetOptions> l("get INSTALL_ADDON_NAME", "Get details for an install add-on",
                              "Get details for an install add-on", cli::ExactArgs(1));
    l.Arg(l.o.request.Name);
    l.Str(l.o.request.ClusterName, "cluster-name", "", "Name for the kubernetes cluster");
    l.Str(l.o.request.Namespace, "namespace", "n",
          "The namespace the kubernetes cluster is found in (default from kubeconfig).");
    l.Str(l.o.valuesConfigFileOutput, "values-config-file-output", "o",
          "File path for exporting package values configuration file");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.getAddon));
  }
  {
    Leaf<InstallListOptions> l("list", "List installed add-ons in a cluster",
                               "List all add-ons installed in a workload cluster", nullptr);
    l.cmd->aliases = {"l", "ls"};
    l.cmd->example = kInstallListExample;
    l.Str(l.o.request.ClusterName, "cluster-name", "", "Name of the workload cluster (required)");
    l.Str(l.o.request.Namespace, "namespace", "n",
          "Namespace of the workload cluster. Defaults to the current context's namespace if not "
          "specified.");
    l.Bool(l.o.showInternal, "show-internal", "", "Include internal add-ons in the list");
    // Table is the default only in this text: the flag is registered with "", and the choice of
    // table is not made here.
    l.Str(l.o.output, "output", "o", "Output format: table (default), yaml, or json");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.listAddons));
  }
  {
    Leaf<facade::DeleteAddonOptions> l("delete INSTALL_ADDON_NAME", "Delete an install add-on",
                                       "Delete an install add-on", cli::ExactArgs(1));
    l.Arg(l.o.AddonName);
    l.Str(l.o.ClusterName, "cluster-name", "", "Name of the kubernetes cluster object");
    l.Str(l.o.Namespace, "namespace", "n", "The namespace the kubernetes cluster is found in");
    l.Bool(l.o.SkipPrompt, "yes", "y", "Delete addon without asking for confirmation");
    l.Required("cluster-name");
    g->AddCommand(l.Done(h.deleteAddon));
  }
  {
    Leaf<facade::InstallAddonOptions> l("create INSTALL_ADDON_NAME", "Install an addon", "",
                                        cli::ExactArgs(1));
    l.Arg(l.o.AddonName);
    l.Str(l.o.ClusterName, "cluster-name", "", "Target cluster name");
    l.Str(l.o.AddonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(l.o.ConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(l.o.Version, "version", "v", "Set addon version");
    l.Str(l.o.Namespace, "namespace", "n", kNamespaceHelp);
    l.Bool(l.o.SkipPrompt, "yes", "y", "Install addon without asking for confirmation");
    l.Required("cluster-name");
    // At most one of the two may be given, and giving neither is accepted. As with Required, the
    // error is discarded, so both names must match flags registered above.
    l.cmd->MarkFlagsMutuallyExclusive({"addon-release-name", "version"}).IgnoreError();
    // Covers what the exclusive pair cannot express: a values file needs one of the two flags
    // beside it. A plain function is enough, as it reads the flags from the command and not from
    // the record.
    l.cmd->preRun = CheckValuesFileNeedsRelease;
    g->AddCommand(l.Done(h.installAddon));
  }
  {
    Leaf<facade::UpdateAddonOptions> l("update INSTALL_ADDON_NAME", "Update an install addon", "",
                                       cli::ExactArgs(1));
    l.Arg(l.o.AddonName);
    l.Str(l.o.ClusterName, "cluster-name", "", "Target cluster name");
    l.Str(l.o.AddonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(l.o.ConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(l.o.Version, "version", "v", "Set addon version");
    l.Str(l.o.Namespace, "namespace", "n", kNamespaceHelp);
    l.Bool(l.o.SkipPrompt, "yes", "y", "Update installed addon without asking for confirmation");
    l.Bool(l.o.Force, "force", "", "Force upgrade even if installed addon status is not Ready");
    l.Required("cluster-name");
    // One update changes the release, the version or the values, never two of them.
    std::vector<std::string> group{"addon-release-name", "version", "values-config-file"};
    l.cmd->MarkFlagsMutuallyExclusive(group).IgnoreError();
    // Together with the exclusive rule this means exactly one of the three: "--version 2.0"
    // passes, none at all fails, and "--version 2.0 -f values.yaml" fails. A values file therefore
    // stands alone here, which is why CheckValuesFileNeedsRelease is not attached; it would refuse
    // that very case.
    l.cmd->MarkFlagsOneRequired(group).IgnoreError();
    g->AddCommand(l.Done(h.updateAddon));
  }
  {
    Leaf<facade::MigratePkgiOptions> l("migrate PACKAGE_INSTALL_NAME",
                                       "migrate an install PackageInstall", "", cli::ExactArgs(1));
    // Unlike in create and update, the positional argument is the PackageInstall to migrate; the
    // add-on's name comes from the required --addon-name. The two namespace flags are separate as
    // well: one is for the PackageInstall, the other for the cluster.
    l.Arg(l.o.PkgiName);
    l.Str(l.o.ClusterName, "cluster-name", "", "Target cluster name, required");
    l.Str(l.o.AddonName, "addon-name", "", "Set add-on name, required");
    l.Str(l.o.PkgiNamespace, "existing-package-install-namespace", "",
          "Specified namespace for the PackageInstall, optional");
    l.Str(l.o.AddonReleaseName, "addon-release-name", "", "Set AddonRelease name");
    l.Str(l.o.ConfigFile, "values-config-file", "f", kValuesFileHelp);
    l.Str(l.o.Version, "version", "v", "Set add-on version");
    l.Str(l.o.Namespace, "namespace", "n", kNamespaceHelp);
    l.Bool(l.o.SkipPrompt, "yes", "y",
           "Migrate installed PackageInstall without asking for confirmation");
    l.Required("cluster-name");
    l.Required("addon-name");
    l.cmd->MarkFlagsMutuallyExclusive({"addon-release-name", "version"}).IgnoreError();
    l.cmd->preRun = CheckValuesFileNeedsRelease;
    g->AddCommand(l.Done(h.migrateAddon));
  }
  return g;
}

std::unique_ptr<Command> NewAvailableReleasesGroup(const Handlers& h) {
  auto g = NewGroup("available-releases", "ar", "Operations for available add-on releases",
                    "List and get the available add-on release(s)");
  {
    Leaf<AvailableReleasesListOptions> l("list", "List available add-on releases", "", nullptr);
    l.cmd->aliases = {"l", "ls"};
    // Not marked required, so the request may reach the handler with an empty add-on name.
    l.Str(l.o.request.AddonName, "addon-name", "", "Name for the add-on.");
    l.Str(l.o.output, "output", "o", kOutputHelp);
    g->AddCommand(l.Done(h.listAvalReleases));
  }
  {
    Leaf<DescribeReleaseOptions> l(
        "get ADDON_RELEASE_NAME", "Get details for an available add-on release",
        "Get details for an available add-on release", cli::ExactArgs(1));
    // The release name alone identifies what to describe, so this leaf offers no --version and
    // leaves Name and Version of the shared options type unset.
    l.Arg(l.o.request.AddonReleaseName);
    l.Str(l.o.valuesConfigFileOutput, "values-config-file-output", "o",
          "Package values config file path for exporting package values");
    g->AddCommand(l.Done(h.getAvailRelease));
  }
  return g;
}

}  // namespace

// Done takes its handler by value, so the finished commands keep their own copies and do not refer
// back to handlers. A new group has to be pushed here to reach NewAddonPlugin.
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
