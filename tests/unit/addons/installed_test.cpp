/*
 * Checks what listing and describing installed add-ons return, which warnings they print and which
 * requests they send. A test seeds ClusterAddons, AddonInstalls, Addons and AddonConfigs, makes
 * the call, then compares the result with the captured terminal output and the request log.
 * Several tests run one listing twice, with bulk lists working and then failing, and require equal
 * output: batching may change the requests but not the rows or warnings. The log, cluster_->fail
 * and cluster_->namespaceError are shared state that lasts through a test, so the log is cleared
 * before a measured call and injected errors are reset before a step that must succeed.
 */
#include <gtest/gtest.h>

#include <set>

#include "read_fixture.h"

namespace drel::addons {
namespace {

class InstalledTest : public ReadOpsTest {
 protected:
  void SetUp() override {
    ReadOpsTest::SetUp();
    // A call with an empty namespace option resolves to ns1, which is also where the helpers put
    // their objects by default.
    cluster_->currentNamespace = "ns1";
  }
  void PutClusterAddon(const std::string& name, const std::string& cluster,
                       const std::string& addon, Json status = nullptr, bool paused = false,
                       const std::string& ns = "ns1") {
    Json obj = {
        {"metadata", Meta(name, ns)},
        {"spec", {{"clusterName", cluster}, {"addonRef", {{"name", addon}}}, {"paused", paused}}}};
    // A null status leaves the key out altogether, which is how a ClusterAddon looks before
    // anything has reported on it.
    if (!status.is_null()) obj["status"] = std::move(status);
    Put<api::ClusterAddon>(std::move(obj));
  }
  void PutAddonInstall(const std::string& name, Json clusters) {
    // The install always refers to add-on "x", whatever row uses it. The rows still come out
    // "Allowed" where the selector fits, so the listing decides that column without comparing the
    // two add-on names.
    Put<api::AddonInstall>({{"metadata", Meta(name, "ns1")},
                            {"spec", {{"addonRef", {{"name", "x"}}}, {"clusters", clusters}}}});
  }
  void PutAddon(const std::string& name, Json labels) {
    Put<api::Addon>({{"metadata", Meta(name, kPublic, std::move(labels))}});
  }
  static Json Active(const std::string& install) {
    return {{"name", install}, {"namespace", "ns1"}};
  }
  // Returns a whole clusters list with one selector; to build a list of two, take element [0] of
  // each result, as the "dns-two" install does.
  static Json ByClusterName(const std::string& cluster) {
    return Json::array(
        {{{"selector", {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}}}});
  }

