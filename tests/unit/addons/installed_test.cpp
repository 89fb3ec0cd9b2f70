#include <gtest/gtest.h>

#include "read_fixture.h"

namespace drel::addons {
namespace {

class InstalledTest : public ReadOpsTest {
 protected:
  void SetUp() override {
    ReadOpsTest::SetUp();
    cluster_->currentNamespace = "ns1";
  }
  void PutClusterAddon(const std::string& name, const std::string& cluster,
                       const std::string& addon, Json status = nullptr, bool paused = false,
                       const std::string& ns = "ns1") {
    Json obj = {
        {"metadata", Meta(name, ns)},
        {"spec", {{"clusterName", cluster}, {"addonRef", {{"name", addon}}}, {"paused", paused}}}};
    if (!status.is_null()) obj["status"] = std::move(status);
    Put<api::ClusterAddon>(std::move(obj));
  }
  void PutAddonInstall(const std::string& name, Json clusters) {
    Put<api::AddonInstall>({{"metadata", Meta(name, "ns1")},
                            {"spec", {{"addonRef", {{"name", "x"}}}, {"clusters", clusters}}}});
  }
  void PutAddon(const std::string& name, Json labels) {
    Put<api::Addon>({{"metadata", Meta(name, kPublic, std::move(labels))}});
  }
  static Json Active(const std::string& install) {
    return {{"name", install}, {"namespace", "ns1"}};
  }
  static Json ByClusterName(const std::string& cluster) {
    return Json::array(
        {{{"selector", {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}}}});
  }
};

TEST_F(InstalledTest, ListComputesEveryColumnAndDegradesSingleValues) {
  PutAddon("metrics", {{"addons.drel.dev/internal", "true"}});
  PutAddon("calico", nullptr);
  PutAddon("dns", {{"addons.drel.dev/internal", "True"}});
  PutAddonInstall("metrics-c1", ByClusterName("c1"));
  PutAddonInstall("calico-all",
                  Json::array({{{"selector", {{"matchLabels", {{"env", "prod"}}}}}}}));
  PutAddonInstall("dns-two", Json::array({ByClusterName("c1")[0], ByClusterName("c2")[0]}));

  PutClusterAddon("ca-1-metrics", "c1", "metrics",
                  {{"conditions", ReadyConditions("True")},
                   {"activeAddonInstall", Active("metrics-c1")},
                   {"releaseRef", {{"name", "metrics-1.0"}, {"namespace", kPublic}}}},
                  true);
  PutClusterAddon(
      "ca-2-calico", "c1", "calico",
      {{"conditions", ReadyConditions("False")}, {"activeAddonInstall", Active("calico-all")}});
  PutClusterAddon("ca-3-dns", "c1", "dns",
                  {{"conditions", Json::array({{{"type", "Progressing"}, {"status", "True"}}})},
                   {"activeAddonInstall", Active("dns-two")}});
  PutClusterAddon("ca-4-ghost", "c1", "ghost");
  PutClusterAddon(
      "ca-5-gone", "c1", "metrics",
      {{"conditions", ReadyConditions("Unknown")}, {"activeAddonInstall", Active("gone")}});
  PutClusterAddon("ca-6-other", "c2", "metrics");
  PutClusterAddon("ca-7-prefix", "c10", "metrics");
  PutClusterAddon("ca-8-elsewhere", "c1", "metrics", nullptr, false, "ns2");
  cluster_->requests.clear();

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
  for (const char* line :
       {"no status or conditions found for the ClusterAddon ca-4-ghost under namespace ns1",
        "cannot get AddonInstall for ClusterAddon ca-4-ghost under namespace ns1",
        "failed to check internal status for addon \"ghost\"",
        "cannot get AddonInstall for ClusterAddon ca-5-gone under namespace ns1",
        "No condition type Ready found in Status"}) {
    EXPECT_NE(term.Stderr().find(line), std::string::npos) << line;
  }

  // One list of the context's namespace, then per row at most one AddonInstall
  // read and one Addon read, nothing cached between rows.
  EXPECT_EQ(cluster_->Count("list"), 1);
  EXPECT_EQ(cluster_->requests[0].ns, "ns1");
  EXPECT_EQ(cluster_->requests[0].labelSelector, "");
  EXPECT_EQ(cluster_->Count("get", "addoninstalls"), 4);
  EXPECT_EQ(cluster_->Count("get", "addons"), 5);
  EXPECT_EQ(cluster_->requests.size(), 10u);
}

TEST_F(InstalledTest, ListSelectsTheClusterExactly) {
  PutClusterAddon("a", "", "metrics");
  PutClusterAddon("b", "c1", "metrics");
  PutClusterAddon("c", "other", "metrics", nullptr, false, "ns2");
  logging::CaptureTerminal term;

  auto unnamed = drel_->ListInstalledAddons({"", "ns1"});
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error().Text();
  ASSERT_EQ(unnamed->size(), 1u);
  EXPECT_EQ((*unnamed)[0].Name, "a");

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
  EXPECT_TRUE(cluster_->requests.empty());

  cluster_->namespaceError.reset();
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
  Put<api::AddonConfig>({{"metadata", Meta("c1-dns", "ns1")}, {"spec", Json::object()}});
  cluster_->requests.clear();

  auto plain = drel_->DescribeInstalledAddon({"metrics", "c1", "", false});
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->first.metadata.name, "ca-1");
  EXPECT_FALSE(plain->second.has_value());
  EXPECT_EQ(cluster_->Count("get"), 0);

