/*
 * Runs the migration of a PackageInstall on a workload cluster to an AddonInstall on a management
 * cluster, with both clusters held in memory. A typical test seeds the two sides, calls
 * MigratePackageInstall and then checks the objects left behind, the recorded requests and the
 * saved files or terminal text. On the workload cluster the order matters: mark the
 * PackageInstall, delete it, copy its app ConfigMap, then clean up. Further tests cover refusals,
 * which must come before any write, and runs resumed after the PackageInstall is gone. The last
 * ones call the cleanup and value helpers directly. Tests that loop over cases rebuild the fixture
 * themselves, so seeding has to follow SetUp.
 */
#include "addons/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "installed_addon_fixture.h"
#include "util/base64.h"
#include "util/error.h"

namespace drel::addons {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Becomes part of the names expected for objects made for the package: name p in namespace pkg-ns
// gives p-pkg-ns-values, p-pkg-ns-sa and p-pkg-ns-cluster-role. The app ConfigMap is the
// exception, with the plain name p.app.
constexpr const char* kPkgNs = "pkg-ns";
// Namespace on the workload cluster where the copy of the app ConfigMap is expected.
constexpr const char* kDrelNs = "korvath-system-drel";
// Compared byte for byte with what the factory was given, which shows that the Secret's content
// reaches the client unchanged.
constexpr const char* kWorkloadKubeconfig = "apiVersion: v1\nkind: Config\n";

// A management cluster (cluster_) with workload cluster c1 and the add-on
// metrics, and the workload cluster (workload_) with the PackageInstall p.
class MigrateTest : public InstalledAddonTest {
 protected:
  void SetUp() override {
    // The base goes first because it makes dir_, cluster_ and factory_, used below. TMPDIR can
    // point at dir_ only once that exists; from then on the temporary files of the migration land
    // where Saved() looks.
    InstalledAddonTest::SetUp();
    ::setenv("TMPDIR", dir_.c_str(), 1);
    workload_ = std::make_shared<testing::FakeCluster>();
    // The factory and the test share one cluster object, so a test sees directly what the
    // migration's workload client did.
    factory_->workload = workload_;
    AddCluster("c1");
    AddAddon("metrics");
    AddRelease("metrics.1.2.0", "metrics", "1.2.0");  // no configuration definition
    // The release that Options() asks for. Unlike 1.2.0 it refers to a configuration definition,
    // so values can be checked against a schema before anything is changed.
    cluster_->Put(
        api::AddonRelease::kType,
        Json{{"metadata", {{"name", "metrics.2.0.0"}, {"namespace", kPublic}}},
             {"spec",
              {{"addonRef", {{"name", "metrics"}}},
               {"version", "2.0.0"},
               {"addonConfigDefinitionRef", {{"name", "def"}, {"namespace", kPublic}}}}}});
    // Demands an object whose replicas is an integer. That makes 3 valid, while the word three and
    // a null document are both refused.
    cluster_->Put(
        api::AddonConfigDefinition::kType,
        Json{
            {"metadata", {{"name", "def"}, {"namespace", kPublic}}},
            {"spec",
             {{"schema",
               {{"openAPIV3Schema",
                 {{"type", "object"}, {"properties", {{"replicas", {{"type", "integer"}}}}}}}}}}}});
    // The credentials for c1 live on the management cluster, in a Secret named after the cluster
    // and in the cluster's own namespace. Removing it is one of the refusal cases.
    api::Secret kubeconfig;
    kubeconfig.metadata.name = "c1-kubeconfig";
    kubeconfig.metadata.namespace_ = kNs;
    kubeconfig.data["value"] = kWorkloadKubeconfig;
    cluster_->Put(kubeconfig);

    PutPackageInstall("p", kPkgNs, "True");
    PutWorkload(api::Secret::kType, Json{{"metadata", Meta("p-pkg-ns-values", kPkgNs)},
                                         {"stringData", nullptr},
                                         {"data", {{"values.yaml", "cmVwbGljYXM6IDMK"}}}});
    // Carries more than the copy should keep: labels, annotations and data are expected in the new
    // ConfigMap, while uid and binaryData are there to show that they are left out.
    PutWorkload(api::ConfigMap::kType, Json{{"metadata",
                                             {{"name", "p.app"},
                                              {"namespace", kPkgNs},
                                              {"labels", {{"l", "1"}}},
                                              {"annotations", {{"a", "2"}}},
                                              {"uid", "u-1"}}},
                                            {"data", {{"spec", "x"}}},
                                            {"binaryData", {{"b", "AAE="}}}});
    PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("p.app-change-1", kPkgNs)}});
    // Ends with the full name of the ConfigMap above but belongs to another package. A cleanup
    // that matched p.app-change anywhere in the name, not just at its start, would delete it too.
    PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("xp.app-change-1", kPkgNs)}});
    // Cluster-scoped, so the metadata has no namespace and lookups pass an empty one. The
    // package's namespace appears only inside the name.
    PutWorkload(api::ClusterRole::kType, Json{{"metadata", {{"name", "p-pkg-ns-cluster-role"}}}});
    PutWorkload(api::ClusterRoleBinding::kType,
                Json{{"metadata", {{"name", "p-pkg-ns-cluster-rolebinding"}}},
                     {"roleRef",
                      {{"apiGroup", "rbac.authorization.k8s.io"},
                       {"kind", "ClusterRole"},
                       {"name", "p-pkg-ns-cluster-role"}}}});
    PutWorkload(api::ServiceAccount::kType, Json{{"metadata", Meta("p-pkg-ns-sa", kPkgNs)}});
  }
  // Removing TMPDIR matters for tests that call SetUp again: the base builds dir_ from the
  // system's temporary directory, which would otherwise be the dir_ of the round before.
  void TearDown() override {
    ::unsetenv("TMPDIR");
    InstalledAddonTest::TearDown();
  }

  void PutWorkload(const api::TypeInfo& type, Json obj) { workload_->Put(type, std::move(obj)); }
  // reconciled: the status of the ReconcileSucceeded condition ("" for none).
  void PutPackageInstall(
      const std::string& name, const std::string& ns, const std::string& reconciled,
      Json values = Json::array({{{"secretRef", {{"name", "p-pkg-ns-values"}}}}})) {
    // An unrelated condition with status False comes first, so code that looked at the first entry
    // and not at the type would misjudge the package.
    Json conditions = Json::array({{{"type", "Reconciling"}, {"status", "False"}}});
    if (!reconciled.empty()) {
      conditions.push_back({{"type", "ReconcileSucceeded"}, {"status", reconciled}});
    }
    // Puts the object under its name and namespace, so a second call for p in pkg-ns changes the
    // seeded one, while another namespace adds a second p. The default values entry names
    // p-pkg-ns-values whatever name and namespace are passed.
    PutWorkload(
        api::PackageInstall::kType,
        Json{{"metadata", Meta(name, ns)},
             {"spec", {{"packageRef", {{"refName", "metrics.example"}}}, {"values", values}}},
             {"status", {{"conditions", conditions}}}});
  }

  // A request with a fixed version and no namespaces: the PackageInstall is looked up by name
  // alone, and c1 supplies ns1. With ConfigFile empty the values come from the Secret. Tests
  // change single fields of the returned copy.
  MigratePKGIOptions Options() const {
    return MigratePKGIOptions{.PkgiName = "p",
                              .PkgiNamespace = "",
                              .AddonName = "metrics",
                              .Version = "2.0.0",
                              .AddonReleaseName = "",
                              .ClusterName = "c1",
                              .Namespace = "",
                              .ConfigFile = ""};
  }
  // The requests that change objects, as "verb resource ns/name".
  static std::vector<std::string> WritesOn(const testing::FakeCluster& c) {
    // Keeps the order of the requests, which the hand-over checks rely on. Reads are dropped, and
    // for a cluster-scoped object the part before the slash is empty.
    std::vector<std::string> out;
    for (const auto& r : c.requests) {
      if (r.verb == "get" || r.verb == "list") continue;
      out.push_back(r.verb + " " + r.resource + " " + r.ns + "/" + r.name);
    }
    return out;
  }
  // Files saved in the temporary directory whose names start with prefix.
  std::vector<std::string> Saved(const std::string& prefix = "p-pkg-ns-config") const {
    std::vector<std::string> out;
    // Looks at dir_ itself and not below it. The prefix keeps out the other files there, such as
    // the kubeconfig and those made by WriteTemp. Directory order is unspecified, so callers
    // should index the result only after checking that it has one entry.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    }
    return out;
  }
  const Json* FindWorkload(const api::TypeInfo& type, const std::string& ns,
                           const std::string& name) const {
    // Gives nullptr when the object is absent, which the cleanup checks use as proof of deletion.
    return workload_->Find(type, ns, name);
  }

  // Replaced by each SetUp. Code that runs after a rebuild has to go through this member, because
  // a pointer kept from before would show the old cluster.
  std::shared_ptr<testing::FakeCluster> workload_;
};

