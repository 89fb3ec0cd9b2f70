// The handlers over a recording facade: which facade operation each leaf
// calls with which record, and how the frame builds the facade.
#include "commands/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "commands/root.h"
#include "plugin/help.h"

// Records are built with designated initializers naming only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drel::commands {
namespace {

using ::testing::HasSubstr;

// What the handlers handed to the facade.
struct Calls {
  // Operation names in call order. Repeated runs append to it, so a test compares the whole list
  // after its first run or looks at the last entry.
  std::vector<std::string> ops;
  // The options given to the most recent newFacade call, kept apart from ops because building the
  // facade is not an operation.
  facade::FacadeOptions built;
  // From here on there is one slot per operation, holding the record of its latest call. A slot
  // that was never written keeps its default values.
  facade::InstallAddonOptions install;
  facade::UpdateAddonOptions update;
  facade::DeleteAddonOptions del;
  facade::GetAvailableAddonOptions describeAvailable;
  facade::GetInstalledAddonOptions describeInstalled;
  facade::UpdateInstallRepoOptions updateRepo;
  facade::ResetInstallRepoOptions resetRepo;
  facade::RegisterRepositoryOptions registerRepo;
  facade::GetAvailableAddonsOptions available;
  facade::MigratePkgiOptions migrate;
};

// Stands in for the real client: each operation succeeds at once with an empty or fixed result.
// Changes go through rec or op, which return a plain Status; operations that return data add their
// name to ops themselves and then build their result. Everything is written to a Calls owned by
// the test, so the records outlive the facade, which is handed over to the handler side.
class RecordingFacade : public facade::DRELClient {
 public:
  explicit RecordingFacade(Calls& c) : c_(c) {}
  util::Status DeleteAddon(const facade::DeleteAddonOptions& o) override {
    return rec("DeleteAddon", c_.del, o);
  }
  // The options are ignored, so a test can see that this operation was called but not with what.
  util::Status DeleteAddonRepository(const facade::DeleteAddonRepoOptions&) override {
    return op("DeleteAddonRepository");
  }
  util::Result<api::AddonRepository> DescribeAddonRepo(
      const facade::DescribeAddonRepositoryOptions&) override {
    c_.ops.push_back("DescribeAddonRepo");
    return api::AddonRepository{};
  }
  // Available and installed add-ons have separate slots, so a test can tell which of the two a
  // command described.
  util::Result<std::pair<api::AddonRelease, std::string>> DescribeAvailableAddon(
      const facade::GetAvailableAddonOptions& o) override {
    c_.ops.push_back("DescribeAvailableAddon");
    c_.describeAvailable = o;
    // The text next to the release is not empty, unlike the other fixed results, so it is there
    // for a handler that reads the second half of the pair.
    return std::pair<api::AddonRelease, std::string>{api::AddonRelease{}, "# a: 1\n"};
  }
  util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>> DescribeInstalledAddon(
      const facade::GetInstalledAddonOptions& o) override {
    c_.ops.push_back("DescribeInstalledAddon");
    c_.describeInstalled = o;
    // No raw JSON is returned, which is the case of an installed add-on that comes without it.
    return std::pair<api::ClusterAddon, std::optional<api::RawJSON>>{api::ClusterAddon{},
                                                                     std::nullopt};
  }
  util::Result<api::AddonRepositoryInstall> DescribeInstalledAddonRepo(
      const facade::DescribeInstalledAddonRepoOptions&) override {
    c_.ops.push_back("DescribeInstalledAddonRepo");
    return api::AddonRepositoryInstall{};
  }
  util::Result<std::vector<addons::AddonObjectInfo>> GetAddonObjects() override {
    c_.ops.push_back("GetAddonObjects");
    return std::vector<addons::AddonObjectInfo>{};
  }
  util::Result<std::vector<addons::AddonRepositoryInfo>> GetAddonRepositories() override {
    c_.ops.push_back("GetAddonRepositories");
    return std::vector<addons::AddonRepositoryInfo>{};
  }
  util::Result<std::vector<addons::AvailableAddonInfo>> GetAvailableAddons(
      const facade::GetAvailableAddonsOptions& o) override {
    c_.ops.push_back("GetAvailableAddons");
    c_.available = o;
    return std::vector<addons::AvailableAddonInfo>{};
  }
  // Leaves no entry in ops, and neither does SetNamespace; a handler may call them without
  // disturbing the lists that tests compare.
  util::Result<addons::RegionContext> GetCurrentRegionContext() override {
    return addons::RegionContext{};
  }
  util::Result<std::vector<addons::InstalledAddonRepoInfo>> GetInstalledAddonRepos() override {
    c_.ops.push_back("GetInstalledAddonRepos");
    return std::vector<addons::InstalledAddonRepoInfo>{};
  }
  util::Result<std::vector<addons::InstalledAddonInfo>> GetInstalledAddons(
      const facade::ListInstalledAddonOptions&) override {
    c_.ops.push_back("GetInstalledAddons");
    return std::vector<addons::InstalledAddonInfo>{};
  }
  util::Status InstallAddon(const facade::InstallAddonOptions& o) override {
    return rec("InstallAddon", c_.install, o);
  }
  util::Status MigratePkgi(const facade::MigratePkgiOptions& o) override {
    return rec("MigratePkgi", c_.migrate, o);
  }
  util::Status RegisterRepository(const facade::RegisterRepositoryOptions& o) override {
    return rec("RegisterRepository", c_.registerRepo, o);
  }
  util::Status ResetInstallRepo(const facade::ResetInstallRepoOptions& o) override {
    return rec("ResetInstallRepo", c_.resetRepo, o);
  }
  util::Status SetNamespace(std::string&) override { return {}; }
  util::Status UpdateAddon(const facade::UpdateAddonOptions& o) override {
    return rec("UpdateAddon", c_.update, o);
  }
  util::Status UpdateRepoInstall(const facade::UpdateInstallRepoOptions& o) override {
    return rec("UpdateRepoInstall", c_.updateRepo, o);
  }