  // Rows of c1 in ns1 for every way a row degrades, and rows that are not c1's.
  void SeedEveryCase() {
    PutAddon("metrics", {{"addons.drel.dev/internal", "true"}});
    PutAddon("calico", nullptr);
    // The label value is compared exactly: "True" with a capital makes the internal column
    // "false", just like an add-on without the label.
    PutAddon("dns", {{"addons.drel.dev/internal", "True"}});
    PutAddonInstall("metrics-c1", ByClusterName("c1"));
    // This selector may well match c1, but it does not name it, so the row becomes "NotAllowed".
    PutAddonInstall("calico-all",
                    Json::array({{{"selector", {{"matchLabels", {{"env", "prod"}}}}}}}));
    // One of the two selectors names c1, yet the row is "NotAllowed", because a change to this
    // install would reach c2 as well.
    PutAddonInstall("dns-two", Json::array({ByClusterName("c1")[0], ByClusterName("c2")[0]}));

    PutClusterAddon("ca-1-metrics", "c1", "metrics",
                    {{"conditions", ReadyConditions("True")},
                     {"activeAddonInstall", Active("metrics-c1")},
                     {"releaseRef", {{"name", "metrics-1.0"}, {"namespace", kPublic}}}},
                    true);
    PutClusterAddon(
        "ca-2-calico", "c1", "calico",
        {{"conditions", ReadyConditions("False")}, {"activeAddonInstall", Active("calico-all")}});
    // Conditions are present but none is of type Ready, which gives "NotReady" with another
    // warning than a missing status does.
    PutClusterAddon("ca-3-dns", "c1", "dns",
                    {{"conditions", Json::array({{{"type", "Progressing"}, {"status", "True"}}})},
                     {"activeAddonInstall", Active("dns-two")}});
    // Neither a status nor an Addon called ghost exists, so this row degrades in three columns at
    // once and still has to be listed.
    PutClusterAddon("ca-4-ghost", "c1", "ghost");
    // The Ready status "Unknown" is passed through as it stands, and the named install does not
    // exist. The add-on is metrics again, so two rows share one Addon.
    PutClusterAddon(
        "ca-5-gone", "c1", "metrics",
        {{"conditions", ReadyConditions("Unknown")}, {"activeAddonInstall", Active("gone")}});
    // The last three must stay out of the result: another cluster, a cluster whose name merely
    // begins with c1, and the right cluster in another namespace.
    PutClusterAddon("ca-6-other", "c2", "metrics");
    PutClusterAddon("ca-7-prefix", "c10", "metrics");
    PutClusterAddon("ca-8-elsewhere", "c1", "metrics", nullptr, false, "ns2");
    cluster_->requests.clear();
  }

  // Lists of these resources are refused, as for a user who may get but not list.
  void RefuseLists(std::set<std::string> resources) {
    // The set is captured by value because the function object stays in cluster_->fail after this
    // method has returned. Other verbs and resources get nullopt and go through as usual.
    cluster_->fail = [resources](const testing::Request& r) -> std::optional<util::Error> {
      if (r.verb != "list" || !resources.contains(r.resource)) return std::nullopt;
      return util::Error("addoninstalls.addons.drel.dev is forbidden: User \"viewer\" cannot list")
          .WithAPIStatus(403, "Forbidden");
    };
  }

  // The rows as printed and the warnings, clearing the request log first.
  std::pair<Json, std::string> List(const ListInstalledAddonOptions& o) {
    // Clearing here makes a later Requests() or Count() cover exactly this one listing.
    cluster_->requests.clear();
    logging::CaptureTerminal term;
    auto rows = drel_->ListInstalledAddons(o);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a good result. A failed listing yields an empty array and the test goes on.
    EXPECT_TRUE(rows.has_value()) << rows.error().Text();
    Json out = Json::array();
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.ToJSON());
    }
    return {out, term.Stderr()};
  }

  // "verb resource ns[/name]" of each request since the log was cleared.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& r : cluster_->requests) {
      // A list request has no name and so no slash: "list addons <ns>" beside "get addoninstalls
      // ns1/gone".
      out.push_back(r.verb + " " + r.resource + " " + r.ns + (r.name.empty() ? "" : "/" + r.name));
    }
    return out;
  }
};