// The complete successful run, from the kubeconfig through to the cleanup. It follows the same
// objects through both clusters, so a change in any step's order or naming shows here first.
TEST_F(MigrateTest, MigratesWithTheValuesOfThePackageInstall) {
  logging::CaptureTerminal term;
  auto st = drel_->MigratePackageInstall(Options());
  ASSERT_TRUE(st) << st.error().Text();

  // The workload client came from the cluster's kubeconfig Secret, with the
  // client defaults for reaching its server.
  EXPECT_EQ(factory_->kubeconfigs, std::vector<std::string>{kWorkloadKubeconfig});
  // Fatal, because the next lines index the first entry. Exactly one client is built from
  // kubeconfig bytes during the whole run.
  ASSERT_EQ(factory_->bytesOptions.size(), 1u);
  EXPECT_EQ(factory_->bytesOptions[0].GetClientInterval, std::chrono::seconds(10));
  EXPECT_EQ(factory_->bytesOptions[0].GetClientTimeout, std::chrono::seconds(300));

  // The values were saved, owner-only, and applied through the AddonConfig.
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  struct stat sb {};
  ASSERT_EQ(::stat(saved[0].c_str(), &sb), 0);
  // The mask drops the file type bits and keeps the permission bits; 0600 means read and write for
  // the owner and nothing for group or others.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // The Secret holds YAML, but the saved file holds compact JSON without a trailing newline.
  EXPECT_EQ(*util::ReadFile(saved[0]), R"({"replicas":3})");
  EXPECT_THAT(term.Stderr(),
              HasSubstr("Configurations for PackageInstall p saved to " + saved[0] + "\n"));
  EXPECT_THAT(term.Stderr(), HasSubstr("Reading data configurations for PackageInstall p in "
                                       "namespace pkg-ns\n"));
  // The two names are built in opposite order: the AddonConfig is cluster then add-on, c1-metrics,
  // and the AddonInstall is add-on then cluster, metrics-c1.
  const Json* config = Find<api::AddonConfig>(kNs, "c1-metrics");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ((*config)["spec"]["values"], (Json{{"replicas", 3}}));
  const Json* install = Find<api::AddonInstall>(kNs, "metrics-c1");
  ASSERT_NE(install, nullptr);
  // The request gave only version 2.0.0; the install refers to the release that the version was
  // resolved to.
  EXPECT_EQ((*install)["spec"]["releaseFilter"]["ref"]["name"], "metrics.2.0.0");
  EXPECT_EQ((*install)["spec"]["addonConfigNameTemplate"], "c1-metrics");

  // The hand-over: noopDelete merge patch, then delete, then the ConfigMap copy.
  std::vector<std::string> writes = WritesOn(*workload_);
  // At least three, since the deletes of the cleanup follow the hand-over.
  ASSERT_GE(writes.size(), 3u);
  // The order protects the running add-on: without noopDelete in place, deleting the
  // PackageInstall would also take down what the package had installed.
  EXPECT_EQ(writes[0], "patch packageinstalls pkg-ns/p");
  EXPECT_EQ(writes[1], "delete packageinstalls pkg-ns/p");
  EXPECT_EQ(writes[2], std::string("create configmaps ") + kDrelNs + "/c1-metrics.app");
  for (const auto& r : workload_->requests) {
    if (r.verb != "patch") continue;
    // Holds for every patch sent to the workload cluster. Being a merge patch, it changes this one
    // field and leaves the rest of the spec alone.
    EXPECT_EQ(r.body, R"({"spec": {"noopDelete": true}})");
    EXPECT_EQ(r.patchType, "application/merge-patch+json");
  }
  EXPECT_EQ(FindWorkload(api::PackageInstall::kType, kPkgNs, "p"), nullptr);
  const Json* copy = FindWorkload(api::ConfigMap::kType, kDrelNs, "c1-metrics.app");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ((*copy)["metadata"]["labels"], (Json{{"l", "1"}}));
  // The copy names where it came from, for a run that finds the
  // PackageInstall gone.
  EXPECT_EQ((*copy)["metadata"]["annotations"],
            (Json{{"a", "2"}, {"addons.drel.dev/migrated-from", "pkg-ns/p"}}));
  // The uid identifies the old object and is given out by the server, so it has no place in a new
  // one.
  EXPECT_FALSE((*copy)["metadata"].contains("uid"));
  EXPECT_EQ((*copy)["data"], (Json{{"spec", "x"}}));
  EXPECT_FALSE(copy->contains("binaryData"));

  // The cleanup: every object made for p is gone, another package's is not.
  EXPECT_EQ(FindWorkload(api::ConfigMap::kType, kPkgNs, "p.app"), nullptr);
  EXPECT_EQ(FindWorkload(api::ConfigMap::kType, kPkgNs, "p.app-change-1"), nullptr);
  // The neighbour with the longer name survives, which shows that the match is on the start of the
  // name.
  EXPECT_NE(FindWorkload(api::ConfigMap::kType, kPkgNs, "xp.app-change-1"), nullptr);
  EXPECT_EQ(FindWorkload(api::ClusterRole::kType, "", "p-pkg-ns-cluster-role"), nullptr);
  EXPECT_EQ(FindWorkload(api::ClusterRoleBinding::kType, "", "p-pkg-ns-cluster-rolebinding"),
            nullptr);
  EXPECT_EQ(FindWorkload(api::ServiceAccount::kType, kPkgNs, "p-pkg-ns-sa"), nullptr);
  EXPECT_EQ(FindWorkload(api::Secret::kType, kPkgNs, "p-pkg-ns-values"), nullptr);
  EXPECT_THAT(term.Stderr(), HasSubstr("Waiting for deleting ClusterRole p-pkg-ns-cluster-role "
                                       "under namespace pkg-ns\n"));
  // The Secret was never created on the management cluster's side, nor anything else there.
  EXPECT_EQ(WritesOn(*cluster_), (std::vector<std::string>{"create addonconfigs ns1/c1-metrics",
                                                           "create addoninstalls ns1/metrics-c1"}));
}