  auto exported = drel_->DescribeInstalledAddon({"metrics", "c1", "", true});
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();
  ASSERT_TRUE(exported->second.has_value());
  EXPECT_EQ(exported->second->raw, R"({"replicas":2,"ratio":0.5})");
  EXPECT_EQ(cluster_->requests.back().ns, "ns1");

  auto noConfig = drel_->DescribeInstalledAddon({"calico", "c1", "ns1", true});
  ASSERT_TRUE(noConfig.has_value()) << noConfig.error().Text();
  EXPECT_FALSE(noConfig->second.has_value());

  auto noValues = drel_->DescribeInstalledAddon({"dns", "c1", "ns1", true});
  ASSERT_TRUE(noValues.has_value()) << noValues.error().Text();
  EXPECT_FALSE(noValues->second.has_value());
}

TEST_F(InstalledTest, DescribeFailures) {
  PutClusterAddon("ca-1", "c1", "metrics", {{"addonConfigName", "c1-metrics"}});
  PutClusterAddon("ca-2", "c1", "calico");
  PutClusterAddon("ca-3", "c1", "calico");

  auto none = drel_->DescribeInstalledAddon({"dns", "c1", "ns1", false});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(),
            "0 Addon with name dns found in the cluster c1 under namespace ns1");

  auto two = drel_->DescribeInstalledAddon({"calico", "c1", "", false});
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().Text(),
            "2 Addon with name calico found in the cluster c1 under namespace ns1");

  auto missingConfig = drel_->DescribeInstalledAddon({"metrics", "c1", "ns1", true});
  ASSERT_FALSE(missingConfig.has_value());
  EXPECT_TRUE(util::IsNotFound(missingConfig.error()));
  EXPECT_EQ(missingConfig.error().Text(),
            "when getting AddonConfig with name c1-metrics: addonconfigs.addons.drel.dev "
            "\"c1-metrics\" not found");

  cluster_->namespaceError = util::Errorf("failed to load Kubeconfig: bad");
  auto ns = drel_->DescribeInstalledAddon({"metrics", "c1", "", false});
  ASSERT_FALSE(ns.has_value());
  EXPECT_EQ(ns.error().Text(), "failed to get current namespace: failed to load Kubeconfig: bad");
}

TEST_F(InstalledTest, GetAddonConfigWithoutANameReadsNothing) {
  auto values = drel_->GetAddonConfig(*client_, "", "ns1");
  ASSERT_TRUE(values.has_value());
  EXPECT_FALSE(values->has_value());
  EXPECT_TRUE(cluster_->requests.empty());
}

}  // namespace
}  // namespace drel::addons
