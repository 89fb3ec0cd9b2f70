/*
 * Runs the facade against a mocked add-on client and checks what a user would see: the questions,
 * the success lines, the errors and the audit file of a cluster. FacadeTest supplies the facade,
 * its input text and a temporary configuration directory, and captured terminal output is compared
 * with the expected text. A change goes through a question, then the client call, then a success
 * line; a refused question ends it with "aborted". The audit file exists while a change runs, goes
 * away on success and stays after a failure. NewTest covers building the real client, with HOME
 * pointed at the temporary directory.
 */
#include "facade/facade.h"

// Records are built with designated initializers naming only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "kube/log.h"
#include "logging/testing.h"
#include "unit/kube/tempdir.h"
#include "util/file.h"

namespace drel::facade {
namespace {

using kube::testing::TempDir;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;

// Lets each test script the client's answers and inspect the options the facade hands over. The
// signatures must match those of addons::Client, which the override on each method makes the
// compiler check.
class MockClient : public addons::Client {
 public:
  MOCK_METHOD(util::Result<addons::RegionContext>, GetCurrentRegionContext, (), (override));
  MOCK_METHOD(util::Status, RegisterAddonRepository, (const addons::RegisterRepositoryOptions&),
              (override));
  MOCK_METHOD(util::Result<std::vector<addons::AddonRepositoryInfo>>, ListAddonRepositories, (),
              (override));
  MOCK_METHOD(util::Result<api::AddonRepository>, DescribeAddonRepository,
              (const addons::DescribeAddonRepositoryOptions&), (override));
  MOCK_METHOD(util::Status, DeleteAddonRepository, (const addons::DeleteAddonRepositoryOptions&),
              (override));
  MOCK_METHOD(util::Result<std::vector<addons::InstalledAddonRepoInfo>>, ListInstalledAddonRepos,
              (), (override));
  MOCK_METHOD(util::Result<api::AddonRepositoryInstall>, DescribeInstalledRepo,
              (const addons::DescribeInstalledRepoOptions&), (override));
  MOCK_METHOD(util::Status, UpdateRepositoryInstall,
              (const addons::UpdateRepositoryInstallOptions&), (override));
  MOCK_METHOD(util::Status, ResetRepositoryInstall, (const addons::ResetRepositoryInstallOptions&),
              (override));
  MOCK_METHOD(util::Result<std::vector<addons::AddonObjectInfo>>, ListAddonObjects, (), (override));
  MOCK_METHOD(util::Result<std::vector<addons::AvailableAddonInfo>>, ListAvailableAddons,
              (const addons::GetAvailableAddonOptions&), (override));
  using ReleaseAndValues = std::pair<api::AddonRelease, std::string>;
  // The alias hides the comma inside std::pair, which the macro would otherwise take as the end of
  // an argument.
  MOCK_METHOD(util::Result<ReleaseAndValues>, DescribeAvalAddon,
              (const addons::DescribeAvalAddonOptions&), (override));
  MOCK_METHOD(util::Result<std::vector<addons::InstalledAddonInfo>>, ListInstalledAddons,
              (const addons::ListInstalledAddonOptions&), (override));
  using AddonAndValues = std::pair<api::ClusterAddon, std::optional<api::RawJSON>>;
  MOCK_METHOD(util::Result<AddonAndValues>, DescribeInstalledAddon,
              (const addons::DescribeInstalledAddonOptions&), (override));
  // The calls that change installed add-ons take their options by value, unlike those above that
  // take a const reference; the mocked signatures have to follow that.
  MOCK_METHOD(util::Status, CreateAddonInstall, (addons::CreateAddonInstallOptions), (override));
  MOCK_METHOD(util::Status, UpdateAddonInstall, (addons::UpdateAddonInstallOptions), (override));
  MOCK_METHOD(util::Status, DeleteInstalledAddon, (addons::InstalledAddonOptions), (override));
  MOCK_METHOD(util::Status, MigratePackageInstall, (addons::MigratePKGIOptions), (override));
};

// A default-constructed Status means success.
util::Status ok() { return {}; }
util::Status failure(const std::string& text) { return util::Fail(util::Error(text)); }

// A facade over a mock, with standard input text and a configuration directory.
class FacadeTest : public ::testing::Test {
 protected:
  // As a command run has it: verbosity 0, so only level-0 lines reach the terminal.
  void SetUp() override {
    // Logging settings are shared by the whole process, so each test starts by putting them back;
    // otherwise a log file or quiet mode from an earlier test could change what it sees.
    logging::ResetLoggingForTesting();
    logging::SetVerbosity(0);
  }
  void TearDown() override { logging::ResetLoggingForTesting(); }

  // Builds a facade that reads its answers from the given text. The strict mock fails the test on
  // a call that has no expectation, so a test that sets none also proves that nothing was sent to
  // the client. With the default empty input, a question would meet the end of input and abort the
  // operation.
  std::unique_ptr<DRELClient> Make(const std::string& input = "") {
    in_.str(input);
    // Reading to the end of the input leaves the stream in a failed state that str() does not
    // reset. Without this, a second Make in the same test would give a facade that cannot read its
    // answers.
    in_.clear();
    auto m = std::make_unique<::testing::StrictMock<MockClient>>();
    // Taken before the move below, which hands the mock to the facade. The pointer is good as long
    // as that facade lives.
    mock_ = m.get();
    FacadeOptions o;
    o.ConfigDir = dir_.path() + "/drel";
    // The facade gets the address of the fixture's stream, so a later Make also replaces the input
    // of a facade built earlier in the test.
    return NewWithClient(o, std::move(m), &in_);
  }
  std::string LogDir() const { return dir_.path() + "/drel/logs"; }
  // The path a test expects, put together here independently of the facade: cluster c1 gives
  // drel/logs/c1.log below the temporary directory.
  std::string AuditFile(const std::string& cluster) const {
    return LogDir() + "/" + cluster + ".log";
  }