// Each case spoils one precondition of an otherwise valid migration, then expects the matching
// error and no write on either cluster. This guards the rule that whatever can be checked is
// checked while the PackageInstall is still in place.
TEST_F(MigrateTest, RefusalsBeforeAnyChange) {
  // setup may change the options, the clusters or the factory. error is only the start of the
  // expected text, as some messages end with the text of a wrapped error. valuesSaved tells how
  // far the run got: true means that the values file had been written before the refusal.
  struct Case {
    std::string name;
    std::function<void(MigratePKGIOptions&)> setup;
    std::string error;
    bool valuesSaved;
  };
  // The lambdas capture this and read the cluster members when called. They are built once, yet
  // each one acts on the clusters that the loop has just created.
  const Case cases[] = {
      {"reconcile failed", [this](MigratePKGIOptions&) { PutPackageInstall("p", kPkgNs, "False"); },
       "unable to migrate for packageInstall pkg-ns/p is not in ReconcileSucceeded status", true},
      {"never reconciled", [this](MigratePKGIOptions&) { PutPackageInstall("p", kPkgNs, ""); },
       "unable to migrate for packageInstall pkg-ns/p is not in ReconcileSucceeded status", true},
      {"ambiguous name", [this](MigratePKGIOptions&) { PutPackageInstall("p", "other", "True"); },
       "failed to compose addon data values: 2 PackageInstall(s) found with name p and "
       "namespace ",
       false},
      {"values Secret with two keys",
       [this](MigratePKGIOptions&) {
         // Replaces the seeded Secret. With two keys there is no telling which one holds the
         // values, so the run asks for a file. A single key may have any name: values.yaml and v
         // are both read in these tests.
         PutWorkload(api::Secret::kType, Json{{"metadata", Meta("p-pkg-ns-values", kPkgNs)},
                                              {"data", {{"a", "eDogMQ=="}, {"b", "eTogMg=="}}}});
       },
       "failed to compose addon data values: failed to get PackageInstall configurations. Please "
       "use -f to run migrate command: manually created values Secret has 2 keys",
       false},
      {"two values entries",
       [this](MigratePKGIOptions&) {
         // The number of entries alone is refused; neither Secret a nor Secret b has been seeded.
         PutPackageInstall(
             "p", kPkgNs, "True",
             Json::array({{{"secretRef", {{"name", "a"}}}}, {{"secretRef", {{"name", "b"}}}}}));
       },
       "failed to compose addon data values: failed to get PackageInstall configurations. Please "
       "use -f to run migrate command: expected 1 values reference, found 2",
       false},
      {"release without configuration definition",
       [](MigratePKGIOptions& o) { o.Version = "1.2.0"; },
       "failed during pre-check of data values for addon metrics.1.2.0: AddonConfigDefinition "
       "not found for AddonRelease metrics.1.2.0. Please check the addon release is correct",
       false},
      {"values break the schema",
       [this](MigratePKGIOptions&) {
         // The Secret can be read and is valid YAML, so the run gets as far as the schema, where a
         // word in place of the integer stops it.
         PutWorkload(api::Secret::kType,
                     Json{{"metadata", Meta("p-pkg-ns-values", kPkgNs)},
                          {"data", {{"v", "cmVwbGljYXM6IHRocmVlCg=="}}}});  // replicas: three
       },
       "failed during pre-check of data values for addon metrics.2.0.0: validation failed:", false},
      {"unknown add-on", [](MigratePKGIOptions& o) { o.AddonName = "nope"; },
       "addon nope does not exist: unable to get the addon object nope", false},
      {"unknown version", [](MigratePKGIOptions& o) { o.Version = "9.9.9"; },
       "failed to resolve addon release: failed to resolve add-on metrics: cannot find "
       "addonRelease with addon name metrics and version 9.9.9",
       false},
      {"no kubeconfig Secret",
       [this](MigratePKGIOptions&) { cluster_->Remove(api::Secret::kType, kNs, "c1-kubeconfig"); },
       "unable to get clusterclient for cluster c1 under namespace ns1: unable to get workload "
       "cluster credentials: unable to get cluster kubeconfig. Make sure the cluster name and "
       "namespace is correct: ",
       false},
      {"workload client refused",
       [this](MigratePKGIOptions&) {
         // Set on the factory, not on a cluster: the credentials are found, but building a client
         // from them fails.
         factory_->bytesFail = util::Errorf("exec plugins are not allowed");
       },
       "unable to get clusterclient for cluster c1 under namespace ns1: unable to create "
       "workload cluster client: exec plugins are not allowed",
       false},
      {"no app ConfigMap",
       [this](MigratePKGIOptions&) { workload_->Remove(api::ConfigMap::kType, kPkgNs, "p.app"); },
       "unable to get the ConfigMap p.app under namespace pkg-ns: ", true},
      // What would stop the run after the PackageInstall is gone stops it before.
      {"app ConfigMap copy exists",
       [this](MigratePKGIOptions&) {
         // Found before the PackageInstall is touched. Noticed only at the copying step, it would
         // leave the package deleted and the migration half done.
         PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("c1-metrics.app", kDrelNs)}});
       },
       "new ConfigMap c1-metrics.app has existed. Please check it and try to use 'tarn addon "
       "install'",
       true},
      {"AddonConfig exists",
       [this](MigratePKGIOptions&) {
         // With the PackageInstall still present, an existing AddonConfig stops the run. In a
         // resumed run it is updated instead, as ResumingFindsEarlierWorkOrRefusesWhatDiffers
         // shows.
         cluster_->Put(api::AddonConfig::kType, Json{{"metadata", Meta("c1-metrics", kNs)}});
       },
       "failed to create AddonConfig c1-metrics under namespace ns1: error while creating object "
       "for \"addons.drel.dev/v1alpha1, Kind=AddonConfig\" ns1/c1-metrics: "
       "addonconfigs.addons.drel.dev \"c1-metrics\" already exists",
       false},
      {"AddonInstall exists",
       [this](MigratePKGIOptions&) {
         // The message reads like a failed create, yet the checks below demand that no create was
         // recorded for the management cluster, so the conflict has to be found beforehand.
         cluster_->Put(api::AddonInstall::kType, Json{{"metadata", Meta("metrics-c1", kNs)}});
       },
       "error while creating object for \"addons.drel.dev/v1alpha1, Kind=AddonInstall\" "
       "ns1/metrics-c1: addoninstalls.addons.drel.dev \"metrics-c1\" already exists",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework prepares the fixture once per test, so each case rebuilds it. TearDown also
    // empties dir_, whose path is the same in every round; a values file from an earlier case
    // would otherwise be counted by Saved(). After the last case the framework's own TearDown
    // runs.
    TearDown();
    SetUp();
    MigratePKGIOptions o = Options();
    c.setup(o);
    // Clears both logs after the setup, so the write checks see only requests from the migration
    // itself.
    workload_->requests.clear();
    cluster_->requests.clear();
    auto st = drel_->MigratePackageInstall(o);
    // Fatal, since there is no error to read after a success. It ends the whole test, so later
    // cases do not run.
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), StartsWith(c.error));
    EXPECT_EQ(WritesOn(*workload_), std::vector<std::string>{});
    EXPECT_EQ(WritesOn(*cluster_), std::vector<std::string>{});
    EXPECT_EQ(Saved().size(), c.valuesSaved ? 1u : 0u);
  }
}

