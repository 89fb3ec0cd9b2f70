/*
 * Creates add-on installs through drel_ against the in-memory cluster and checks three things: the
 * requests sent, the objects composed and the exact error texts. A test starts from Options(),
 * sets the fields it is about, makes the call, then reads the outcome from the request log and the
 * stored objects. Failures and lost answers are simulated with the cluster's fail hook or with
 * objects put in place beforehand. The table tests call SetUp() again for each case, so that no
 * case sees objects or requests of the one before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "installed_addon_fixture.h"
#include "util/error.h"

namespace drel::addons {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class InstallTest : public InstalledAddonTest {
 protected:
  // Also called from inside tests to start over. Options built earlier survive such a call, but
  // objects added to the cluster by the test must be added again.
  void SetUp() override {
    InstalledAddonTest::SetUp();
    AddCluster("c1");
    AddAddon("metrics");
    AddAddon("other");
    AddRelease("metrics.1.2.0", "metrics", "1.2.0");
    // The version keeps its "v" here, unlike 1.2.0 above, so that tests can show versions are
    // compared as exact text.
    AddRelease("metrics.v1.2.3", "metrics", "v1.2.3");
    // Shares version 1.2.0 with a metrics release, so a lookup by version has to check the add-on
    // name as well.
    AddRelease("other.1.2.0", "other", "1.2.0");
    // The same content appears as JSON in the expectations below; change them together.
    values_ = WriteTemp("values.yaml", "replicas: 2\nlabels:\n  team: obs\n");
  }
  // The smallest request that succeeds: add-on, cluster and namespace. Empty strings mean the
  // option was not given.
  CreateAddonInstallOptions Options() const {
    return CreateAddonInstallOptions{.AddonName = "metrics",
                                     .Version = "",
                                     .AddonReleaseName = "",
                                     .AddonReleaseNamespace = "",
                                     .AddonConfigName = "",
                                     .ClusterName = "c1",
                                     .Namespace = kNs,
                                     .ConfigFile = ""};
  }
  // Lists reads and writes in order, without names, to pin the sequence of steps; Writes() leaves
  // the reads out and adds namespace and name.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& r : cluster_->requests) out.push_back(r.verb + " " + r.resource);
    return out;
  }
  // The install's spec as composed for cluster c1, plus the given keys.
  static Json SpecWith(const Json& extra) {
    Json spec = {{"addonRef", {{"name", "metrics"}}},
                 {"clusters",
                  Json::array({{{"selector",
                                 {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", "c1"}}}}}}})},
                 {"crossNamespaceSelection", "Blocked"}};
    // A key in extra replaces the whole top-level key of the same name; nothing is merged below
    // it.
    for (const auto& [k, v] : extra.items()) spec[k] = v;
    // Sorted so that a comparison with another sorted spec does not depend on the order in which
    // either was built.
    return util::SortKeys(spec);
  }
  // Checks the metadata sent: name and namespace, nothing else of ours.
  static void ExpectMetadata(const Json& body, const std::string& name) {
    const Json& md = body["metadata"];
    EXPECT_EQ(md["name"], name);
    EXPECT_EQ(md["namespace"], kNs);
    for (const auto& [k, v] : md.items()) {
      // Other fields may be present if they are null, since a null sets nothing; a label,
      // annotation or version with a value would fail the check.
      if (k == "name" || k == "namespace") continue;
      EXPECT_TRUE(v.is_null()) << "metadata." << k << " = " << v.dump();
    }
  }

  std::string values_;
};

TEST_F(InstallTest, VersionAndValuesFileGiveAConfigAndAnInstall) {
  auto o = Options();
  o.Namespace = "";  // the kubeconfig context's namespace
  o.Version = "1.2.0";
  o.ConfigFile = values_;
  ASSERT_TRUE(drel_->CreateAddonInstall(o).has_value());
  // This entry point makes its own client from the factory, and one has to serve the whole
  // operation. The WithClusterClient variant used in other tests is handed client_ instead.
  EXPECT_EQ(factory_->clientsMade, 1);
  // Cluster, add-on and release are looked up before the first write, and the configuration is
  // read back before the AddonInstall that refers to it is created.
  EXPECT_THAT(Requests(),
              ElementsAre("list clusters", "get addons", "list addonreleases",
                          "create addonconfigs", "get addonconfigs", "create addoninstalls",
                          // The configuration is confirmed once the AddonInstall names it.
                          "get addonconfigs"));
  // Both land in ns1, so the empty namespace was resolved from the context. Mind the names: the
  // configuration puts the cluster first, c1-metrics, and the install puts the add-on first,
  // metrics-c1.
  EXPECT_THAT(Writes(), ElementsAre("create addonconfigs ns1/c1-metrics",
                                    "create addoninstalls ns1/metrics-c1"));

  Json config = Body("create", "addonconfigs");
  EXPECT_EQ(config["kind"], "AddonConfig");
  EXPECT_EQ(config["apiVersion"], "addons.drel.dev/v1alpha1");
  ExpectMetadata(config, "c1-metrics");
  // The YAML arrives as structured values, not as text: replicas is still the number 2 and labels
  // a nested object.
  EXPECT_EQ(config["spec"], (Json{{"values", {{"replicas", 2}, {"labels", {{"team", "obs"}}}}}}));

  Json install = Body("create", "addoninstalls");
  EXPECT_EQ(install["kind"], "AddonInstall");
  EXPECT_EQ(install["apiVersion"], "addons.drel.dev/v1alpha1");
  ExpectMetadata(install, "metrics-c1");
  // The version was turned into a reference to a named release, with the release's own namespace
  // and not that of the install.
  EXPECT_EQ(
      util::SortKeys(install["spec"]),
      SpecWith({{"releaseFilter", {{"ref", {{"name", "metrics.1.2.0"}, {"namespace", kPublic}}}}},
                {"addonConfigNameTemplate", "c1-metrics"}}));
  // The checks above look at what was sent; this one confirms that it was stored.
  EXPECT_NE(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
}

TEST_F(InstallTest, ReleaseNameIsReadDirectly) {
  auto o = Options();
  o.AddonReleaseName = "metrics.v1.2.3";
  // Has no effect: the reference expected below still points to kPublic.
  o.AddonReleaseNamespace = "ignored";
  ASSERT_TRUE(drel_->CreateAddonInstallWithClusterClient(*client_, o).has_value());
  // A named release is fetched with one get where a version needs a list, and without a values
  // file no configuration is created or read.
  EXPECT_THAT(Requests(), ElementsAre("list clusters", "get addons", "get addonreleases",
                                      "create addoninstalls"));
  EXPECT_EQ(util::SortKeys(Body("create", "addoninstalls")["spec"]),
            SpecWith({{"releaseFilter",
                       {{"ref", {{"name", "metrics.v1.2.3"}, {"namespace", kPublic}}}}}}));
}

TEST_F(InstallTest, WithoutVersionOrReleaseTheValuesFileIsIgnored) {
  auto o = Options();
  // Success with a path that does not exist shows that the file is not even opened in this case.
  o.ConfigFile = Missing();
  ASSERT_TRUE(drel_->CreateAddonInstallWithClusterClient(*client_, o).has_value());
  EXPECT_THAT(Writes(), ElementsAre("create addoninstalls ns1/metrics-c1"));
  // Without a version or release the spec carries neither a releaseFilter nor a configuration
  // name.
  EXPECT_EQ(util::SortKeys(Body("create", "addoninstalls")["spec"]), SpecWith(Json::object()));

  // A configuration named by the caller is still referenced.
  SetUp();
  o.AddonConfigName = "existing-config";
  ASSERT_TRUE(drel_->CreateAddonInstallWithClusterClient(*client_, o).has_value());
  EXPECT_EQ(util::SortKeys(Body("create", "addoninstalls")["spec"]),
            SpecWith({{"addonConfigNameTemplate", "existing-config"}}));
}

TEST_F(InstallTest, FirstListedReleaseOfThatExactVersionWins) {
  // Both releases match. The fake lists by name, and "metrics.1.2.0" sorts before
  // "metrics.1.2.0-b", so the first stays first in whatever order they are added.
  AddRelease("metrics.1.2.0-b", "metrics", "1.2.0");
  auto r = drel_->GetAddonReleaseWithClusterClient(*client_, "", "metrics", "1.2.0");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->metadata.name, "metrics.1.2.0");
  // The lookup went to the public namespace although the call names no namespace.
  EXPECT_EQ(cluster_->requests.back().ns, kPublic);
}

TEST_F(InstallTest, FailuresChangeNothingBeforeTheFailingStep) {
  struct Case {
    std::string what;
    // Runs after SetUp() and before the call; it may change the options, the objects in the
    // cluster or the fail hook.
    std::function<void(CreateAddonInstallOptions&)> setup;
    std::string want;  // the whole text, or its start when it ends in ": "
    std::vector<std::string> writes;
  };
  const std::string cfgErr = "failed to convert config file ";
  // The cases follow the order of the steps: cluster, add-on, release, values file, configuration,
  // install. Up to the values file the list of writes is empty, because those steps come before
  // the first create.
  std::vector<Case> cases = {
      {"no such cluster",
       [](auto& o) { o.ClusterName = "c9"; },
       "failed to get cluster c9 under namespace ns1: cluster c9 not found",
       {}},
      {"cluster in another namespace",
       [this](auto& o) {
         // The cluster exists, but in ns2, while the install is asked for in ns1; the lookup does
         // not reach across namespaces.
         AddCluster("c2", "ns2");
         o.ClusterName = "c2";
       },
       "failed to get cluster c2 under namespace ns1: cluster c2 not found",
       {}},
      {"clusters not listable",
       [&](auto&) { FailOn("list", "clusters", util::Error("connection refused")); },
       "failed to get cluster c1 under namespace ns1: failed to list ClusterList: connection "
       "refused",
       {}},
      {"no such addon",
       [](auto& o) { o.AddonName = "nope"; },
       "addon nope does not exist: unable to get the addon object nope: "
       "addons.addons.drel.dev \"nope\" not found",
       {}},
      {"release of another addon",
       [](auto& o) { o.AddonReleaseName = "other.1.2.0"; },
       "failed to find AddonRelease other.1.2.0: the addonRelease other.1.2.0 doesn't match addon "
       "name metrics",
       {}},
      {"release of another version",
       [](auto& o) {
         // A release name and a version given together must agree: the release is found by name,
         // then its 1.2.0 is compared with 1.3.0.
         o.AddonReleaseName = "metrics.1.2.0";
         o.Version = "1.3.0";
       },
       "failed to find AddonRelease metrics.1.2.0: the addonRelease metrics.1.2.0 doesn't match "
       "addon version 1.3.0",
       {}},
      {"no such release",
       [](auto& o) { o.AddonReleaseName = "nope"; },
       "failed to find AddonRelease nope: unable to get AddonRelease with name nope: "
       "addonreleases.addons.drel.dev \"nope\" not found",
       {}},
      {"version without its prefix",
       [](auto& o) { o.Version = "1.2.3"; },
       "failed to find AddonRelease : cannot find addonRelease with addon name metrics and "
       "version 1.2.3",
       {}},
      {"releases not listable",
       [&](auto& o) {
         // When a release is searched by version its name is empty, which is why the expected text
         // reads "AddonRelease :".
         o.Version = "1.2.0";
         FailOn("list", "addonreleases", util::Error("boom"));
       },
       "failed to find AddonRelease : when listing AddonReleases: failed to list "
       "AddonReleaseList: boom",
       {}},
      {"values file with a repeated key",
       [this](auto& o) {
         // A version is needed for the values file to be read at all; without one the error
         // expected here would not occur.
         o.Version = "1.2.0";
         // A repeated key is an error and not a case of the last value winning.
         o.ConfigFile = WriteTemp("dup.yaml", "a: 1\na: 2\n");
       },
       cfgErr,
       {}},
      {"values file missing",
       [this](auto& o) {
         o.Version = "1.2.0";
         o.ConfigFile = Missing();
       },
       cfgErr,
       {}},
      {"configuration of an installed add-on already there",
       [this](auto& o) {
         o.Version = "1.2.0";
         o.ConfigFile = values_;
         // A configuration alone would be taken over as a leftover. The AddonInstall added next
         // makes it part of an installed add-on, so it is left unchanged and no update is among
         // the writes.
         AddAddonConfig("c1-metrics", Json::object());
         Put<api::AddonInstall>(AddonInstallJSON("metrics-c1", "metrics", "c1"));
       },
       "addon metrics is already installed in the cluster c1 (AddonInstall metrics-c1); run 'tarn "
       "addon install update' to change it: "
       "failed to create AddonConfig c1-metrics under namespace ns1: error while creating object "
       "for \"addons.drel.dev/v1alpha1, Kind=AddonConfig\" ns1/c1-metrics: "
       "addonconfigs.addons.drel.dev \"c1-metrics\" already exists",
       {"create addonconfigs ns1/c1-metrics"}},
      {"install already there",
       [this](auto& o) {
         o.Version = "1.2.0";
         o.ConfigFile = values_;
         // This install was not given the release and configuration that the run would set, so it
         // does not pass for the run's own finished work. The configuration created just before it
         // stays; no delete follows.
         Put<api::AddonInstall>(AddonInstallJSON("metrics-c1", "metrics", "c1"));
       },
       "addon metrics is already installed in the cluster c1 (AddonInstall metrics-c1); run 'tarn "
       "addon install update' to change it: "
       "error while creating object for \"addons.drel.dev/v1alpha1, Kind=AddonInstall\" "
       "ns1/metrics-c1: addoninstalls.addons.drel.dev \"metrics-c1\" already exists",
       {"create addonconfigs ns1/c1-metrics", "create addoninstalls ns1/metrics-c1"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    auto o = Options();
    tc.setup(o);
    auto st = drel_->CreateAddonInstallWithClusterClient(*client_, o);
    ASSERT_FALSE(st.has_value());
    // The trailing space marks the values file cases. Their text contains a path that is known
    // once setup has run, so the expected start is put together here from the prefix, the path and
    // the fixed words after it.
    if (tc.want.ends_with(" ")) {
      EXPECT_THAT(st.error().Text(), StartsWith(tc.want + o.ConfigFile + " to JSON values: "));
    } else {
      EXPECT_EQ(st.error().Text(), tc.want);
    }
    // Refused creates are in this list too, since requests are logged before they are answered;
    // the check shows that nothing was written after the failing step.
    EXPECT_EQ(Writes(), tc.writes);
  }
}

// What create finds under its names: its own leftovers are taken over, its
// own finished work counts as done, an add-on being deleted is refused with
// the command that finishes the delete; a write whose answer was lost is
// looked up.
TEST_F(InstallTest, CreateFindsWhatIsThereUnderItsNames) {
  // Equal to the content of values.yaml, so a configuration holding this counts as already having
  // this run's values.
  const Json ours = {{"labels", {{"team", "obs"}}}, {"replicas", 2}};
  // The AddonInstall this run makes, with its release and configuration.
  auto ownInstall = [this] {
    Json ai = AddonInstallJSON("metrics-c1", "metrics", "c1");
    ai["spec"]["addonConfigNameTemplate"] = "c1-metrics";
    ai["spec"]["releaseFilter"] = {{"ref", {{"name", "metrics.1.2.0"}, {"namespace", kPublic}}}};
    return ai;
  };
  // Status 0 with the reason NoAnswer leaves open whether the write took place, unlike a 409,
  // which is a definite refusal.
  auto noAnswer = [](const std::string& what) {
    return util::Error(what + ": the connection was closed before the server answered")
        .WithAPIStatus(0, "NoAnswer");
  };
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string error;  // empty: success
    std::vector<std::string> writes;
  };
  std::vector<Case> cases = {
      {"leftover configuration taken over with this run's values",
       [this] {
         // Replicas 9 differs from the 2 in the file, so after the refused create an update has to
         // bring in this run's values.
         AddAddonConfig("c1-metrics", {{"replicas", 9}});
       },
       "",
       {"create addonconfigs ns1/c1-metrics", "update addonconfigs ns1/c1-metrics",
        "create addoninstalls ns1/metrics-c1"}},
      {"an earlier run that finished",
       [&] {
         // Both creates are refused because the objects exist, yet the call succeeds: what is
         // there equals what it would write, so no update is sent either.
         AddAddonConfig("c1-metrics", ours);
         Put<api::AddonInstall>(ownInstall());
       },
       "",
       {"create addonconfigs ns1/c1-metrics", "create addoninstalls ns1/metrics-c1"}},
      {"a delete waiting for the ClusterAddon",
       [&] {
         AddAddonConfig("c1-metrics", ours);
         // A ClusterAddon without an AddonInstall is what a delete in progress looks like. The
         // configuration already has the right values, so the refusal comes from the ClusterAddon
         // and not from a difference in values.
         Put<api::ClusterAddon>(ClusterAddonJSON("metrics", "c1", "", "c1-metrics"));
       },
       "addon metrics in the cluster c1 is being deleted; run 'tarn addon install delete metrics "
       "--cluster-name c1' to finish that first: failed to create AddonConfig c1-metrics under "
       "namespace ns1: ",
       {"create addonconfigs ns1/c1-metrics"}},
      {"configuration written, answer lost",
       [&] {
         // The hook stores the object and then reports an error, as when the server wrote it but
         // the answer got lost. It stores directly, not through a client, so the log shows a
         // single create.
         cluster_->fail = [&](const testing::Request& r) -> std::optional<util::Error> {
           if (r.verb != "create" || r.resource != "addonconfigs") return std::nullopt;
           AddAddonConfig("c1-metrics", ours);
           return noAnswer("Post");
         };
       },
       "",
       {"create addonconfigs ns1/c1-metrics", "create addoninstalls ns1/metrics-c1"}},
      {"AddonInstall written, answer lost",
       [&] {
         cluster_->fail = [&](const testing::Request& r) -> std::optional<util::Error> {
           if (r.verb != "create" || r.resource != "addoninstalls") return std::nullopt;
           // Stored with the release and configuration this run would set; the lookup after the
           // lost answer can then recognise it as its own.
           Put<api::AddonInstall>(ownInstall());
           return noAnswer("Post");
         };
       },
       "",
       {"create addonconfigs ns1/c1-metrics", "create addoninstalls ns1/metrics-c1"}},
      {"AddonInstall not written, answer lost",
       [&] {
         // Nothing is stored this time, so the lookup finds no install and the original error is
         // returned. The create is not sent a second time, and the configuration stays.
         cluster_->fail = [&](const testing::Request& r) -> std::optional<util::Error> {
           if (r.verb != "create" || r.resource != "addoninstalls") return std::nullopt;
           return noAnswer("Post");
         };
       },
       "error while creating object for \"addons.drel.dev/v1alpha1, Kind=AddonInstall\" "
       "ns1/metrics-c1: Post: the connection was closed before the server answered",
       {"create addonconfigs ns1/c1-metrics", "create addoninstalls ns1/metrics-c1"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    tc.setup();
    auto o = Options();
    o.Version = "1.2.0";
    o.ConfigFile = values_;
    auto st = drel_->CreateAddonInstallWithClusterClient(*client_, o);
    if (tc.error.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      // The successful cases must end in the same state, whether the objects were created, updated
      // or found.
      const Json* config = cluster_->Find(api::AddonConfig::kType, kNs, "c1-metrics");
      const Json* install = cluster_->Find(api::AddonInstall::kType, kNs, "metrics-c1");
      ASSERT_TRUE(config != nullptr && install != nullptr);
      EXPECT_EQ(util::SortKeys((*config)["spec"]["values"]), util::SortKeys(ours));
      EXPECT_EQ((*install)["spec"], ownInstall()["spec"]);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_THAT(st.error().Text(), StartsWith(tc.error));
    }
    EXPECT_EQ(Writes(), tc.writes);
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    cluster_->fail = nullptr;
  }
}

TEST_F(InstallTest, ValuesFileErrorsKeepTheirCause) {
  auto o = Options();
  o.Version = "1.2.0";
  o.ConfigFile = WriteTemp("dup.yaml", "a: 1\na: 2\n");
  auto st = drel_->CreateAddonInstallWithClusterClient(*client_, o);
  ASSERT_FALSE(st.has_value());
  // The path appears twice because two layers each add their own text; the inner one shows that
  // the cause from the YAML conversion was kept.
  EXPECT_THAT(st.error().Text(),
              StartsWith("failed to convert config file " + o.ConfigFile +
                         " to JSON values: could not convert to json from yaml from file " +
                         o.ConfigFile + ": "));
}

TEST_F(InstallTest, ConfigurationIsReadBackUntilItCanBeRead) {
  auto o = Options();
  o.Version = "1.2.0";
  o.ConfigFile = values_;
  int misses = 2;
  cluster_->fail = [&](const testing::Request& r) -> std::optional<util::Error> {
    // The counter is touched last, after verb and resource have matched, so other requests do not
    // use up a miss. With 2, the first two reads fail and the third finds 0 and goes through.
    if (r.verb == "get" && r.resource == "addonconfigs" && misses-- > 0) {
      return testing::NotFound(api::AddonConfig::kType, r.name);
    }
    return std::nullopt;
  };
  ASSERT_TRUE(drel_->CreateAddonInstallWithClusterClient(*client_, o).has_value());
  // Three reads until it is there, and its confirmation after the AddonInstall.
  EXPECT_EQ(cluster_->Count("get", "addonconfigs"), 4);
  // Two misses with a wait of ten seconds after each; neither the read that succeeds nor the later
  // confirmation waits.
  EXPECT_EQ(cluster_->clock.Slept(), std::chrono::seconds(20));
  EXPECT_EQ(cluster_->Count("create", "addoninstalls"), 1);
}

TEST_F(InstallTest, ConfigurationReadBackGivesUpAfterTenMinutes) {
  auto o = Options();
  o.Version = "1.2.0";
  o.ConfigFile = values_;
  // Each read of the configuration fails, although its create succeeded, so the wait runs to its
  // limit.
  cluster_->fail = [](const testing::Request& r) -> std::optional<util::Error> {
    if (r.verb == "get" && r.resource == "addonconfigs") {
      return testing::NotFound(api::AddonConfig::kType, r.name);
    }
    return std::nullopt;
  };
  auto st = drel_->CreateAddonInstallWithClusterClient(*client_, o);
  ASSERT_FALSE(st.has_value());
  // The error of the read is returned, not a general timeout message.
  EXPECT_EQ(st.error().Text(),
            "unable to get the AddonConfig c1-metrics under namespace ns1: "
            "addonconfigs.addons.drel.dev \"c1-metrics\" not found");
  // The range leaves room for whether a last wait is made at the limit itself. With ten seconds
  // between reads, those at 0, 10, up to 590 seconds already make the 60 required below.
  EXPECT_GE(cluster_->clock.Slept(), std::chrono::seconds(590));
  EXPECT_LE(cluster_->clock.Slept(), std::chrono::seconds(600));
  EXPECT_GE(cluster_->Count("get", "addonconfigs"), 60);
  // The configuration stays; no install is attempted.
  EXPECT_THAT(Writes(), ElementsAre("create addonconfigs ns1/c1-metrics"));
  EXPECT_NE(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
}

TEST_F(InstallTest, EntryPointFailures) {
  factory_->fail = util::Error("server unreachable");
  auto o = Options();
  // Shows up as "namespace :" in the text, because the context's namespace is read through a
  // client and none could be made.
  o.Namespace = "";
  auto st = drel_->CreateAddonInstall(o);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "unable to get cluster client while installing addon metrics in the cluster c1 under "
            "namespace : unable to get cluster client: server unreachable");
  // The failure comes before the first request, so the cluster was not contacted.
  EXPECT_TRUE(cluster_->requests.empty());
}

}  // namespace
}  // namespace drel::addons
