/*
 * Pins down how one object is tied to another: a selector list to a single cluster, an add-on and
 * cluster name to one ClusterAddon, and a ClusterAddon to its active AddonInstall. The first two
 * tests call free functions on plain values, while LookupsTest stores objects on the test cluster
 * and goes through drel_ with client_. Failures are compared by their full text, so wording and
 * wrapping are part of what is fixed here. Steps within a test build on earlier ones, such as an
 * object added midway to turn one match into two, so their order matters.
 */
#include <gtest/gtest.h>

#include "addons/status.h"
#include "read_fixture.h"

namespace drel::addons {
namespace {

TEST(CheckAddonInstallSelectorsTest, AcceptsOnlyOneSelectorNamingTheCluster) {
  const std::string byName =
      R"({"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"c1"}}})";
  const std::string refused = "the cluster selector cannot identify the unique cluster c1";
  struct Case {
    std::string what;
    std::string clusters;  // JSON; "null" = absent
    std::string want;      // "" = accepted
  };
  // The count is judged before the content: two identical selectors for c1 are refused with the
  // count message. The match expression means the same as the label but is refused too, because
  // only matchLabels is considered, and "c10" shows that the value is compared whole.
  const std::vector<Case> cases = {
      {"one selector by cluster name", "[" + byName + "]", ""},
      {"extra labels beside the name",
       R"([{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"c1","env":"prod"}}}])", ""},
      {"absent list", "null", "0 cluster selectors in the AddonInstall"},
      {"empty list", "[]", "0 cluster selectors in the AddonInstall"},
      {"two selectors", "[" + byName + "," + byName + "]",
       "2 cluster selectors in the AddonInstall"},
      {"no selector", "[{}]", refused},
      {"no matchLabels", R"([{"selector":{}}])", refused},
      {"another label", R"([{"selector":{"matchLabels":{"name":"c1"}}}])", refused},
      {"another cluster",
       R"([{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"c10"}}}])", refused},
      {"match expression only",
       R"([{"selector":{"matchExpressions":[{"key":"cluster.x-k8s.io/cluster-name",)"
       R"("operator":"In","values":["c1"]}]}}])",
       refused},
  };
  for (const auto& tc : cases) {
    // Going through the decoder tests the list as a real spec delivers it; a null clusters value
    // comes out as an empty list and is reported as 0 selectors.
    auto spec =
        api::DecodeRecord<api::AddonInstallSpec>(Json{{"clusters", Json::parse(tc.clusters)}});
    ASSERT_TRUE(spec.has_value()) << tc.what;
    auto st = CheckAddonInstallSelectors(spec->clusters, "c1");
    if (tc.want.empty()) {
      EXPECT_TRUE(st.has_value()) << tc.what << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value()) << tc.what;
      EXPECT_EQ(st.error().Text(), tc.want) << tc.what;
    }
  }
}

TEST(LabelsMatchTest, NeedsExactKeyAndValue) {
  // An absent selector and one without labels both fail to match. This differs from the usual
  // Kubernetes reading, where an empty selector matches everything.
  EXPECT_FALSE(labelsMatch(std::nullopt, "k", "v"));
  api::LabelSelector s;
  EXPECT_FALSE(labelsMatch(s, "k", "v"));
  s.matchLabels = {{"k", "v"}};
  EXPECT_TRUE(labelsMatch(s, "k", "v"));
  EXPECT_FALSE(labelsMatch(s, "k", "V"));
  EXPECT_FALSE(labelsMatch(s, "K", "v"));
  // An empty string is an ordinary value: the key is present and the values are equal, so it
  // matches.
  s.matchLabels = {{"k", ""}};
  EXPECT_TRUE(labelsMatch(s, "k", ""));
}

class LookupsTest : public ReadOpsTest {
 protected:
  // The namespace comes before the cluster here, unlike in InstalledTest, and the status defaults
  // to an empty object instead of being left out.
  void PutClusterAddon(const std::string& name, const std::string& ns, const std::string& cluster,
                       const std::string& addon, Json status = Json::object()) {
    Put<api::ClusterAddon>({{"metadata", Meta(name, ns)},
                            {"spec", {{"clusterName", cluster}, {"addonRef", {{"name", addon}}}}},
                            {"status", status}});
  }
};