// The Secret gets two keys, which would stop the run if it were read. Success therefore shows that
// the file takes its place.
TEST_F(MigrateTest, ValuesFileIsUsedInsteadOfTheSecret) {
  PutWorkload(api::Secret::kType, Json{{"metadata", Meta("p-pkg-ns-values", kPkgNs)},
                                       {"data", {{"a", "eDogMQ=="}, {"b", "eTogMg=="}}}});
  MigratePKGIOptions o = Options();
  o.ConfigFile = WriteTemp("values.yaml", "replicas: 5\n");
  auto st = drel_->MigratePackageInstall(o);
  ASSERT_TRUE(st) << st.error().Text();
  // The values Secret is only touched by the cleanup, which deletes it.
  for (const auto& r : workload_->requests) {
    // Requests up to the first delete of a Secret are checked, reads included. The kubeconfig
    // Secret does not interfere, because it is read from the other cluster.
    if (r.verb == "delete" && r.resource == "secrets") break;
    EXPECT_FALSE(r.resource == "secrets") << r.verb << " " << r.name;
  }
  // No copy is saved, as the values already are in a file of the user's.
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ((*Find<api::AddonConfig>(kNs, "c1-metrics"))["spec"]["values"],
            (Json{{"replicas", 5}}));
}

// Covers six combinations, three texts from two sources, each on a fresh fixture because a
// successful run uses up the PackageInstall.
TEST_F(MigrateTest, EmptyValuesValidateAsAnEmptyObjectAndAreNotSaved) {
  // An empty document, only comments, a bare null: in the Secret or in a file.
  for (const char* text : {"", "# nothing\n", "~\n"}) {
    SCOPED_TRACE(text);
    for (bool inFile : {false, true}) {
      TearDown();
      SetUp();
      // The schema asks for an object: a null document would be refused.
      MigratePKGIOptions o = Options();
      if (inFile) {
        // Has to come after SetUp, since TearDown removed dir_ with everything in it.
        o.ConfigFile = WriteTemp("empty.yaml", text);
      } else {
        PutWorkload(api::Secret::kType,
                    Json{{"metadata", Meta("p-pkg-ns-values", kPkgNs)},
                         {"data", {{"values.yaml", util::Base64Encode(text)}}}});
      }
      logging::CaptureTerminal term;
      auto st = drel_->MigratePackageInstall(o);
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_TRUE(Saved().empty());
      // The skip message and the missing AddonConfig are asserted only for values from the Secret.
      // For a file the test leaves both open and checks just that nothing is saved and the install
      // exists.
      if (!inFile) {
        EXPECT_THAT(term.Stderr(), HasSubstr("Skipping config file save"));
        EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
      }
      EXPECT_NE(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
    }
  }
}

// An empty values list means that the package runs on its defaults. This is no error: there is
// nothing to validate or save and no AddonConfig is made, but the AddonInstall still is.
TEST_F(MigrateTest, DefaultConfigurationSavesNothing) {
  PutPackageInstall("p", kPkgNs, "True", Json::array());
  logging::CaptureTerminal term;
  auto st = drel_->MigratePackageInstall(Options());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_THAT(term.Stderr(), HasSubstr("PackageInstall p:pkg-ns uses the default configuration\n"
                                       "No data values for PackageInstall p:pkg-ns. Using default "
                                       "values configuration\n"));
  EXPECT_THAT(term.Stderr(), HasSubstr("No configuration values found \u2014 skipping pre-check "
                                       "validation for PackageInstall p\n"));
  EXPECT_THAT(term.Stderr(), HasSubstr("Skipping config file save \u2014 no configuration data to "
                                       "persist for PackageInstall p\n"));
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
  ASSERT_NE(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
}

// With neither a version nor a release name there is no definition to validate against. The values
// are kept in a file for the user, and no AddonConfig is created from them.
TEST_F(MigrateTest, WithoutReleaseTheValuesAreOnlySaved) {
  MigratePKGIOptions o = Options();
  o.Version = "";
  logging::CaptureTerminal term;
  auto st = drel_->MigratePackageInstall(o);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_THAT(term.Stderr(), HasSubstr("Warning: Data values are not validated because neither "
                                       "--version nor --addon-release-name was specified\n"));
  EXPECT_EQ(Saved().size(), 1u);
  EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
  const Json* install = Find<api::AddonInstall>(kNs, "metrics-c1");
  ASSERT_NE(install, nullptr);
  // Without a requested release the install is not pinned to one.
  EXPECT_FALSE((*install)["spec"].contains("releaseFilter"));
}

// A run that finds the PackageInstall gone goes on from what an earlier run
// left: the namespace from the old app ConfigMap (or the copy's mark), the
// values from the values Secret, and the steps already done found done.
TEST_F(MigrateTest, ResumingAfterThePackageInstallWasRemoved) {
  // Leaves the rest of the seeded objects in place, as if a run had stopped right after the
  // delete. The namespace is not in the options, so it has to come from p.app.
  workload_->Remove(api::PackageInstall::kType, kPkgNs, "p");
  auto st = drel_->MigratePackageInstall(Options());
  ASSERT_TRUE(st) << st.error().Text();
  // There is no PackageInstall left to mark, so the patch step must be skipped.
  EXPECT_EQ(workload_->Count("patch"), 0);
  const Json* copy = FindWorkload(api::ConfigMap::kType, kDrelNs, "c1-metrics.app");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ((*copy)["metadata"]["annotations"]["addons.drel.dev/migrated-from"], "pkg-ns/p");
  const auto* config = Find<api::AddonConfig>(kNs, "c1-metrics");
  ASSERT_NE(config, nullptr) << "the values came from the values Secret";
  EXPECT_EQ((*config)["spec"]["values"], (Json{{"replicas", 3}}));
  EXPECT_NE(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
  EXPECT_EQ(FindWorkload(api::ConfigMap::kType, kPkgNs, "p.app"), nullptr);
  EXPECT_EQ(FindWorkload(api::Secret::kType, kPkgNs, "p-pkg-ns-values"), nullptr);

  // Once everything is done, the copy's mark still finds the namespace, and
  // a run changes nothing.
  const auto writes = WritesOn(*workload_).size();
  // Both counts are taken as baselines, because the request logs keep growing across the two runs.
  const auto managementWrites = WritesOn(*cluster_).size();
  // By now p.app and the values Secret are gone too, so this run has only the mark on the copy to
  // go by. It must succeed all the same.
  st = drel_->MigratePackageInstall(Options());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(WritesOn(*cluster_).size(), managementWrites);
  // Only the cleanup's deletes, each of something already gone.
  for (size_t i = writes; i < WritesOn(*workload_).size(); i++) {
    EXPECT_THAT(WritesOn(*workload_)[i], StartsWith("delete ")) << i;
  }
}

TEST_F(MigrateTest, ResumingFindsEarlierWorkOrRefusesWhatDiffers) {
  workload_->Remove(api::PackageInstall::kType, kPkgNs, "p");
  MigratePKGIOptions o = Options();
  // A file supplies the values, so the three runs below do not depend on the values Secret, which
  // the first cleanup deletes.
  o.ConfigFile = WriteTemp("values.yaml", "replicas: 5\n");

  // An AddonConfig left by a run that stopped before its AddonInstall is
  // brought to this run's values and used.
  cluster_->Put(api::AddonConfig::kType,
                Json{{"metadata", Meta("c1-metrics", kNs)}, {"spec", {{"values", {{"a", 1}}}}}});
  auto st = drel_->MigratePackageInstall(o);
  ASSERT_TRUE(st) << st.error().Text();
  // Equality with the whole object shows that the old key a is gone: the values are replaced, not
  // merged.
  EXPECT_EQ((*Find<api::AddonConfig>(kNs, "c1-metrics"))["spec"]["values"],
            (Json{{"replicas", 5}}));
  const auto* install = Find<api::AddonInstall>(kNs, "metrics-c1");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ((*install)["spec"]["addonConfigNameTemplate"], "c1-metrics");

  // An AddonInstall that is not the one this migration makes is not taken.
  cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
  // Same name and add-on, but an empty cluster list, so it cannot be the install that this
  // migration would make for c1.
  cluster_->Put(api::AddonInstall::kType,
                Json{{"metadata", Meta("metrics-c1", kNs)},
                     {"spec", {{"addonRef", {{"name", "metrics"}}}, {"clusters", Json::array()}}}});
  st = drel_->MigratePackageInstall(o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "AddonInstall ns1/metrics-c1 differs from the one this migration makes; change it with "
            "'tarn addon install update': addoninstalls.addons.drel.dev \"metrics-c1\" already "
            "exists");
  // The added explanation must not hide the kind of error, so callers can still recognise a
  // conflict.
  EXPECT_TRUE(util::IsAlreadyExists(st.error()));

  // A copy that holds something else than the old app ConfigMap stops the run.
  cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
  // Put back because the first run's cleanup deleted it. It has no data, while the copy placed
  // next holds other: y, so the two differ.
  PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("p.app", kPkgNs)}});
  PutWorkload(api::ConfigMap::kType,
              Json{{"metadata", Meta("c1-metrics.app", kDrelNs)}, {"data", {{"other", "y"}}}});
  st = drel_->MigratePackageInstall(o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "new ConfigMap c1-metrics.app has existed. Please check it and try to use 'tarn addon "
            "install'");
  // The differing copy stops the run before the AddonInstall is made.
  EXPECT_EQ(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
}

// A guessed namespace could make the cleanup delete objects of another package, so with no trace
// or an ambiguous one the run must stop and ask.
TEST_F(MigrateTest, ResumingWithoutATraceOfTheNamespaceAsksForIt) {
  workload_->Remove(api::PackageInstall::kType, kPkgNs, "p");
  workload_->Remove(api::ConfigMap::kType, kPkgNs, "p.app");
  MigratePKGIOptions o = Options();
  // With values from a file the run gets past composing them, so the error comes without the
  // prefix seen in the second half of the test.
  o.ConfigFile = WriteTemp("values.yaml", "replicas: 5\n");
  auto st = drel_->MigratePackageInstall(o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "packageInstall p has been deleted. Please specify "
            "--existing-package-install-namespace if you want to continue migration");
  EXPECT_EQ(WritesOn(*workload_), std::vector<std::string>{});

  // Two namespaces holding the old app ConfigMap: the run cannot choose.
  PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("p.app", kPkgNs)}});
  PutWorkload(api::ConfigMap::kType, Json{{"metadata", Meta("p.app", "other")}});
  // No file this time: the namespace is needed to find the values Secret, so the failure shows up
  // while the values are composed.
  st = drel_->MigratePackageInstall(Options());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "failed to compose addon data values: packageInstall p has been deleted and ConfigMap "
            "p.app exists in 2 namespaces. Please specify --existing-package-install-namespace if "
            "you want to continue migration");
  EXPECT_EQ(WritesOn(*workload_), std::vector<std::string>{});
}

