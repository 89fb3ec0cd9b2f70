/*
 * Implements the leaves of the add-on commands on top of the DRELClient facade. Each handler is
 * wrapped by frame, which resolves the active cluster and builds the facade anew for each call
 * before the leaf's function runs; an error in either step ends the command there. List functions
 * fetch, render to standard output and send warnings and notes to standard error, so piped output
 * holds data only. Commands that change something return the facade's status, in two cases after
 * setting a next step for the user.
 */
#include "commands/handlers.h"

#include "api/names.h"
#include "api/object.h"
#include "api/raw_json.h"
#include "commands/hints.h"
#include "commands/render.h"
#include "util/file.h"
#include "util/json.h"
#include "util/strings.h"

namespace drel::commands {

using facade::DRELClient;
using util::Status;

namespace {

// Single objects print as JSON indented by four spaces, with HTML-safe
// escapes, followed by a line break.
template <typename T>
void printObject(std::ostream& out, const T& obj) {
  out << util::MarshalJSON(api::Printable(obj), {.indent = "    "}) << "\n";
}
// Shorthand for commands that always print to standard output. Those that can export values call
// the stream overload with objectStream() instead.
template <typename T>
void printObject(cli::Command& cmd, const T& obj) {
  printObject(cmd.OutOrStdout(), obj);
}

// Where a command that also exports values prints its object: standard
// error when the export takes standard output, so that what it writes there
// is the values alone ("-o - > values.yaml").
std::ostream& objectStream(cli::Command& cmd, const std::string& exportPath) {
  return exportPath == "-" ? cmd.ErrOrStderr() : cmd.OutOrStdout();
}

// The leaf's work once the facade is built.
template <typename Options>
using Run = std::function<Status(cli::Command&, DRELClient&, const Options&)>;
// The same for work that also needs the management cluster of the active context.
template <typename Options>
using RunOn =
    std::function<Status(cli::Command&, DRELClient&, const Options&, const config::ActiveCluster&)>;

// The thin handler: resolves the active context and builds the facade for its
// management cluster, then runs the leaf's work.
template <typename Options>
Handler<Options> frame(std::shared_ptr<const HandlerEnv> env, RunOn<Options> run) {
  // Nothing is resolved while the handlers are built; context and facade are looked up when the
  // command runs. The closure shares ownership of env, so it stays valid after NewHandlers
  // returns.
  return
      [env = std::move(env), run = std::move(run)](cli::Command& cmd, const Options& o) -> Status {
        auto cluster = env->activeCluster();
        // The error is moved out and wrapped again because the result here has another type than
        // the status being returned.
        if (!cluster) return util::Fail(std::move(cluster.error()));
        auto f = createDRELClient(*env, cluster->kubeconfig, cluster->kubeContext);
        if (!f) return util::Fail(std::move(f.error()));
        // The facade belongs to f and is destroyed when the handler returns, so run must not keep
        // the reference.
        return run(cmd, **f, o, *cluster);
      };
}

// Adapts work that does not need the cluster by wrapping it in a function that ignores that
// argument. Naming RunOn explicitly selects the other overload; passing a plain Run would call
// this one again.
template <typename Options>
Handler<Options> frame(std::shared_ptr<const HandlerEnv> env, Run<Options> run) {
  return frame<Options>(
      std::move(env), RunOn<Options>([run = std::move(run)](
                                         cli::Command& cmd, DRELClient& f, const Options& o,
                                         const config::ActiveCluster&) { return run(cmd, f, o); }));
}

// The line for a table without rows: what was looked for and where, and
// how many internal items the table leaves out.
std::string noRowsLine(const std::string& what, const std::string& where, std::size_t hidden) {
  // The caller supplies where with its leading space. With one hidden item the line ends "1
  // internal add-on is hidden (--show-internal lists it).", with two "2 internal add-ons are
  // hidden (--show-internal lists them)."
  if (hidden == 0) return fmt::format("No {} found{}.", what, where);
  return fmt::format("No {} shown{}: {} internal add-on{} hidden (--show-internal lists {}).", what,
                     where, hidden, hidden == 1 ? " is" : "s are", hidden == 1 ? "it" : "them");
}

// The leading space lets the result be appended directly; an empty namespace adds nothing to the
// sentence.
std::string inNamespace(std::string_view ns) {
  return ns.empty() ? "" : " in namespace " + util::GoQuote(ns);
}

// "-" names standard output, as it does for every tool that writes files.
util::Status writeExport(cli::Command& cmd, const std::string& path, const std::string& text) {
  // The text goes out exactly as given, so a caller that wants a final line break adds it
  // beforehand.
  if (path == "-") {
    cmd.OutOrStdout() << text;
    return {};
  }
  // Returning here on failure keeps the note below from claiming that a file was written.
  if (auto st = util::WriteFile(path, text); !st) return st;
  // "-o json" or "-o yaml" reads like a format, but names the file.
  for (const char* format : {"json", "yaml", "table", "listtable"}) {
    // Compares the whole path, so "json" brings the note while "./json" or "values.json" does not.
    // The note goes to standard error and leaves the status a success.
    if (path == format) {
      cmd.ErrOrStderr() << "Wrote the values to the file " << util::GoQuote(path)
                        << " (-o names the file to write; -o - prints them)\n";
    }
  }
  return {};
}

// ---- Repositories.

Status listAddonRepositories(cli::Command& cmd, DRELClient& f, const ListOutputOptions& o) {
  auto list = f.GetAddonRepositories();
  if (!list) return util::Fail(std::move(list.error()));
  // Warns only after the fetch has succeeded, so a failed request reports its own error alone. The
  // other list commands keep the same order.
  WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
  renderAddonRepositories(cmd.OutOrStdout(), *list, o.output);
  // The line is composed on each call, rows or not; NoteNoRows receives the format and the row
  // count along with it. This table leaves out no internal items, hence the 0.
  NoteNoRows(cmd.ErrOrStderr(), o.output, list->size(),
             noRowsLine("add-on repositories", inNamespace(api::PublicNamespace), 0));
  return {};
}

Status getAddonRepository(cli::Command& cmd, DRELClient& f,
                          const facade::DescribeAddonRepositoryOptions& o) {
  auto repo = f.DescribeAddonRepo(o);
  if (!repo) return util::Fail(std::move(repo.error()));
  printObject(cmd, *repo);
  return {};
}

Status runRegisterRepo(cli::Command&, DRELClient& f, const facade::RegisterRepositoryOptions& o) {
  return f.RegisterRepository(o);
}

Status runDeleteAddonRepo(cli::Command&, DRELClient& f, const facade::DeleteAddonRepoOptions& o) {
  return f.DeleteAddonRepository(o);
}

// ---- Repository installs.

Status listInstallAddonRepositories(cli::Command& cmd, DRELClient& f, const ListOutputOptions& o) {
  auto list = f.GetInstalledAddonRepos();
  if (!list) return util::Fail(std::move(list.error()));
  WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
  renderInstalledAddonRepos(cmd.OutOrStdout(), *list, o.output);
  NoteNoRows(cmd.ErrOrStderr(), o.output, list->size(),
             noRowsLine("add-on repository installs", inNamespace(api::PublicNamespace), 0));
  return {};
}

Status getInstallAddonRepository(cli::Command& cmd, DRELClient& f,
                                 const facade::DescribeInstalledAddonRepoOptions& o) {
  auto install = f.DescribeInstalledAddonRepo(o);
  if (!install) return util::Fail(std::move(install.error()));
  printObject(cmd, *install);
  return {};
}

Status runUpdateRepoInstall(cli::Command&, DRELClient& f,
                            const facade::UpdateInstallRepoOptions& o) {
  auto st = f.UpdateRepoInstall(o);
  // Only a failure without a repository name gets the hint; with a name given, the facade's error
  // stands alone. The status itself is returned unchanged.
  if (!st && o.RepositoryName.empty()) {
    SetNextStep(
        "Name the add-on repository to point it at with --addon-repository-name (\"repository "
        "list\" lists them).");
  }
  return st;
}

Status runResetRepoInstall(cli::Command&, DRELClient& f, const facade::ResetInstallRepoOptions& o) {
  return f.ResetInstallRepo(o);
}

// ---- Catalogue.

Status runListAvalAddons(cli::Command& cmd, DRELClient& f, const AvailableListOptions& o) {
  // The two forms list different things: with a name, the releases of that add-on; without one,
  // the add-ons themselves. Only the second can hide internal items.
  if (o.name) {
    auto list = f.GetAvailableAddons({.AddonName = *o.name});
    if (!list) return util::Fail(std::move(list.error()));
    WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
    renderAvailableAddons(cmd.OutOrStdout(), *list, o.output);
    NoteNoRows(cmd.ErrOrStderr(), o.output, list->size(),
               noRowsLine("releases of add-on " + util::GoQuote(*o.name),
                          inNamespace(api::PublicNamespace), 0));
    return {};
  }
  auto list = f.GetAddonObjects();
  if (!list) return util::Fail(std::move(list.error()));
  WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
  // The renderer reports how many rows it showed, and the rest of the list counts as hidden. With
  // four add-ons, all internal, shown is 0 and the line speaks of 4 hidden ones.
  std::size_t shown = renderAddonObjects(cmd.OutOrStdout(), *list, o.showInternal, o.output);
  NoteNoRows(cmd.ErrOrStderr(), o.output, shown,
             noRowsLine("add-ons", inNamespace(api::PublicNamespace), list->size() - shown));
  return {};
}

// Prints the release, then writes the default values when an output path is given.
Status describeRelease(cli::Command& cmd, DRELClient& f, const DescribeReleaseOptions& o,
                       const std::string& exportError) {
  // The options are const, so the request is copied before the export switch is set. The switch
  // follows from the output path, so the default values are asked for only when there is somewhere
  // to put them.
  facade::GetAvailableAddonOptions request = o.request;
  request.ExportConfigSchema = !o.valuesConfigFileOutput.empty();
  auto r = f.DescribeAvailableAddon(request);
  if (!r) return util::Fail(std::move(r.error()));
  // Printed before the export, so the object is already out when writing the values fails; the
  // command still returns the error.
  printObject(objectStream(cmd, o.valuesConfigFileOutput), r->first);
  if (o.valuesConfigFileOutput.empty()) return {};
  if (auto st = writeExport(cmd, o.valuesConfigFileOutput, r->second); !st) {
    // The callers pass different prefixes, which is the only way "available get" and
    // "available-releases get" differ in this step.
    return util::Fail(util::Wrap(std::move(st.error()), exportError));
  }
  return {};
}

Status runGetAvailAddon(cli::Command& cmd, DRELClient& f, const DescribeReleaseOptions& o) {
  auto st = describeRelease(cmd, f, o, "exporting package default values");
  const auto& r = o.request;
  // The error is recognised by its text, so this must be kept in step with the wording of that
  // message. Checking !st first matters, as error() is read only for a failure. Other failures,
  // such as one while writing the values, get no hint.
  if (!st && r.Version.empty() && r.AddonReleaseName.empty() &&
      st.error().Text().find("can not get the addon ") != std::string::npos) {
    // Without a version no release is found: say which ones exist.
    auto releases = f.GetAvailableAddons({.AddonName = r.Name});
    std::vector<std::string> versions;
    // This second request only improves the hint. If it fails, versions stays empty, the part in
    // parentheses is dropped and the first error is still the one returned.
    if (releases) {
      for (const auto& i : *releases) versions.push_back(i.Version);
    }
    // With versions 1.0.0 and 1.1.0 the hint begins "Name a release with --version (1.0.0,
    // 1.1.0)".
    SetNextStep(
        fmt::format("Name a release with --version{} (\"available list {}\" lists the releases).",
                    versions.empty() ? "" : " (" + util::Join(versions, ", ") + ")", r.Name));
  }
  return st;
}

Status runlistAvalReleases(cli::Command& cmd, DRELClient& f,
                           const AvailableReleasesListOptions& o) {
  auto list = f.GetAvailableAddons(o.request);
  if (!list) return util::Fail(std::move(list.error()));
  WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
  renderAvailableReleases(cmd.OutOrStdout(), *list, o.output);
  const std::string& addon = o.request.AddonName;
  // The add-on name is optional in this request; without it the line speaks of releases in general
  // rather than quoting an empty name.
  std::string what =
      addon.empty() ? "add-on releases" : "releases of add-on " + util::GoQuote(addon);
  NoteNoRows(cmd.ErrOrStderr(), o.output, list->size(),
             noRowsLine(what, inNamespace(api::PublicNamespace), 0));
  return {};
}

Status runGetAvailRelease(cli::Command& cmd, DRELClient& f, const DescribeReleaseOptions& o) {
  return describeRelease(cmd, f, o, "writing default values");
}

// ---- Installed add-ons.

Status runGetInstalledAddon(cli::Command& cmd, DRELClient& f, const InstallGetOptions& o) {
  facade::GetInstalledAddonOptions request = o.request;
  // As in describeRelease, the output path decides whether the values are requested, and the copy
  // is needed because the options are const.
  request.ExportConfigValues = !o.valuesConfigFileOutput.empty();
  auto r = f.DescribeInstalledAddon(request);
  if (!r) return util::Fail(std::move(r.error()));
  // With "-" as the path the object moves to standard error, leaving standard output to the
  // values.
  printObject(objectStream(cmd, o.valuesConfigFileOutput), r->first);
  if (o.valuesConfigFileOutput.empty()) return {};
  // The values as the server holds them, re-indented; absent values as null.
  std::string values = api::IndentRawJSON(r->second.value_or(api::RawJSON{}).raw, "    ");
  // Ends the last line on a terminal or in a pipe. A named file gets the indented JSON without
  // this extra line break.
  if (o.valuesConfigFileOutput == "-") values += "\n";
  // The wrapped error names the add-on and cluster, since the write error by itself tells only
  // about the file.
  if (auto st = writeExport(cmd, o.valuesConfigFileOutput, values); !st) {
    return util::Fail(util::Wrapf(std::move(st.error()),
                                  "error storing config values for the addon {} of the cluster {}",
                                  request.Name, request.ClusterName));
  }
  return {};
}

Status runListAddons(cli::Command& cmd, DRELClient& f, const InstallListOptions& o,
                     const config::ActiveCluster& cluster) {
  auto list = f.GetInstalledAddons(o.request);
  if (!list) return util::Fail(std::move(list.error()));
  WarnUnknownListFormat(cmd.ErrOrStderr(), o.output);
  std::size_t shown = renderInstallAddons(cmd.OutOrStdout(), *list, o.showInternal, o.output);
  // The namespace is worked out only when there is something to say about it. As no row was shown,
  // every item in the list is hidden, so list->size() is the hidden count; 0 gives the plain "No
  // add-ons found" line.
  if (shown == 0) {
    const facade::ListInstalledAddonOptions& r = o.request;
    // Used for the message alone: the request above was sent with the namespace as given, and an
    // empty one is named here after the context's namespace.
    std::string ns = r.Namespace.empty() ? ContextNamespace(cluster) : r.Namespace;
    NoteNoRows(
        cmd.ErrOrStderr(), o.output, shown,
        noRowsLine("add-ons", " for cluster " + util::GoQuote(r.ClusterName) + inNamespace(ns),
                   list->size()));
  }
  return {};
}

Status runInstallAddon(cli::Command&, DRELClient& f, const facade::InstallAddonOptions& o) {
  auto st = f.InstallAddon(o);
  // An error that already names its remedy (an installed add-on, one being
  // deleted) gets no second one.
  bool remedied = !st && st.error().Text().find("run 'tarn addon install") != std::string::npos;
  // The hint needs three things: a failure, of the kind "already exists", whose text does not
  // already tell the user which install command to run. Any other error goes back without a next
  // step.
  if (!st && util::IsAlreadyExists(st.error()) && !remedied) {
    SetNextStep(fmt::format(
        "Add-on {} is already installed on cluster {}: change its version or values with "
        "\"install update {} --cluster-name {}\", or remove it with \"install delete\".",
        o.AddonName, o.ClusterName, o.AddonName, o.ClusterName));
  }
  return st;
}

Status runUpdateAddon(cli::Command&, DRELClient& f, const facade::UpdateAddonOptions& o) {
  return f.UpdateAddon(o);
}

Status runDeleteAddon(cli::Command&, DRELClient& f, const facade::DeleteAddonOptions& o) {
  return f.DeleteAddon(o);
}

Status runMigrateAddon(cli::Command&, DRELClient& f, const facade::MigratePkgiOptions& o) {
  return f.MigratePkgi(o);
}

}  // namespace

// The "drel" directory is only named here, not created. A failure to find the local directory is
// passed on as it is.
util::Result<std::string> getConfigDir(const HandlerEnv& env) {
  auto dir = env.localDir();
  if (!dir) return dir;
  return util::JoinPath(*dir, "drel");
}

// The kubeconfig and context come from the caller, the configuration and log locations from here.
// Ownership of the facade passes to the caller; in frame it lasts for one command.
util::Result<std::unique_ptr<DRELClient>> createDRELClient(const HandlerEnv& env,
                                                           const std::string& kubeconfig,
                                                           const std::string& kubecontext) {
  auto dir = getConfigDir(env);
  // The directory is settled first, so a failure here means no facade is built at all.
  if (!dir) return util::Fail(std::move(dir.error()));
  facade::FacadeOptions o;
  o.KubeConfig = kubeconfig;
  o.KubeContext = kubecontext;
  o.ConfigDir = *dir;
  o.LogOptions = {.File = LogFile(), .Quiet = false, .Verbosity = 0};
  return env.newFacade(o);
}

// The environment is moved once into a shared constant object, and each handler holds a reference
// to it. The option type is spelled out in each frame call because it cannot be deduced from a
// plain function. The function's parameters then pick the overload: runListAddons takes the active
// cluster and so becomes a RunOn, the others a Run.
Handlers NewHandlers(HandlerEnv env) {
  auto e = std::make_shared<const HandlerEnv>(std::move(env));
  // Designated initialisers must follow the order in which Handlers declares its members, so a new
  // handler has to go in at the matching place.
  return Handlers{
      .listRepo = frame<ListOutputOptions>(e, listAddonRepositories),
      .getRepo = frame<facade::DescribeAddonRepositoryOptions>(e, getAddonRepository),
      .registerRepo = frame<facade::RegisterRepositoryOptions>(e, runRegisterRepo),
      .deleteAddonRepo = frame<facade::DeleteAddonRepoOptions>(e, runDeleteAddonRepo),
      .listInstallRepo = frame<ListOutputOptions>(e, listInstallAddonRepositories),
      .getInstallRepo =
          frame<facade::DescribeInstalledAddonRepoOptions>(e, getInstallAddonRepository),
      .updateRepoInstall = frame<facade::UpdateInstallRepoOptions>(e, runUpdateRepoInstall),
      .resetRepoInstall = frame<facade::ResetInstallRepoOptions>(e, runResetRepoInstall),
      .listAvalAddons = frame<AvailableListOptions>(e, runListAvalAddons),
      .getAvailAddon = frame<DescribeReleaseOptions>(e, runGetAvailAddon),
      .getAddon = frame<InstallGetOptions>(e, runGetInstalledAddon),
      .listAddons = frame<InstallListOptions>(e, runListAddons),
      .deleteAddon = frame<facade::DeleteAddonOptions>(e, runDeleteAddon),
      .installAddon = frame<facade::InstallAddonOptions>(e, runInstallAddon),
      .updateAddon = frame<facade::UpdateAddonOptions>(e, runUpdateAddon),
      .migrateAddon = frame<facade::MigratePkgiOptions>(e, runMigrateAddon),
      .listAvalReleases = frame<AvailableReleasesListOptions>(e, runlistAvalReleases),
      .getAvailRelease = frame<DescribeReleaseOptions>(e, runGetAvailRelease),
  };
}

Handlers DefaultHandlers() { return NewHandlers(HandlerEnv{}); }

}  // namespace drel::commands