TEST_F(LookupsTest, GetClusterAddonWithClientNeedsExactlyOne) {
  // Only ca-1 fits; the others each differ in one respect: the cluster, a longer add-on name, or
  // the namespace.
  PutClusterAddon("ca-1", "ns1", "c1", "metrics");
  PutClusterAddon("ca-2", "ns1", "c2", "metrics");
  PutClusterAddon("ca-3", "ns1", "c1", "metrics-server");
  PutClusterAddon("ca-4", "ns2", "c1", "metrics");

  auto one = drel_->GetClusterAddonWithClient(*client_, "metrics", "c1", "ns1");
  ASSERT_TRUE(one.has_value()) << one.error().Text();
  EXPECT_EQ(one->metadata.name, "ca-1");
  // One list of the namespace is enough, with the matching done on its result.
  EXPECT_EQ(cluster_->requests.size(), 1u);
  EXPECT_EQ(cluster_->requests[0].ns, "ns1");

  // "metric" is a prefix of "metrics" and must not match it.
  auto none = drel_->GetClusterAddonWithClient(*client_, "metric", "c1", "ns1");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "0 ClusterAddons found with addon name metric for cluster c1");

  // From here on ca-1 and ca-5 both fit, and the lookup reports the number instead of choosing.
  PutClusterAddon("ca-5", "ns1", "c1", "metrics");
  auto two = drel_->GetClusterAddonWithClient(*client_, "metrics", "c1", "ns1");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().Text(), "2 ClusterAddons found with addon name metrics for cluster c1");

  FailAll(util::Errorf("boom"));
  auto failed = drel_->GetClusterAddonWithClient(*client_, "metrics", "c1", "ns1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "unable to get the list of ClusterAddons: failed to list ClusterAddonList: boom");
}

TEST_F(LookupsTest, ActiveAddonInstallOfAClusterAddon) {
  Put<api::AddonInstall>(
      {{"metadata", Meta("metrics-c1", "ns1")}, {"spec", {{"addonRef", {{"name", "metrics"}}}}}});
  // This ClusterAddon is built locally and never stored; the lookup works from the reference in
  // the object it is given.
  auto ca = api::ClusterAddon::FromJSON(
      {{"metadata", Meta("ca-1", "ns1")},
       {"spec", {{"clusterName", "c1"}, {"addonRef", {{"name", "metrics"}}}}},
       {"status", {{"activeAddonInstall", {{"name", "metrics-c1"}, {"namespace", "ns1"}}}}}});
  ASSERT_TRUE(ca.has_value());

  auto install = drel_->GetAddonInstallByClusterAddon(*client_, *ca);
  ASSERT_TRUE(install.has_value()) << install.error().Text();
  EXPECT_EQ(install->metadata.name, "metrics-c1");
  EXPECT_EQ(install->spec.addonRef.name, "metrics");

  // Only the local copy changes, so the reference now points to an install that does not exist.
  // The error gains context but is still recognised as not found.
  ca->status.activeAddonInstall->name = "gone";
  auto missing = drel_->GetAddonInstallByClusterAddon(*client_, *ca);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(util::IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Text(),
            "unable to get AddonInstall with name gone: addoninstalls.addons.drel.dev \"gone\" "
            "not found");

  ca->status.activeAddonInstall.reset();
  // The log already holds the two earlier reads, so the check compares with this count: without a
  // reference the call must fail before sending a request.
  int before = static_cast<int>(cluster_->requests.size());
  auto none = drel_->GetAddonInstallByClusterAddon(*client_, *ca);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(),
            "No Status.ActiveAddonInstall in the ClusterAddon ca-1 under namespace ns1");
  EXPECT_EQ(static_cast<int>(cluster_->requests.size()), before);
}

}  // namespace
}  // namespace drel::addons