TEST_F(MigrateTest, NoopDeleteThatDoesNotStickStopsBeforeTheDelete) {
  // A server that drops the field: the check sees noopDelete false and gives up after 10 s.
  workload_->after = [this](const testing::Request& r) {
    if (r.verb != "patch") return;
    // Works on a copy of the stored object and puts it back without the field. The patch itself
    // still counts as successful, so only reading the object again can reveal the loss.
    Json obj = *workload_->Find(api::PackageInstall::kType, r.ns, r.name);
    obj["spec"].erase("noopDelete");
    workload_->Put(api::PackageInstall::kType, obj);
  };
  auto st = drel_->MigratePackageInstall(Options());
  ASSERT_FALSE(st);
  EXPECT_EQ(
      st.error().Text(),
      "failed to validate the packageInstall pkg-ns/p noopDelete field: noopDelete is not set "
      "to true for packageInstall pkg-ns/p");
  // The PackageInstall must survive: deleting it without the mark would take the installed add-on
  // with it.
  EXPECT_NE(FindWorkload(api::PackageInstall::kType, kPkgNs, "p"), nullptr);
  EXPECT_EQ(workload_->Count("delete"), 0);
  // Measured on the fake cluster's clock. The total is exact, so a changed poll interval that
  // overshoots the limit would show here.
  EXPECT_EQ(workload_->clock.Slept(), std::chrono::seconds(10));
}