TEST_F(InstalledTest, ListComputesEveryColumnAndDegradesSingleValues) {
  SeedEveryCase();
  logging::CaptureTerminal term;
  auto rows = drel_->ListInstalledAddons({"c1", ""});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].ToJSON(), (Json{{"name", "ca-1-metrics"},
                                       {"namespace", "ns1"},
                                       {"addonName", "metrics"},
                                       {"paused", true},
                                       {"ready", "True"},
                                       {"deleteOrUpgrade", "Allowed"},
                                       {"addonReleaseName", "metrics-1.0"},
                                       {"internal", "true"}}));
  struct Want {
    std::string ready, deleteOrUpgrade, release, internal;
  };
  // In row order: an install with one selector naming c1, one selecting by env, one with two
  // selectors, no install at all, and an install that does not exist. Only the first identifies
  // the cluster uniquely, so only it is "Allowed".
  const std::vector<Want> want = {{"True", "Allowed", "metrics-1.0", "true"},
                                  {"False", "NotAllowed", "", "false"},
                                  {"NotReady", "NotAllowed", "", "false"},
                                  {"NotReady", "NotAllowed", "", "unknown"},
                                  {"Unknown", "NotAllowed", "", "true"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& r = (*rows)[i];
    EXPECT_EQ(r.Ready, want[i].ready) << r.Name;
    EXPECT_EQ(r.DeleteOrUpgrade, want[i].deleteOrUpgrade) << r.Name;
    EXPECT_EQ(r.AddonReleaseName, want[i].release) << r.Name;
    EXPECT_EQ(r.Internal, want[i].internal) << r.Name;
    EXPECT_FALSE(i > 0 && r.Paused) << r.Name;
  }
  // Row by row, in the rows' order.
  EXPECT_EQ(term.Stderr(),
            "No condition type Ready found in Status\n"
            "no status or conditions found for the ClusterAddon ca-4-ghost under namespace ns1\n"
            "cannot get AddonInstall for ClusterAddon ca-4-ghost under namespace ns1\n"
            "failed to check internal status for addon \"ghost\"\n"
            "cannot get AddonInstall for ClusterAddon ca-5-gone under namespace ns1\n");

  // The ClusterAddons of the context's namespace, then the rows' four
  // AddonInstalls with one list and their five Addons with another.
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"list clusteraddons ns1", "list addoninstalls ns1",
                                      "list addons korvath-system-ostra-public"}));
  // No selector goes to the server; the rows of c1 are picked from the whole namespace's list, so
  // ca-6-other and ca-7-prefix are fetched and then dropped.
  EXPECT_EQ(cluster_->requests[0].labelSelector, "");
}