 private:
  // Notes the name and reports success; the common end of every change.
  util::Status op(const char* name) {
    c_.ops.push_back(name);
    return {};
  }
  // Copies the record before noting the call. The slot and the argument share one type parameter,
  // so passing the slot of another operation does not compile.
  template <typename T>
  util::Status rec(const char* name, T& slot, const T& o) {
    slot = o;
    return op(name);
  }
  // A reference, not a copy: the test reads the records after the command has finished.
  Calls& c_;
};

// Runs the real handlers in an environment made of three replaceable functions: the active
// cluster, the local directory and the facade factory. The constructor fills in working ones, and
// a test may swap any of them before Run. Calls and both streams are shared by all runs of one
// HandlerProgram.
struct HandlerProgram {
  Calls calls;
  HandlerEnv env;
  std::ostringstream out, err;

  HandlerProgram() {
    env.activeCluster = [] {
      return config::ActiveCluster{
          .contextName = "mgmt", .kubeconfig = "/k/config", .kubeContext = "ctx"};
    };
    // The handlers add "drel" to this path themselves, which is why the expected ConfigDir is
    // "/home/u/.config/tarn/drel".
    env.localDir = [] { return std::string("/home/u/.config/tarn"); };
    env.newFacade =
        [this](
            const facade::FacadeOptions& o) -> util::Result<std::unique_ptr<facade::DRELClient>> {
      // Stored before the facade is handed out, so the options can be checked whatever the handler
      // does with it.
      calls.built = o;
      return std::make_unique<RecordingFacade>(calls);
    };
  }
  // Makes new handlers and a new plugin from env each time. A change to env therefore takes effect
  // at the next call, and flags from one command line do not carry over to the next.
  util::Status Run(std::vector<std::string> args) {
    plugin::SetColorEnabled(false);
    auto p = NewAddonPlugin(NewHandlers(env));
    EXPECT_TRUE(p);
    (*p)->Cmd().SetOut(&out);
    (*p)->Cmd().SetErr(&err);
    // The error text goes in as an argument, not as the format, so braces in it are left alone. As
    // err is never cleared, it would also hold the output of earlier runs.
    if (!(*p)->Execute(args)) return util::Failf("{}", err.str());
    return {};
  }
};

// One command line is enough to see all the sources of the options: the kubeconfig and context
// come from the active cluster, the directory from localDir and the log file from the global flag.
TEST(HandlersTest, FacadeIsBuiltFromTheActiveContext) {
  HandlerProgram prog;
  ASSERT_TRUE(prog.Run({"repository", "list", "--log-file", "/tmp/x.log", "--verbose", "5"}))
      << prog.err.str();
  EXPECT_EQ(prog.calls.built.KubeConfig, "/k/config");
  EXPECT_EQ(prog.calls.built.KubeContext, "ctx");
  EXPECT_EQ(prog.calls.built.ConfigDir, "/home/u/.config/tarn/drel");
  EXPECT_EQ(prog.calls.built.LogOptions.File, "/tmp/x.log");
  EXPECT_FALSE(prog.calls.built.LogOptions.Quiet);
  // The level 5 given on the command line is not handed to the facade, whose verbosity stays at 0.
  EXPECT_EQ(prog.calls.built.LogOptions.Verbosity, 0);
  EXPECT_EQ(prog.calls.ops, std::vector<std::string>{"GetAddonRepositories"});
}

// Breaks one step of building the facade at a time while the other two still work. The message
// must reach the user as it was, with just "Error: " in front.
TEST(HandlersTest, FrameErrorsComeBackUnchanged) {
  struct Case {
    std::string name;
    // Replaces one function of an otherwise working environment.
    std::function<void(HandlerEnv&)> breakIt;
    std::string err;
  };
  const Case cases[] = {
      {"no context",
       [](HandlerEnv& e) {
         e.activeCluster = []() -> util::Result<config::ActiveCluster> {
           return util::Failf("no current context set");
         };
       },
       "Error: no current context set\n"},
      {"no home",
       [](HandlerEnv& e) {
         e.localDir = []() -> util::Result<std::string> {
           return util::Failf("could not find home directory");
         };
       },
       "Error: could not find home directory\n"},
      {"facade",
       [](HandlerEnv& e) {
         e.newFacade =
             [](const facade::FacadeOptions&) -> util::Result<std::unique_ptr<facade::DRELClient>> {
           return util::Failf("failed to get client config: locked");
         };
       },
       "Error: failed to get client config: locked\n"},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure message in this round of the loop.
    SCOPED_TRACE(c.name);
    HandlerProgram prog;
    // Has to happen before Run, which builds the handlers from env.
    c.breakIt(prog.env);
    EXPECT_FALSE(prog.Run({"install", "delete", "m", "--cluster-name", "c", "-y"}));
    EXPECT_EQ(prog.err.str(), c.err);
    // A failure at any of these steps must stop the command before it deletes anything.
    EXPECT_TRUE(prog.calls.ops.empty());
  }
}

// Runs six changes in a row on one HandlerProgram. Each operation writes to its own slot, so the
// records of earlier commands stay readable.
TEST(HandlersTest, ChangesPassTheirFlags) {
  HandlerProgram prog;
  ASSERT_TRUE(prog.Run(
      {"install", "update", "metrics", "--cluster-name", "c", "--version", "1.2.0", "--force"}));
  const auto& u = prog.calls.update;
  EXPECT_EQ(u.AddonName, "metrics");
  EXPECT_EQ(u.ClusterName, "c");
  EXPECT_EQ(u.Namespace, "");
  EXPECT_EQ(u.Version, "1.2.0");
  EXPECT_EQ(u.ConfigFile, "");
  EXPECT_EQ(u.AddonReleaseName, "");
  EXPECT_TRUE(u.Force);
  // --force and the confirmation prompt are separate: forcing an update does not skip the
  // question.
  EXPECT_FALSE(u.SkipPrompt);

  ASSERT_TRUE(prog.Run({"install", "create", "metrics", "--cluster-name", "c", "-n", "ns",
                        "--addon-release-name", "metrics.1.0.0", "-f", "v.yaml", "-y"}));
  const auto& i = prog.calls.install;
  EXPECT_EQ(i.AddonName, "metrics");
  EXPECT_EQ(i.ClusterName, "c");
  EXPECT_EQ(i.Namespace, "ns");
  EXPECT_EQ(i.ConfigFile, "v.yaml");
  // Stays empty although the update before it set 1.2.0, since each run parses its flags afresh.
  EXPECT_EQ(i.Version, "");
  EXPECT_EQ(i.AddonReleaseName, "metrics.1.0.0");
  EXPECT_TRUE(i.SkipPrompt);

  ASSERT_TRUE(prog.Run({"install", "delete", "metrics", "--cluster-name", "c", "-n", "ns"}));
  EXPECT_EQ(prog.calls.del.AddonName, "metrics");
  EXPECT_EQ(prog.calls.del.Namespace, "ns");
  // Without -y the request to ask first must reach the facade; the handler does not decide it
  // alone.
  EXPECT_FALSE(prog.calls.del.SkipPrompt);

  ASSERT_TRUE(prog.Run({"repository-install", "update", "ri", "--addon-repository-name", "r"}));
  EXPECT_EQ(prog.calls.updateRepo.Name, "ri");
  EXPECT_EQ(prog.calls.updateRepo.RepositoryName, "r");
  EXPECT_FALSE(prog.calls.updateRepo.SkipPrompt);
  ASSERT_TRUE(prog.Run({"repository-install", "reset", "ri", "--yes"}));
  EXPECT_TRUE(prog.calls.resetRepo.SkipPrompt);
  ASSERT_TRUE(prog.Run({"repository", "register", "-f", "repo.yaml"}));
  EXPECT_EQ(prog.calls.registerRepo.ConfigFile, "repo.yaml");
  EXPECT_FALSE(prog.calls.registerRepo.SkipPrompt);
  // The buffer has collected the output of every run in this test, so one check covers them all.
  EXPECT_EQ(prog.out.str(), "") << "changes print nothing themselves";
}

// Several commands share a facade operation and differ only in the fields they fill, so the fields
// left empty matter as much as the ones that are set.
TEST(HandlersTest, DescribeRecords) {
  HandlerProgram prog;
  ASSERT_TRUE(prog.Run({"available", "get", "metrics", "-v", "1.0.0"}));
  EXPECT_EQ(prog.calls.describeAvailable.Name, "metrics");
  EXPECT_EQ(prog.calls.describeAvailable.Version, "1.0.0");
  EXPECT_EQ(prog.calls.describeAvailable.AddonReleaseName, "");
  EXPECT_FALSE(prog.calls.describeAvailable.ExportConfigSchema);

  // The argument here is a release name, not an add-on name. It goes to the same operation as
  // "available get", but into AddonReleaseName, and Name must be empty.
  ASSERT_TRUE(prog.Run({"available-releases", "get", "metrics.1.0.0"}));
  EXPECT_EQ(prog.calls.describeAvailable.Name, "");
  EXPECT_EQ(prog.calls.describeAvailable.AddonReleaseName, "metrics.1.0.0");

  // An empty output format is accepted, and the record is filled as usual.
  ASSERT_TRUE(prog.Run({"install", "get", "metrics", "--cluster-name", "c", "-o", ""}));
  EXPECT_EQ(prog.calls.describeInstalled.Name, "metrics");
  EXPECT_FALSE(prog.calls.describeInstalled.ExportConfigValues);

  // Lists the releases of all add-ons: the same operation that "available list metrics" uses, with
  // no name to narrow it.
  ASSERT_TRUE(prog.Run({"available-releases", "list"}));
  EXPECT_EQ(prog.calls.available.AddonName, "");
  ASSERT_TRUE(prog.Run({"available", "list", "metrics"}));
  EXPECT_EQ(prog.calls.available.AddonName, "metrics");
  // With no name, "available list" turns to another operation that returns the add-ons themselves.
  // Only the last entry is compared, because ops still holds the calls of the runs above.
  ASSERT_TRUE(prog.Run({"available", "list"}));
  EXPECT_EQ(prog.calls.ops.back(), "GetAddonObjects");
}

// First the required flags alone, to see that the optional fields stay empty, then a line with
// most of the optional ones set.
TEST(HandlersTest, MigrateRecord) {
  HandlerProgram prog;
  ASSERT_TRUE(prog.Run({"install", "migrate", "P", "--cluster-name", "c", "--addon-name", "a"}));
  // Compares the whole list, which works only because this is the first run.
  EXPECT_EQ(prog.calls.ops, std::vector<std::string>{"MigratePkgi"});
  // Refers to the slot itself, so the second run below changes what it shows; the checks on the
  // first run have to come before that.
  const auto& m = prog.calls.migrate;
  // The argument is the existing package install, kept apart from the add-on name, which has its
  // own required flag.
  EXPECT_EQ(m.PkgiName, "P");
  EXPECT_EQ(m.ClusterName, "c");
  EXPECT_EQ(m.AddonName, "a");
  EXPECT_EQ(m.PkgiNamespace, "");
  EXPECT_EQ(m.Version, "");
  EXPECT_EQ(m.AddonReleaseName, "");
  EXPECT_EQ(m.ConfigFile, "");
  EXPECT_EQ(m.Namespace, "");
  EXPECT_FALSE(m.SkipPrompt);

  ASSERT_TRUE(prog.Run({"install", "migrate", "P", "--cluster-name", "c", "--addon-name", "a",
                        "--existing-package-install-namespace", "old", "--version", "1.0.0", "-f",
                        "v.yaml", "-n", "ns", "--yes"}));
  // The old namespace and the one from -n land in different fields; mixing them up would make the
  // migration look in the wrong place.
  EXPECT_EQ(prog.calls.migrate.PkgiNamespace, "old");
  EXPECT_EQ(prog.calls.migrate.Version, "1.0.0");
  EXPECT_EQ(prog.calls.migrate.ConfigFile, "v.yaml");
  EXPECT_EQ(prog.calls.migrate.Namespace, "ns");
  EXPECT_TRUE(prog.calls.migrate.SkipPrompt);
  EXPECT_EQ(prog.out.str(), "");
}

}  // namespace
}  // namespace drel::commands