// One failed delete must not end the cleanup. The remaining kinds are still handled, details go to
// the terminal, and the returned error only sums up.
TEST_F(MigrateTest, CleanupCollectsFailures) {
  workload_->fail = [](const testing::Request& r) -> std::optional<util::Error> {
    // Hits the ClusterRole alone; bindings are a separate resource, so their deletes go through.
    if (r.verb == "delete" && r.resource == "clusterroles") return util::Errorf("forbidden");
    return std::nullopt;
  };
  logging::CaptureTerminal term;
  auto st = drel_->MigratePackageInstall(Options());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "migration finished with errors. Some resources failed to be deleted. Please delete "
            "them manually");
  EXPECT_THAT(term.Stderr(), HasSubstr("errors occurred while clearing PackageInstall Created "
                                       "Resources"));
  EXPECT_THAT(term.Stderr(), HasSubstr("unable to delete ClusterRole Resource "
                                       "p-pkg-ns-cluster-role:pkg-ns: failed to delete "
                                       "ClusterRole: forbidden"));
  // The other kinds were still deleted, and the add-on is installed.
  EXPECT_NE(FindWorkload(api::ClusterRole::kType, "", "p-pkg-ns-cluster-role"), nullptr);
  EXPECT_EQ(FindWorkload(api::ServiceAccount::kType, kPkgNs, "p-pkg-ns-sa"), nullptr);
  EXPECT_EQ(FindWorkload(api::ConfigMap::kType, kPkgNs, "p.app-change-1"), nullptr);
  EXPECT_NE(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
}