TEST_F(InstalledTest, RefusedListsFallBackToTheReadsOfEachRow) {
  SeedEveryCase();
  // The result with working lists is the yardstick for each case below.
  const auto listed = List({"c1", ""});
  // Per row: the active install (when named), then the add-on.
  const std::vector<std::string> installReads = {
      "get addoninstalls ns1/metrics-c1", "get addoninstalls ns1/calico-all",
      "get addoninstalls ns1/dns-two", "get addoninstalls ns1/gone"};
  // metrics appears twice because the fallback reads once per row and does not remember an add-on
  // it has already fetched.
  const std::vector<std::string> addonReads = {"get addons korvath-system-ostra-public/metrics",
                                               "get addons korvath-system-ostra-public/calico",
                                               "get addons korvath-system-ostra-public/dns",
                                               "get addons korvath-system-ostra-public/ghost",
                                               "get addons korvath-system-ostra-public/metrics"};
  struct Case {
    std::set<std::string> refused;
    std::vector<std::string> reads;
  };
  // Each kind falls back on its own: with only addoninstalls refused, the add-ons still come from
  // their list and no add-on is read singly.
  const std::vector<Case> cases = {
      {{"addoninstalls"}, installReads},
      {{"addons"}, addonReads},
      {{"addoninstalls", "addons"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::Join({c.refused.begin(), c.refused.end()}, ","));
    RefuseLists(c.refused);
    auto perRow = List({"c1", ""});
    // The pair holds rows and warnings, so this also proves that a refused list prints nothing of
    // its own.
    EXPECT_EQ(perRow, listed);
    auto requests = Requests();
    std::vector<std::string> reads;
    for (const auto& r : requests) {
      if (r.starts_with("get ")) reads.push_back(r);
    }
    if (c.refused.size() == 1) {
      EXPECT_EQ(reads, c.reads);
    } else {
      // Both kinds, interleaved as the rows need them.
      EXPECT_EQ(reads, (std::vector<std::string>{installReads[0], addonReads[0], installReads[1],
                                                 addonReads[1], installReads[2], addonReads[2],
                                                 addonReads[3], installReads[3], addonReads[4]}));
    }
    // A refused list stays in the log. With both kinds refused there are 12 requests, of which 9
    // are reads.
    EXPECT_EQ(requests.size() - reads.size(), 3u) << "the three lists, refused or not";
  }
}

TEST_F(InstalledTest, ListWhoseItemCannotBeDecodedFallsBackToReads) {
  SeedEveryCase();
  const auto listed = List({"c1", ""});
  // An install that no row names, with clusters of the wrong type: its list
  // fails as a whole, and the rows' installs are read one by one.
  Put<api::AddonInstall>({{"metadata", Meta("broken", "ns1")},
                          {"spec", {{"addonRef", {{"name", "x"}}}, {"clusters", "all"}}}});
  auto perRow = List({"c1", ""});
  EXPECT_EQ(perRow, listed);
  // Four reads for the four installs that rows name; "broken" is not among them, so its bad
  // clusters value can no longer do harm. The add-ons keep using their list.
  EXPECT_EQ(cluster_->Count("get", "addoninstalls"), 4);
  EXPECT_EQ(cluster_->Count("get", "addons"), 0);
}

TEST_F(InstalledTest, ListsOnlyWhereThatSavesRequests) {
  // Two rows: their installs and add-ons are read, as a list would cost as many requests.
  PutAddon("metrics", nullptr);
  PutAddonInstall("metrics-c1", ByClusterName("c1"));
  PutClusterAddon("a", "c1", "metrics", {{"activeAddonInstall", Active("metrics-c1")}});
  PutClusterAddon("b", "c1", "ghost", {{"activeAddonInstall", Active("gone")}});
  auto two = List({"c1", ""});
  // Two reads of a kind stay single reads here, while three installs of one namespace are fetched
  // with a list in InstallsOfEachNamespaceAreListedOnTheirOwn.
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"list clusteraddons ns1", "get addoninstalls ns1/metrics-c1",
                                      "get addons korvath-system-ostra-public/metrics",
                                      "get addoninstalls ns1/gone",
                                      "get addons korvath-system-ostra-public/ghost"}));
  RefuseLists({"addoninstalls", "addons"});
  // Refusing both lists changes nothing, as neither is attempted for two rows.
  EXPECT_EQ(List({"c1", ""}), two);

  // Names that a read cannot ask for (the client refuses them before any
  // request) do not count: three rows, but only two add-ons and two installs
  // that a read could fetch, so no list.
  cluster_->fail = nullptr;
  PutClusterAddon("c", "c1", "a/b", {{"activeAddonInstall", Active("..")}});
  auto three = List({"c1", ""});
  // The single list is the one of the ClusterAddons themselves.
  EXPECT_EQ(cluster_->Count("list"), 1);
  ASSERT_EQ(three.first.size(), 3u);
  // Names that cannot be read do not drop the row or fail the listing; its columns take the same
  // values as for objects that are not found.
  EXPECT_EQ(three.first[2]["deleteOrUpgrade"], "NotAllowed");
  EXPECT_EQ(three.first[2]["internal"], "unknown");
}