  TempDir dir_;
  std::istringstream in_;
  // Points at the mock of the latest Make; expectations meant for a new facade must be set after
  // that call.
  MockClient* mock_ = nullptr;
};

// ---- Confirmation.

TEST_F(FacadeTest, AnswersToTheQuestion) {
  struct Case {
    std::string input;
    bool yes;
  };
  const Case cases[] = {
      {"y\n", true}, {"Y\n", true},    {" y \n", true}, {"y\r\n", true},  {"\ty\t\n", true},
      {"y", true},   {"yes\n", false}, {"n\n", false},  {"N\n", false},   {"\n", false},
      {"", false},   {"y y\n", false}, {"\r\n", false}, {"Yes\n", false}, {"\ny\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    logging::CaptureTerminal term;
    auto f = Make(c.input);
    // For a no there is no expectation, so a reset that went ahead anyway would fail the test
    // through the strict mock.
    if (c.yes) {
      EXPECT_CALL(*mock_, ResetRepositoryInstall(_)).WillOnce(Return(ok()));
    }
    auto st = f->ResetInstallRepo({.Name = "default-addon-repo-install"});
    if (c.yes) {
      EXPECT_TRUE(st) << st.error().Text();
      // The question ends without a line break, so the success line follows on the same line in
      // the captured text. The blank before its line end is part of the message.
      EXPECT_EQ(term.Stderr(),
                "Resetting installed add-on repository 'default-addon-repo-install' for all OSTRA "
                "Clusters. Are you sure? [y/N]: AddonRepositoryInstall "
                "'default-addon-repo-install' is being reset \n");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "aborted");
      EXPECT_EQ(term.Stderr(),
                "Resetting installed add-on repository 'default-addon-repo-install' for all OSTRA "
                "Clusters. Are you sure? [y/N]: ");
    }
    // Questions and success lines go to standard error, which leaves standard output free of them.
    EXPECT_EQ(term.Stdout(), "");
  }
}

// Quiet mode must not hide the question, or the command would wait for an answer nobody knows it
// wants. The "n" then makes the call fail, with nothing sent to the client.
TEST_F(FacadeTest, QuestionIsWrittenInQuietMode) {
  logging::CaptureTerminal term;
  logging::QuietMode(true);
  auto f = Make("n\n");
  EXPECT_FALSE(f->DeleteAddonRepository({.Name = "r"}));
  EXPECT_EQ(term.Stderr(), "Deleting the add-on repository 'r'. Are you sure? [y/N]: ");
}

// ---- Repository and repository-install changes.

TEST_F(FacadeTest, RepositoryChangesWithYesAskNothingAndReportSuccess) {
  logging::CaptureTerminal term;
  auto f = Make();
  EXPECT_CALL(*mock_, DeleteAddonRepository(_))
      .WillOnce(Invoke([](const addons::DeleteAddonRepositoryOptions& o) {
        EXPECT_EQ(o.Name, "repo1");
        return ok();
      }));
  EXPECT_CALL(*mock_, UpdateRepositoryInstall(_))
      .WillOnce(Invoke([](const addons::UpdateRepositoryInstallOptions& o) {
        EXPECT_EQ(o.Name, "ri");
        EXPECT_EQ(o.RepositoryName, "repo2");
        return ok();
      }));
  EXPECT_CALL(*mock_, ResetRepositoryInstall(_)).WillOnce(Return(ok()));
  EXPECT_TRUE(f->DeleteAddonRepository({.Name = "repo1", .SkipPrompt = true}));
  EXPECT_TRUE(f->UpdateRepoInstall({.Name = "ri", .RepositoryName = "repo2", .SkipPrompt = true}));
  EXPECT_TRUE(f->ResetInstallRepo({.Name = "ri", .SkipPrompt = true}));
  EXPECT_EQ(term.Stderr(),
            "AddonRepository 'repo1' has been deleted\n"
            "AddonRepositoryInstall 'ri' is being updated \n"
            "AddonRepositoryInstall 'ri' is being reset \n");
}

// The question is answered with yes, so the failure comes from the client. Its text must arrive
// whole, with no prefix added, and the terminal shows the question but no success line.
TEST_F(FacadeTest, RepositoryChangeErrorsComeBackUnchangedWithoutSuccessLine) {
  logging::CaptureTerminal term;
  auto f = Make("y\n");
  EXPECT_CALL(*mock_, UpdateRepositoryInstall(_)).WillOnce(Return(failure("boom: deep cause")));
  auto st = f->UpdateRepoInstall({.Name = "ri", .RepositoryName = "x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "boom: deep cause");
  EXPECT_EQ(term.Stderr(),
            "Updating installed add-on repository 'ri' for all OSTRA Clusters. Are you sure? "
            "[y/N]: ");
}

// ---- Registering a repository: the file is checked before any question.

TEST_F(FacadeTest, RepositoryFileProblemsAreReportedBeforeAnyQuestion) {
  const std::string ns = "korvath-system-ostra-public";
  std::string missing = dir_.path() + "/missing.yaml";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: the file does not exist
    std::string error;
  };
  // A file without a document of the exact kind AddonRepository gives the same error as one with
  // an empty name, since no name is found in either case. The kind is compared with its case, so
  // "addonrepository" does not count.
  const Case cases[] = {
      {"empty path", std::string(), "ConfigFile cannot be empty"},
      {"missing", std::nullopt,
       "unable to read input file: " + missing + " : open " + missing +
           ": no such file or directory"},
      {"not yaml", "kind: [unclosed\n", "input file {} is not yaml formatted: "},
      {"scalar document", "just text\n", "input file {} is not yaml formatted: "},
      {"no repository kind", "kind: ConfigMap\nmetadata: {name: a, namespace: " + ns + "}\n",
       "the add-on repository Name cannot be empty"},
      {"kind-less", "metadata: {name: a, namespace: " + ns + "}\n",
       "the add-on repository Name cannot be empty"},
      {"empty name", "kind: AddonRepository\nmetadata: {namespace: " + ns + "}\n",
       "the add-on repository Name cannot be empty"},
      {"wrong namespace", "kind: AddonRepository\nmetadata: {name: a, namespace: default}\n",
       "the add-on repository Namespace can only be " + ns},
      {"no namespace", "kind: AddonRepository\nmetadata: {name: a}\n",
       "the add-on repository Namespace can only be " + ns},
      {"kind in other case", "kind: addonrepository\nmetadata: {name: a, namespace: " + ns + "}\n",
       "the add-on repository Name cannot be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureTerminal term;
    // A yes is waiting in the input, so a question would not stop the run by itself; the check for
    // an empty standard error is what shows that none was asked.
    auto f = Make("y\n");
    std::string path;
    if (c.name == "missing") {
      // The "empty path" case takes neither branch and leaves the path empty.
      path = missing;
    } else if (c.content && !c.content->empty()) {
      path = dir_.Write("repo.yaml", *c.content);
    }
    auto st = f->RegisterRepository({.ConfigFile = path});
    ASSERT_FALSE(st);
    std::string want = c.error;
    // A "{}" in the expected text stands for the path of the file written for the case. What
    // follows the colon there is the parser's own wording, so these cases compare the beginning of
    // the message and the others all of it.
    if (auto p = want.find("{}"); p != std::string::npos) {
      want.replace(p, 2, path);
      EXPECT_THAT(st.error().Text(), ::testing::StartsWith(want));
    } else {
      EXPECT_EQ(st.error().Text(), want);
    }
    EXPECT_EQ(term.Stderr(), "");
  }
}

// The file holds a ConfigMap, an empty document and two repositories. The first two are passed
// over and repo-a is taken; repo-b has a namespace that would be refused, so the success also
// shows that it is not checked.
TEST_F(FacadeTest, RegisterUsesTheFirstAddonRepositoryDocument) {
  logging::CaptureTerminal term;
  std::string path =
      dir_.Write("repo.yaml",
                 "---\n"
                 "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm}\n"
                 "---\n"
                 "---\n"
                 "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepository\n"
                 "metadata:\n  name: repo-a\n  namespace: korvath-system-ostra-public\n"
                 "---\n"
                 "kind: AddonRepository\n"
                 "metadata: {name: repo-b, namespace: default}\n");
  auto f = Make("Y\n");
  EXPECT_CALL(*mock_, RegisterAddonRepository(_))
      .WillOnce(Invoke([&](const addons::RegisterRepositoryOptions& o) {
        EXPECT_EQ(o.Name, "repo-a");
        EXPECT_EQ(o.Namespace, "korvath-system-ostra-public");
        // The client gets the path of the file as the caller gave it, next to the name and
        // namespace found in it.
        EXPECT_EQ(o.ConfigFile, path);
        return ok();
      }));
  auto st = f->RegisterRepository({.ConfigFile = path});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(term.Stderr(),
            "Registering add-on repository 'repo-a' under namespace "
            "'korvath-system-ostra-public'. Are you sure? [y/N]: "
            "The add-on repository 'repo-a' is registered\n");
}

// The file itself is valid, so the run gets as far as the question and ends there. No expectation
// is set, so a registration would fail the test.
TEST_F(FacadeTest, RegisterAbortedSendsNothing) {
  std::string path = dir_.Write(
      "repo.yaml",
      "kind: AddonRepository\nmetadata: {name: r, namespace: korvath-system-ostra-public}\n");
  auto f = Make("");  // closed standard input
  logging::CaptureTerminal term;
  auto st = f->RegisterRepository({.ConfigFile = path});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "aborted");
}

// ---- Sorting.

TEST_F(FacadeTest, ListsAreSortedByteWise) {
  auto f = Make();
  using addons::AvailableAddonInfo;
  // Sorted by release name, then add-on name, then version, with versions compared as plain text:
  // "1.10.0" comes before "1.9.0" because '1' is less than '9'.
  EXPECT_CALL(*mock_, ListAvailableAddons(_))
      .WillOnce(Invoke([](const addons::GetAvailableAddonOptions& o)
                           -> util::Result<std::vector<AvailableAddonInfo>> {
        EXPECT_EQ(o.AddonName, "m");
        return std::vector<AvailableAddonInfo>{
            {.AddonName = "b", .Version = "1.9.0", .AddonReleaseName = "rel"},
            {.AddonName = "b", .Version = "1.10.0", .AddonReleaseName = "rel"},
            {.AddonName = "a", .Version = "2.0.0", .AddonReleaseName = "rel"},
            {.AddonName = "z", .Version = "0.1.0", .AddonReleaseName = "Rel"},
        };
      }));
  auto avail = f->GetAvailableAddons({.AddonName = "m"});
  ASSERT_TRUE(avail);
  std::vector<std::string> got;
  for (const auto& i : *avail)
    got.push_back(i.AddonReleaseName + "/" + i.AddonName + "/" + i.Version);
  // "Rel" comes first because capital letters have smaller byte values. That its add-on is "z"
  // shows that the release name outranks the add-on name.
  EXPECT_THAT(got,
              ::testing::ElementsAre("Rel/z/0.1.0", "rel/a/2.0.0", "rel/b/1.10.0", "rel/b/1.9.0"));

  // Namespace first, then add-on name: c of ns1 precedes a of ns2.
  EXPECT_CALL(*mock_, ListAddonObjects())
      .WillOnce(
          Return(std::vector<addons::AddonObjectInfo>{{.AddonName = "b", .Namespace = "ns2"},
                                                      {.AddonName = "c", .Namespace = "ns1"},
                                                      {.AddonName = "a", .Namespace = "ns2"}}));
  auto objs = f->GetAddonObjects();
  ASSERT_TRUE(objs);
  got.clear();
  for (const auto& i : *objs) got.push_back(i.Namespace + "/" + i.AddonName);
  EXPECT_THAT(got, ::testing::ElementsAre("ns1/c", "ns2/a", "ns2/b"));

  // Here too the namespace goes first, so "y/a" ends up behind "x/b".
  EXPECT_CALL(*mock_, ListAddonRepositories())
      .WillOnce(Return(std::vector<addons::AddonRepositoryInfo>{{.Name = "b", .Namespace = "x"},
                                                                {.Name = "a", .Namespace = "y"},
                                                                {.Name = "a", .Namespace = "x"}}));
  auto repos = f->GetAddonRepositories();
  ASSERT_TRUE(repos);
  got.clear();
  for (const auto& i : *repos) got.push_back(i.Namespace + "/" + i.Name);
  EXPECT_THAT(got, ::testing::ElementsAre("x/a", "x/b", "y/a"));

  // Both entries share a namespace, which leaves the name to decide.
  EXPECT_CALL(*mock_, ListInstalledAddonRepos())
      .WillOnce(Return(std::vector<addons::InstalledAddonRepoInfo>{
          {.Name = "b", .Namespace = "x"}, {.Name = "a", .Namespace = "x"}}));
  auto installs = f->GetInstalledAddonRepos();
  ASSERT_TRUE(installs);
  EXPECT_EQ((*installs)[0].Name, "a");

  // Sorted by the add-on's name and not by the entry's own: by Name, "1" would keep metrics in
  // front, but cni has to come first.
  EXPECT_CALL(*mock_, ListInstalledAddons(_))
      .WillOnce(Invoke([](const addons::ListInstalledAddonOptions& o)
                           -> util::Result<std::vector<addons::InstalledAddonInfo>> {
        EXPECT_EQ(o.ClusterName, "c1");
        EXPECT_EQ(o.Namespace, "ns");
        return std::vector<addons::InstalledAddonInfo>{{.Name = "1", .AddonName = "metrics"},
                                                       {.Name = "2", .AddonName = "cni"}};
      }));
  auto installed = f->GetInstalledAddons({.ClusterName = "c1", .Namespace = "ns"});
  ASSERT_TRUE(installed);
  EXPECT_EQ((*installed)[0].AddonName, "cni");
  EXPECT_EQ((*installed)[1].AddonName, "metrics");
}

// A failed list comes back with the client's error text as it was, with nothing put in front of
// it.
TEST_F(FacadeTest, ListErrorsComeBackUnchanged) {
  auto f = Make();
  EXPECT_CALL(*mock_, ListAddonObjects()).WillOnce(Return(util::Fail(util::Error("no list"))));
  auto r = f->GetAddonObjects();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no list");
}

// The first half follows a success and the second a failure. Both check that the caller's fields
// reach the client and that the answer comes back untouched.
TEST_F(FacadeTest, DescribeOperationsPassTheirRecords) {
  auto f = Make();
  EXPECT_CALL(*mock_, DescribeAvalAddon(_))
      .WillOnce(Invoke([](const addons::DescribeAvalAddonOptions& o)
                           -> util::Result<MockClient::ReleaseAndValues> {
        // Fields the caller did not set arrive empty; the facade does not derive a name or version
        // from the release name.
        EXPECT_EQ(o.Name, "");
        EXPECT_EQ(o.Version, "");
        EXPECT_EQ(o.AddonReleaseName, "metrics-1.0.0");
        EXPECT_TRUE(o.ExportConfigSchema);
        return MockClient::ReleaseAndValues{api::AddonRelease{}, "a: 1\n"};
      }));
  auto r =
      f->DescribeAvailableAddon({.AddonReleaseName = "metrics-1.0.0", .ExportConfigSchema = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, "a: 1\n");

  EXPECT_CALL(*mock_, DescribeInstalledAddon(_))
      .WillOnce(Invoke([](const addons::DescribeInstalledAddonOptions& o)
                           -> util::Result<MockClient::AddonAndValues> {
        // The caller's Name becomes AddonName in the client's record.
        EXPECT_EQ(o.AddonName, "metrics");
        EXPECT_EQ(o.ClusterName, "c1");
        EXPECT_EQ(o.Namespace, "ns");
        EXPECT_TRUE(o.ExportConfigValues);
        return util::Fail(util::Error("gone"));
      }));
  auto d = f->DescribeInstalledAddon(
      {.Name = "metrics", .ClusterName = "c1", .Namespace = "ns", .ExportConfigValues = true});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "gone");
}

// ---- Changes to installed add-ons and the audit file.

TEST_F(FacadeTest, InstallPassesItsRecordAndRemovesTheAuditFileOnSuccess) {
  logging::CaptureTerminal term;
  auto f = Make("y\n");
  EXPECT_CALL(*mock_, CreateAddonInstall(_))
      .WillOnce(Invoke([&](addons::CreateAddonInstallOptions o) {
        EXPECT_EQ(o.AddonName, "metrics");
        EXPECT_EQ(o.ClusterName, "c1");
        EXPECT_EQ(o.Namespace, "ns");
        EXPECT_EQ(o.ConfigFile, "v.yaml");
        EXPECT_EQ(o.Version, "1.2.0");
        EXPECT_EQ(o.AddonReleaseName, "");
        EXPECT_EQ(o.AddonReleaseNamespace, "");
        EXPECT_EQ(o.AddonConfigName, "");
        // A values file with a version: the operation asks once it has
        // checked the values.
        logging::Warning("Warning: the values break the schema");
        EXPECT_TRUE(o.AskBeforeWriting);
        // The callback writes the question and reads the "y" from the fixture's input. A refusal
        // would come back as a failed status, which the operation must return without going
        // further.
        if (auto st = o.AskBeforeWriting(); !st) return st;
        // Level 4 is above the verbosity of 0, so this line must not show up in the terminal text
        // compared below.
        logging::V(4).Info("creating the AddonInstall");
        // Checked while the operation is still running. Without it, the check after the call would
        // also pass if the audit file had not been created at all.
        EXPECT_TRUE(util::PathExists(AuditFile("c1")));
        return ok();
      }));
  auto st = f->InstallAddon({.AddonName = "metrics",
                             .ClusterName = "c1",
                             .Namespace = "ns",
                             .ConfigFile = "v.yaml",
                             .Version = "1.2.0"});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(term.Stderr(),
            "Warning: the values break the schema\n"
            "Installing addon 'metrics' for cluster 'c1'. Are you sure? [y/N]: "
            "Addon 'metrics' is being installed in the cluster c1\n");
  // The success has removed the file that was seen to exist during the operation.
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
  // The audit file is no longer set: later lines create nothing.
  logging::Info("after");
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

// Two runs for the same cluster share one audit file. The first fails and leaves it behind for the
// user to read; the second succeeds and takes it away.
TEST_F(FacadeTest, FailedChangeKeepsTheAuditFileUntilTheNextSuccess) {
  {
    logging::CaptureTerminal term;
    auto f = Make();
    EXPECT_CALL(*mock_, CreateAddonInstall(_))
        .WillOnce(Invoke([](addons::CreateAddonInstallOptions) {
          // Far above the terminal's verbosity, yet the line must be found in the audit file: that
          // file takes the detail which the terminal leaves out.
          logging::V(9).Info("looking for the cluster");
          return failure("unable to find cluster c1");
        }));
    auto st = f->InstallAddon({.AddonName = "metrics", .ClusterName = "c1", .SkipPrompt = true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "unable to find cluster c1");
    // Nothing is written to the terminal by the facade for the failure; the error is left to the
    // caller.
    EXPECT_EQ(term.Stderr(), "");
  }
  auto text = util::ReadFile(AuditFile("c1"));
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_THAT(*text, HasSubstr("looking for the cluster"));
  struct stat st {};
  ASSERT_EQ(::stat(AuditFile("c1").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
  // write and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Logging goes back to its starting state, as a new command run would find it, so that the
  // second run has to set up the audit file by itself.
  logging::ResetLoggingForTesting();
  logging::SetVerbosity(0);
  logging::CaptureTerminal term;
  auto f = Make();
  EXPECT_CALL(*mock_, UpdateAddonInstall(_))
      .WillOnce(Invoke([&](addons::UpdateAddonInstallOptions o) {
        EXPECT_EQ(o.AddonName, "metrics");
        // The facade's Version and ConfigFile are called UpdateVersion and UpdateConfigFile in the
        // client's record, so a mix-up between the two would show here.
        EXPECT_EQ(o.UpdateVersion, "1.2.0");
        EXPECT_EQ(o.UpdateConfigFile, "");
        EXPECT_EQ(o.UpdateAddonReleaseName, "");
        EXPECT_TRUE(o.Force);
        return ok();
      }));
  auto up = f->UpdateAddon({.AddonName = "metrics",
                            .ClusterName = "c1",
                            .Version = "1.2.0",
                            .SkipPrompt = true,
                            .Force = true});
  ASSERT_TRUE(up) << up.error().Text();
  EXPECT_EQ(term.Stderr(), "Addon 'metrics' in the cluster c1 is being updated \n");
  // The file left by the failed install is gone as well, because both runs use the same path.
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

TEST_F(FacadeTest, ValuesAreCheckedBeforeTheQuestion) {
  // Who asks: the operation, after its check, for values with a release
  // (install) or any values (update); the facade, before the operation,
  // otherwise. With --yes nobody.
  struct Case {
    const char* name;
    InstallAddonOptions install;
    // When this is set the case runs UpdateAddon with it; otherwise it runs InstallAddon with the
    // record above.
    std::optional<UpdateAddonOptions> update;
    // Whether the client's operation is handed a callback to ask with. It is false both when the
    // facade asks by itself and when nobody asks.
    bool operationAsks;
  } cases[] = {
      {"install with values and version",
       {.AddonName = "a", .ClusterName = "c1", .ConfigFile = "v.yaml", .Version = "1"},
       {},
       true},
      {"install with values and release",
       {.AddonName = "a", .ClusterName = "c1", .ConfigFile = "v.yaml", .AddonReleaseName = "r"},
       {},
       true},
      {"install without values",
       {.AddonName = "a", .ClusterName = "c1", .Version = "1"},
       {},
       false},
      {"install with --yes",
       {.AddonName = "a",
        .ClusterName = "c1",
        .ConfigFile = "v.yaml",
        .Version = "1",
        .SkipPrompt = true},
       {},
       false},
      {"update with values",
       {},
       UpdateAddonOptions{.AddonName = "a", .ClusterName = "c1", .ConfigFile = "v.yaml"},
       true},
      {"update to a version",
       {},
       UpdateAddonOptions{.AddonName = "a", .ClusterName = "c1", .Version = "2"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureTerminal term;
    // The answer is no wherever the question is asked, so the place where the run stops tells who
    // asked it.
    auto f = Make("n\n");
    bool reached = false;
    // Stands in for either client call. It notes that it was reached, writes a line in place of
    // the check of the values, and then asks if it was given a callback.
    auto op = [&](const std::function<util::Status()>& ask) -> util::Status {
      reached = true;
      EXPECT_EQ(static_cast<bool>(ask), c.operationAsks);
      logging::Warning("checked");
      if (ask) return ask();
      return ok();
    };
    if (c.update) {
      // The call may happen once or not at all: when the facade asks, the no stops the run before
      // the client. Whether it did happen is checked through "reached" instead.
      EXPECT_CALL(*mock_, UpdateAddonInstall(_))
          .Times(testing::AtMost(1))
          .WillRepeatedly(
              Invoke([&](addons::UpdateAddonInstallOptions o) { return op(o.AskBeforeWriting); }));
    } else {
      EXPECT_CALL(*mock_, CreateAddonInstall(_))
          .Times(testing::AtMost(1))
          .WillRepeatedly(
              Invoke([&](addons::CreateAddonInstallOptions o) { return op(o.AskBeforeWriting); }));
    }
    auto st = c.update ? f->UpdateAddon(*c.update) : f->InstallAddon(c.install);
    // In the update cases the install record is left at its defaults, so this is false for them.
    bool skip = c.install.SkipPrompt;
    // With "n" as the answer, a run can succeed only if it asks nothing, which is the case with
    // --yes.
    EXPECT_EQ(static_cast<bool>(st), skip);
    // "install without values" is neither skipped nor asked by the operation, so the client must
    // not be reached. "update with values" is asked by the operation, so it must be.
    EXPECT_EQ(reached, skip || c.operationAsks);
    // The line of the check stands in front and the question at the end, so the user sees what is
    // wrong with the values before deciding.
    if (c.operationAsks) {
      EXPECT_THAT(term.Stderr(), testing::StartsWith("checked\n"));
      EXPECT_THAT(term.Stderr(), testing::EndsWith("Are you sure? [y/N]: "));
    }
    // A no leaves no audit file.
    if (!skip) {
      EXPECT_FALSE(util::PathExists(AuditFile("c1")));
    }
  }
}

// Here the facade asks before the client is called, and the file is not created until the answer
// is yes. "no" spelled out counts as a refusal like any other text that is not a single y.
TEST_F(FacadeTest, AbortedChangeCreatesNoAuditFile) {
  logging::CaptureTerminal term;
  auto f = Make("no\n");
  auto st = f->DeleteAddon({.AddonName = "metrics", .ClusterName = "c1"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "aborted");
  EXPECT_EQ(term.Stderr(),
            "Deleting installed addon 'metrics' for cluster 'c1'. Are you sure? [y/N]: ");
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

// These names are empty, mean a directory or hold a slash, so a log path built from them would not
// name a file directly in the log directory. The change must still run, without an audit file.
TEST_F(FacadeTest, ClusterNamesThatCannotNameAFileRunWithoutAuditFile) {
  for (std::string cluster : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(cluster);
    logging::CaptureTerminal term;
    auto f = Make();
    EXPECT_CALL(*mock_, DeleteInstalledAddon(_))
        .WillOnce(Invoke([&](addons::InstalledAddonOptions o) {
          EXPECT_EQ(o.AddonName, "metrics");
          // The name is refused for the file alone; the client receives it unchanged.
          EXPECT_EQ(o.ClusterName, cluster);
          EXPECT_EQ(o.Namespace, "ns");
          logging::V(5).Info("deleting");
          // A failure keeps an audit file, so one created by mistake would still be there for the
          // checks below. After a success it might already have been removed.
          return failure("failed");
        }));
    auto st = f->DeleteAddon(
        {.AddonName = "metrics", .ClusterName = cluster, .Namespace = "ns", .SkipPrompt = true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "failed");
    std::error_code ec;
    // Both outcomes are fine: the log directory was not created, or it was and holds nothing.
    EXPECT_TRUE(!std::filesystem::exists(LogDir()) || std::filesystem::is_empty(LogDir()));
    // Where "../escape" would land: from drel/logs, one step up and with ".log" added.
    EXPECT_FALSE(util::PathExists(dir_.path() + "/drel/escape.log"));
    // Where "." would land, since the name "." followed by ".log" makes "..log".
    EXPECT_FALSE(util::PathExists(dir_.path() + "/drel/logs/..log"));
    // SetUp runs once for the whole test and not for each name, so the loop has to restore the
    // logging settings itself.
    logging::ResetLoggingForTesting();
    logging::SetVerbosity(0);
  }
}

// No input is supplied, so the deletion must go through on SkipPrompt alone, and the success line
// is all that appears.
TEST_F(FacadeTest, DeleteSuccessLine) {
  logging::CaptureTerminal term;
  auto f = Make();
  EXPECT_CALL(*mock_, DeleteInstalledAddon(_)).WillOnce(Return(ok()));
  ASSERT_TRUE(f->DeleteAddon({.AddonName = "metrics", .ClusterName = "c1", .SkipPrompt = true}));
  EXPECT_EQ(term.Stderr(), "Addon 'metrics' installed in the cluster c1 has been deleted\n");
}

TEST_F(FacadeTest, UnwritableAuditPlacesRunWithoutAuditFile) {
  // The logger ends the process when it cannot write the audit file; these
  // runs must complete and report success instead.
  struct Case {
    std::string name;
    // Puts something in the way at one level of the path before the facade is built.
    std::function<void()> setup;
  };
  // The three cases block the path from the top down: the configuration directory, the log
  // directory in it, and the audit file itself.
  const Case cases[] = {
      {"configuration directory is a file", [&] { dir_.Write("drel", "not a directory"); }},
      {"log directory is a file", [&] { dir_.Write("drel/logs", "not a directory"); }},
      {"audit file is a directory", [&] { std::filesystem::create_directories(AuditFile("c1")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a clean start: a plain file named "drel" left by the first would keep the
    // second from creating "drel/logs".
    std::filesystem::remove_all(dir_.path() + "/drel");
    c.setup();
    logging::CaptureTerminal term;
    auto f = Make();
    EXPECT_CALL(*mock_, CreateAddonInstall(_))
        .WillOnce(Invoke([](addons::CreateAddonInstallOptions) {
          // Gives the logger something to write to the audit file, had one been set in spite of
          // the obstacle.
          logging::V(4).Info("progress");
          return ok();
        }));
    auto st = f->InstallAddon({.AddonName = "m", .ClusterName = "c1", .SkipPrompt = true});
    ASSERT_TRUE(st) << st.error().Text();
    // The run reports its success as usual and says nothing on the terminal about the audit file
    // it had to do without.
    EXPECT_EQ(term.Stderr(), "Addon 'm' is being installed in the cluster c1\n");
  }
}

// ---- Namespace and region context.

TEST_F(FacadeTest, SetNamespace) {
  // "main" is the current context and names a namespace, while "bare" names none. No cluster has
  // to answer, because the file alone holds what the test needs.
  std::string kubeconfig = dir_.Write("kubeconfig", R"(apiVersion: v1
kind: Config
current-context: main
clusters:
- name: mgmt
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: u
  user: {token: t}
contexts:
- name: main
  context: {cluster: mgmt, user: u, namespace: team-a}
- name: bare
  context: {cluster: mgmt, user: u}
)");
  struct Case {
    std::string context;  // of the region
    std::string want;     // namespace, or error text
    bool ok;
  };
  // An empty context name falls back to the file's current context, "main", and so gives "team-a".
  // "bare" exists but has no namespace, so the result is "default".
  const Case cases[] = {
      {"", "team-a", true},
      {"main", "team-a", true},
      {"bare", "default", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    auto f = Make();
    EXPECT_CALL(*mock_, GetCurrentRegionContext())
        .WillOnce(Return(addons::RegionContext{
            .ClusterName = "mgmt", .ContextName = c.context, .SourceFilePath = kubeconfig}));
    std::string ns;
    auto st = f->SetNamespace(ns);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(ns, c.want);
  }

  // A given namespace is left alone and nothing is read.
  auto f = Make();
  std::string ns = "given";
  // No expectation is set on this new mock, so asking for the region context would fail the test.
  ASSERT_TRUE(f->SetNamespace(ns));
  EXPECT_EQ(ns, "given");

  EXPECT_CALL(*mock_, GetCurrentRegionContext())
      .WillOnce(Return(
          util::Fail(util::Error("error while getting current management cluster context"))));
  // The value must be emptied first, or the call would return early with "given" and not reach the
  // failing client.
  ns.clear();
  auto st = f->SetNamespace(ns);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "unable to get current management cluster configuration: error while getting current "
            "management cluster context");

  // The region names a context that the kubeconfig does not have. The error tells both the context
  // and the file, so that the user can find the mismatch.
  EXPECT_CALL(*mock_, GetCurrentRegionContext())
      .WillOnce(Return(addons::RegionContext{.ContextName = "gone", .SourceFilePath = kubeconfig}));
  st = f->SetNamespace(ns);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "failed to get current namespace: failed to get context \"gone\" from \"" + kubeconfig +
                "\"");
  // The failed calls leave the argument empty, with no default put in.
  EXPECT_EQ(ns, "");
}

// ---- Construction.

class NewTest : public FacadeTest {
 protected:
  void SetUp() override {
    // The base part runs first and resets the logging, before the environment is changed.
    FacadeTest::SetUp();
    // The product family's configuration and its locks live under HOME.
    const char* home = std::getenv("HOME");
    // The text is copied because the pointer from getenv may no longer be good once setenv has
    // changed the variable. A null pointer must not be assigned to a string, hence the check.
    if (home != nullptr) oldHome_ = home;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", oldHome_.c_str(), 1);
    // Undoes the set-up in reverse order: first the environment, then the logging of the base
    // class.
    FacadeTest::TearDown();
  }
  std::string oldHome_;
};

// The log file is set up before the configuration directory is checked, so that even a run which
// fails on that check can write to its log.
TEST_F(NewTest, EmptyConfigDirFailsButTheLogFileIsAlreadySet) {
  logging::CaptureTerminal term;
  FacadeOptions o;
  o.LogOptions.File = dir_.path() + "/run.log";
  auto f = New(o);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(),
            "config directory cannot be empty. Please provide config directory when creating "
            "drelctl client");
  // Written after New has failed; finding it in the file shows that the log setting outlives the
  // failure.
  logging::Info("a line for the log file");
  auto text = util::ReadFile(o.LogOptions.File);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_THAT(*text, HasSubstr("a line for the log file"));
}

// Building the facade also connects the cluster client's log calls to the log file. Their lines
// must carry the file and line of the code that called LogV, not those of the function that passes
// them on.
TEST_F(NewTest, ClusterClientLinesNameTheirCaller) {
  logging::CaptureTerminal term;
  FacadeOptions o;
  o.ConfigDir = dir_.path() + "/drel";
  o.LogOptions.File = dir_.path() + "/run.log";
  ASSERT_TRUE(New(o));
  kube::LogV(0, "waiting for the cluster");
  // Gives the line number of the LogV call, so the two statements must stay next to each other. A
  // line put between them would make the expected number wrong.
  const int line = __LINE__ - 1;
  auto text = util::ReadFile(o.LogOptions.File);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_THAT(
      *text, HasSubstr(" facade_test.cpp:" + std::to_string(line) + "] waiting for the cluster\n"));
}

// Building the client must have no side effects: the configuration directory is still missing
// afterwards, and no kubeconfig or cluster is needed for New to succeed.
TEST_F(NewTest, BuildsWithoutTouchingTheConfigDirOrACluster) {
  FacadeOptions o;
  o.ConfigDir = dir_.path() + "/drel";
  auto f = New(o);
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_FALSE(util::PathExists(o.ConfigDir));
  // Without a kubeconfig every operation fails at its first step.
  auto rc = (*f)->GetCurrentRegionContext();
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().Text(), "error while getting current management cluster context");
}

// The variable points at a file with an unclosed bracket, which is not valid YAML. New has to
// report that instead of going on without the configuration.
TEST_F(NewTest, UnreadableProductConfigFails) {
  ::setenv("MIRELO_CONFIG", dir_.Write("mirelo.yaml", "servers: [unclosed\n").c_str(), 1);
  FacadeOptions o;
  o.ConfigDir = dir_.path() + "/drel";
  auto f = New(o);
  ::unsetenv("MIRELO_CONFIG");
  // The variable has been unset by now. A failed assertion leaves the test at once, and the broken
  // file would otherwise stay in force for the tests that follow.
  ASSERT_FALSE(f);
  // What follows this prefix is the cause from the configuration loader, which is not compared.
  EXPECT_THAT(f.error().Text(), ::testing::StartsWith("failed to get client config: "));
  EXPECT_FALSE(util::PathExists(o.ConfigDir));
}

// ---- Migration.

constexpr const char* kNoReleaseQ =
    "No --version or --addon-release-name provided. Data values will NOT be validated against any "
    "AddonRelease schema.\nDo you want to continue without schema validation? [y/N]: ";
constexpr const char* kNoFileQ =
    "No --config-file specified. Using data values from the legacy PackageInstall resource.\n"
    "(A values file is given with --values-config-file.)\n"
    "Do you want to continue using legacy data values? [y/N]: ";
// The names in this text and in the success line below must match the PkgiName and ClusterName
// that the migration tests pass.
constexpr const char* kMigrateQ =
    "Migrating the installed PackageInstall 'p' for cluster 'c1'.\n"
    "Are you sure you want to continue? [y/N]: ";
constexpr const char* kMigrated = "PackageInstall 'p' in the cluster c1 is being migrated \n";

// The questions come in a fixed order: no release given, no values file given, and the final
// confirmation. Each of the first two is left out when the option it is about is set, and the
// first no ends the run.
TEST_F(FacadeTest, MigrationAsksUpToThreeQuestions) {
  struct Case {
    std::string name;
    MigratePkgiOptions options;
    std::string input;
    bool runs;
    std::string stderrText;
  };
  // Gives neither a release nor a values file, so all three questions are due. The records below
  // are copies with one or more of the gaps filled.
  const MigratePkgiOptions bare{.PkgiName = "p", .AddonName = "a", .ClusterName = "c1"};
  MigratePkgiOptions withVersion = bare;
  withVersion.Version = "1.0.0";
  // A release name does the same for the first question as a version; either one is enough.
  MigratePkgiOptions withRelease = bare;
  withRelease.AddonReleaseName = "a.1.0.0";
  MigratePkgiOptions withAll = withVersion;
  withAll.ConfigFile = "v.yaml";
  const std::string q1 = kNoReleaseQ, q2 = kNoFileQ, q3 = kMigrateQ;
  // The refused cases keep a "y" in the input behind the no where more questions could follow, so
  // a run that failed to stop would carry on and show more text than expected.
  const Case cases[] = {
      {"three yes", bare, "y\ny\ny\n", true, q1 + q2 + q3 + kMigrated},
      {"no to the first", bare, "n\ny\ny\n", false, q1},
      {"no to the second", bare, "y\nn\ny\n", false, q1 + q2},
      {"no to the third", bare, "y\ny\nn\n", false, q1 + q2 + q3},
      {"version given", withVersion, "y\ny\n", true, q2 + q3 + kMigrated},
      {"release given", withRelease, "y\ny\n", true, q2 + q3 + kMigrated},
      {"everything given", withAll, "Y\n", true, q3 + kMigrated},
      {"end of input", withAll, "", false, q3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureTerminal term;
    auto f = Make(c.input);
    // A refused run has no expectation, so a migration that started anyway would fail the test.
    if (c.runs) {
      EXPECT_CALL(*mock_, MigratePackageInstall(_)).WillOnce(Return(ok()));
    }
    auto st = f->MigratePkgi(c.options);
    EXPECT_EQ(static_cast<bool>(st), c.runs);
    if (!c.runs) {
      EXPECT_EQ(st.error().Text(), "aborted");
    }
    EXPECT_EQ(term.Stderr(), c.stderrText);
    EXPECT_EQ(term.Stdout(), "");
    // Holds for both outcomes: a refused run does not create the file, and a successful one
    // removes it.
    EXPECT_FALSE(util::PathExists(AuditFile("c1")));
    ::testing::Mock::VerifyAndClearExpectations(mock_);
  }
}

// With --yes the texts of the questions still appear, but as plain lines without "[y/N]", so the
// user can see what was taken for granted. The input is empty, so a question that did read an
// answer would abort the run.
TEST_F(FacadeTest, MigrationWithYesLogsTheQuestionsAndPassesTheOptions) {
  logging::CaptureTerminal term;
  auto f = Make("");
  addons::MigratePKGIOptions got;
  EXPECT_CALL(*mock_, MigratePackageInstall(_)).WillOnce(Invoke([&](addons::MigratePKGIOptions o) {
    // Copied out because the parameter ends with the call, while the fields are checked after it.
    got = o;
    return ok();
  }));
  ASSERT_TRUE(f->MigratePkgi({.PkgiName = "p",
                              .PkgiNamespace = "old",
                              .AddonName = "a",
                              .ClusterName = "c1",
                              .Namespace = "ns",
                              .SkipPrompt = true}));
  EXPECT_EQ(term.Stderr(),
            "No --version or --addon-release-name provided. Data values will NOT be validated "
            "against any AddonRelease schema.\n"
            "No --config-file specified. Using data values from the legacy PackageInstall "
            "resource.\n"
            "(A values file is given with --values-config-file.)\n"
            "Migrating the installed PackageInstall 'p' for cluster 'c1'. Proceeding automatically "
            "(--yes flag set).\n" +
                std::string(kMigrated));
  EXPECT_EQ(got.PkgiName, "p");
  EXPECT_EQ(got.PkgiNamespace, "old");
  EXPECT_EQ(got.AddonName, "a");
  EXPECT_EQ(got.ClusterName, "c1");
  EXPECT_EQ(got.Namespace, "ns");
  // The gaps the messages speak of are passed on as empty fields; the facade fills in neither a
  // version nor a values file.
  EXPECT_EQ(got.Version, "");
  EXPECT_EQ(got.ConfigFile, "");
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

TEST_F(FacadeTest, FailedMigrationKeepsTheAuditFile) {
  logging::CaptureTerminal term;
  auto f = Make("");
  EXPECT_CALL(*mock_, MigratePackageInstall(_))
      .WillOnce(Return(failure("packageInstall p has been deleted")));
  // A version and a values file are given, so the final confirmation is the only text due before
  // the migration starts.
  auto st = f->MigratePkgi({.PkgiName = "p",
                            .AddonName = "a",
                            .Version = "1.0.0",
                            .ClusterName = "c1",
                            .ConfigFile = "v.yaml",
                            .SkipPrompt = true});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "packageInstall p has been deleted");
  auto audit = util::ReadFile(AuditFile("c1"));
  ASSERT_TRUE(audit);
  // The notice is in the audit file, so the file must already be set when the notice is logged.
  // The failure then keeps it.
  EXPECT_THAT(*audit, HasSubstr("Proceeding automatically (--yes flag set)."));
  EXPECT_THAT(term.Stderr(), ::testing::Not(HasSubstr("is being migrated")));
}

}  // namespace
}  // namespace drel::facade