// Nothing is seeded for q in ns2. An absent object counts as deleted, which is what lets a
// finished migration be run again.
TEST_F(MigrateTest, CleanupOfObjectsThatNeverExisted) {
  testing::FakeClient w(workload_);
  logging::CaptureTerminal term;
  auto st = DeletePkgiCreatedResources(w, "q", "ns2");
  ASSERT_TRUE(st) << st.error().Text();
  // The full text is compared, so it fixes the order of the kinds as well as the names.
  // Cluster-scoped kinds are reported with the package's namespace too.
  EXPECT_EQ(term.Stderr(),
            "ConfigMap q.app under namespace ns2 has been deleted\n"
            "ClusterRole q-ns2-cluster-role under namespace ns2 has been deleted\n"
            "ClusterRoleBinding q-ns2-cluster-rolebinding under namespace ns2 has been deleted\n"
            "ServiceAccount q-ns2-sa under namespace ns2 has been deleted\n"
            "Secret q-ns2-values under namespace ns2 has been deleted\n");
}

TEST_F(MigrateTest, ObjectThatStaysIsReported) {
  // A finalizer keeps the ServiceAccount: the delete succeeds but the object stays.
  workload_->after = [this](const testing::Request& r) {
    // Puts the object back right after its delete, under the name and namespace from the request,
    // so the check for its absence keeps finding it.
    if (r.verb == "delete" && r.resource == "serviceaccounts") {
      PutWorkload(api::ServiceAccount::kType, Json{{"metadata", Meta(r.name, r.ns)}});
    }
  };
  testing::FakeClient w(workload_);
  logging::CaptureTerminal term;
  auto st = DeletePkgiCreatedResources(w, "p", kPkgNs);
  ASSERT_FALSE(st);
  EXPECT_THAT(term.Stderr(), HasSubstr("Failed to delete ServiceAccount p-pkg-ns-sa under "
                                       "namespace pkg-ns. Please delete it manually\n"));
  EXPECT_THAT(term.Stderr(), HasSubstr("resource is still present"));
  // The Secret comes after the ServiceAccount in the cleanup, so its absence shows that the later
  // kinds were still deleted.
  EXPECT_EQ(FindWorkload(api::Secret::kType, kPkgNs, "p-pkg-ns-values"), nullptr);
}