TEST_F(InstalledTest, InstallsOfEachNamespaceAreListedOnTheirOwn) {
  // Rows in ns3; their installs in ns1 (two by name, one through the current
  // namespace when the reference names none) and in ns2.
  PutAddon("metrics", nullptr);
  PutAddonInstall("one", ByClusterName("c1"));
  PutAddonInstall("two", ByClusterName("c2"));
  PutAddonInstall("current", ByClusterName("c1"));
  Put<api::AddonInstall>(
      {{"metadata", Meta("other", "ns2")},
       {"spec", {{"addonRef", {{"name", "x"}}}, {"clusters", ByClusterName("c1")}}}});
  PutClusterAddon("r1", "c1", "metrics", {{"activeAddonInstall", Active("one")}}, false, "ns3");
  PutClusterAddon("r2", "c1", "metrics", {{"activeAddonInstall", Active("two")}}, false, "ns3");
  // An empty namespace in the reference means the current one, ns1, and not ns3 where the row
  // itself lives.
  PutClusterAddon("r3", "c1", "metrics",
                  {{"activeAddonInstall", {{"name", "current"}, {"namespace", ""}}}}, false, "ns3");
  PutClusterAddon("r4", "c1", "metrics",
                  {{"activeAddonInstall", {{"name", "other"}, {"namespace", "ns2"}}}}, false,
                  "ns3");
  auto listed = List({"c1", "ns3"});
  // Installs are grouped by their own namespace: three in ns1 earn a list, the lone one in ns2 is
  // read. All four rows use the add-on metrics, yet it is listed, so the choice counts the reads
  // saved and not the distinct names.
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"list clusteraddons ns3", "list addoninstalls ns1",
                                      "list addons korvath-system-ostra-public",
                                      "get addoninstalls ns2/other"}));
  std::vector<std::string> allowed;
  for (const auto& row : listed.first) allowed.push_back(row["deleteOrUpgrade"]);
  // Only "two" is refused, because its selector names c2 while the row belongs to c1.
  EXPECT_EQ(allowed, (std::vector<std::string>{"Allowed", "NotAllowed", "Allowed", "Allowed"}));

  RefuseLists({"addoninstalls"});
  EXPECT_EQ(List({"c1", "ns3"}), listed);
  EXPECT_EQ(cluster_->Count("get", "addoninstalls"), 4);
}

TEST_F(InstalledTest, ListSelectsTheClusterExactly) {
  PutClusterAddon("a", "", "metrics");
  PutClusterAddon("b", "c1", "metrics");
  PutClusterAddon("c", "other", "metrics", nullptr, false, "ns2");
  // These rows have no status and would print warnings; the capture keeps them out of the test's
  // output.
  logging::CaptureTerminal term;

  // An empty cluster name is matched literally and is no wildcard: only "a", whose clusterName is
  // empty, comes back.
  auto unnamed = drel_->ListInstalledAddons({"", "ns1"});
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error().Text();
  ASSERT_EQ(unnamed->size(), 1u);
  EXPECT_EQ((*unnamed)[0].Name, "a");

  // A given namespace wins over the current one, and finding no row is a success with an empty
  // list.
  auto otherOnly = drel_->ListInstalledAddons({"c1", "ns2"});
  ASSERT_TRUE(otherOnly.has_value()) << otherOnly.error().Text();
  EXPECT_TRUE(otherOnly->empty());
  EXPECT_EQ(cluster_->requests.back().ns, "ns2");
}

TEST_F(InstalledTest, ListFailures) {
  cluster_->namespaceError = util::Errorf("failed to load Kubeconfig: bad");
  auto ns = drel_->ListInstalledAddons({"c1", ""});
  ASSERT_FALSE(ns.has_value());
  EXPECT_EQ(ns.error().Text(), "failed to get current namespace");
  // The namespace is resolved first, so when that fails nothing is sent.
  EXPECT_TRUE(cluster_->requests.empty());

  cluster_->namespaceError.reset();
  // Unlike the lists of installs and add-ons, the ClusterAddon list has no fallback: its failure
  // ends the call.
  FailAll(util::Errorf("boom"));
  auto list = drel_->ListInstalledAddons({"c1", ""});
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Text(),
            "unable to get the list of installed Addons per cluster: failed to list "
            "ClusterAddonList: boom");
}