// Distinguishes three outcomes: an error for text that cannot be parsed, success without a value
// for empty input, and success with compact JSON otherwise.
TEST(MigrateValuesTest, BytesToJSON) {
  struct Case {
    std::string in;
    std::optional<std::string> raw;
    std::string error;
  };
  // The third input is JSON, which passes through the same YAML parsing and loses only its spaces.
  // The last one opens a list and does not close it.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"a: 1\nb: [x]\n", R"({"a":1,"b":["x"]})", ""},
      {R"({"a": {"b": true}})", R"({"a":{"b":true}})", ""},
      {"a: [\n", std::nullopt, "failed to convert to JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = BytesToApiextensionsJSON(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Text(), StartsWith(c.error));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    // Compares presence first and fatally, because the next step dereferences the optional.
    ASSERT_EQ(r->has_value(), c.raw.has_value());
    if (c.raw) {
      EXPECT_EQ((*r)->raw, *c.raw);
    }
  }
}

// Empty values give success with an empty path, so callers must check the path before using it. A
// prefix with a directory part is an error, since it could place the file outside the temporary
// directory.
TEST(MigrateValuesTest, SaveResourceRefusesAPathAndSkipsEmptyValues) {
  auto empty = SaveResource("p-n-config", api::RawJSON{""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto bad = SaveResource("../p-n-config", api::RawJSON{"{}"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), StartsWith("error while creating temp file"));
}

}  // namespace
}  // namespace drel::addons