TEST_F(InstalledTest, DescribeFindsTheOneClusterAddonAndItsValues) {
  PutClusterAddon("ca-1", "c1", "metrics", {{"addonConfigName", "c1-metrics"}});
  PutClusterAddon("ca-2", "c1", "calico");
  PutClusterAddon("ca-3", "c1", "dns", {{"addonConfigName", "c1-dns"}});
  Put<api::AddonConfig>({{"metadata", Meta("c1-metrics", "ns1")},
                         {"spec", {{"values", {{"replicas", 2}, {"ratio", 0.5}}}}}});
  // This config exists but carries no values, which is a different case from a ClusterAddon that
  // names no config.
  Put<api::AddonConfig>({{"metadata", Meta("c1-dns", "ns1")}, {"spec", Json::object()}});
  cluster_->requests.clear();

  auto plain = drel_->DescribeInstalledAddon({"metrics", "c1", "", false});
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->first.metadata.name, "ca-1");
  EXPECT_FALSE(plain->second.has_value());
  // Without the last option set, the config is not read, although ca-1 names one.
  EXPECT_EQ(cluster_->Count("get"), 0);

  auto exported = drel_->DescribeInstalledAddon({"metrics", "c1", "", true});
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  ASSERT_TRUE(exported->second.has_value());
  // The values keep the order in which they were given; sorted keys would put ratio before
  // replicas.
  EXPECT_EQ(exported->second->raw, R"({"replicas":2,"ratio":0.5})");
  EXPECT_EQ(cluster_->requests.back().ns, "ns1");

  auto noConfig = drel_->DescribeInstalledAddon({"calico", "c1", "ns1", true});
  ASSERT_TRUE(noConfig.has_value()) << noConfig.error().Text();
  // No config name and a config without values both give success with an empty second part, so a
  // caller must test it before use.
  EXPECT_FALSE(noConfig->second.has_value());

  auto noValues = drel_->DescribeInstalledAddon({"dns", "c1", "ns1", true});
  ASSERT_TRUE(noValues.has_value()) << noValues.error().Text();
  EXPECT_FALSE(noValues->second.has_value());
}

TEST_F(InstalledTest, DescribeFailures) {
  // The config named here is never stored, which matters only to the call that asks for the
  // values.
  PutClusterAddon("ca-1", "c1", "metrics", {{"addonConfigName", "c1-metrics"}});
  PutClusterAddon("ca-2", "c1", "calico");
  PutClusterAddon("ca-3", "c1", "calico");

  auto none = drel_->DescribeInstalledAddon({"dns", "c1", "ns1", false});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(),
            "0 Addon with name dns found in the cluster c1 under namespace ns1");

  // Two matches are an error and not a pick of the first, so the caller never acts on an arbitrary
  // one.
  auto two = drel_->DescribeInstalledAddon({"calico", "c1", "", false});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().Text(),
            "2 Addon with name calico found in the cluster c1 under namespace ns1");

  auto missingConfig = drel_->DescribeInstalledAddon({"metrics", "c1", "ns1", true});
  ASSERT_FALSE(missingConfig.has_value());
  // The not-found kind has to survive the added context, so that callers can still test for it.
  EXPECT_TRUE(util::IsNotFound(missingConfig.error()));
  EXPECT_EQ(missingConfig.error().Text(),
            "when getting AddonConfig with name c1-metrics: addonconfigs.addons.drel.dev "
            "\"c1-metrics\" not found");

  cluster_->namespaceError = util::Errorf("failed to load Kubeconfig: bad");
  auto ns = drel_->DescribeInstalledAddon({"metrics", "c1", "", false});
  ASSERT_FALSE(ns.has_value());
  // Describe appends the cause here, whereas the list call reports only its own sentence for the
  // same failure.
  EXPECT_EQ(ns.error().Text(), "failed to get current namespace: failed to load Kubeconfig: bad");
}

TEST_F(InstalledTest, GetAddonConfigWithoutANameReadsNothing) {
  auto values = drel_->GetAddonConfig(*client_, "", "ns1");
  ASSERT_TRUE(values.has_value());
  // Success holding nothing: the outer value says that no error occurred, the inner one that there
  // are no values.
  EXPECT_FALSE(values->has_value());
  EXPECT_TRUE(cluster_->requests.empty());
}

}  // namespace
}  // namespace drel::addons
