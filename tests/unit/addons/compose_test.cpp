/*
 * Checks the pieces an installation is put together from: object names, the AddonInstall object,
 * the configuration values read from a YAML file, and the cluster it targets. The names and the
 * AddonInstall are computed from their arguments alone, so those tests need no cluster. The values
 * tests write temporary files, and findCluster runs against the fixture's cluster, whose recorded
 * requests show what was asked.
 */
#include "addons/compose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installed_addon_fixture.h"

namespace drel::addons {
namespace {

// The two orders are easy to swap by mistake: for metrics on c1 the AddonInstall is metrics-c1 and
// the AddonConfig c1-metrics.
TEST(ComposeNames, InstallAndConfigNamesRunInOppositeOrder) {
  EXPECT_EQ(getAddonInstallName("metrics", "c1"), "metrics-c1");
  EXPECT_EQ(getAddonConfigObjectName("c1", "metrics"), "c1-metrics");
  // Kept exactly: no case change, no truncation.
  std::string longName(70, 'x');
  EXPECT_EQ(getAddonInstallName("Cert-Manager", longName), "Cert-Manager-" + longName);
}

// An empty name leaves its part out of the spec instead of writing an empty string. The release
// namespace alone, set here from the start, is not enough to produce a releaseFilter.
TEST(ComposeAddonInstallObject, OptionalPartsOnlyWhenKnown) {
  CreateAddonInstallOptions o{.AddonName = "a",
                              .Version = "1.0.0",
                              .AddonReleaseName = "",
                              .AddonReleaseNamespace = "rel-ns",
                              .AddonConfigName = "",
                              .ClusterName = "c",
                              .Namespace = "ns",
                              .ConfigFile = "values.yaml"};
  Json bare = composeAddonInstallObject(o).ToJSON();
  EXPECT_FALSE(bare["spec"].contains("releaseFilter"));
  EXPECT_FALSE(bare["spec"].contains("addonConfigNameTemplate"));

  // The same options with both names filled in: the filter now joins the release name with the
  // namespace that was ignored before.
  o.AddonReleaseName = "a.1.0.0";
  o.AddonConfigName = "c-a";
  Json full = composeAddonInstallObject(o).ToJSON();
  EXPECT_EQ(full["spec"]["releaseFilter"],
            (Json{{"ref", {{"name", "a.1.0.0"}, {"namespace", "rel-ns"}}}}));
  EXPECT_EQ(full["spec"]["addonConfigNameTemplate"], "c-a");
}

class ComposeTest : public InstalledAddonTest {};

// The status wins as soon as it is present, even when empty: the third case gives an empty name
// and not the template. Only an absent status falls back to the template, and with both absent the
// name is empty.
TEST_F(ComposeTest, ConfigNameFromStatusThenTemplateThenNone) {
  struct Case {
    std::optional<std::string> status, templ;
    std::string want;
  };
  for (const auto& tc : std::vector<Case>{{"from-status", "from-template", "from-status"},
                                          {std::nullopt, "from-template", "from-template"},
                                          {"", "from-template", ""},
                                          {std::nullopt, std::nullopt, ""}}) {
    api::ClusterAddon ca;
    ca.status.addonConfigName = tc.status;
    api::AddonInstall ai;
    ai.spec.addonConfigNameTemplate = tc.templ;
    EXPECT_EQ(GetAddonConfigName(ai, ca), tc.want)
        << tc.status.value_or("<absent>") << " / " << tc.templ.value_or("<absent>");
  }
}

// Plain scalars get their types on the way: yes becomes true and ~ becomes null, while the quoted
// text stays a string with its < unchanged.
TEST_F(ComposeTest, ValuesFileBecomesJSONText) {
  std::string path = WriteTemp("values.yaml", R"(# comment
replicas: 3
enabled: yes
name: "x<y"
ports: [80, 443]
nested: {ratio: 0.5, empty: ~}
)");
  auto v = composeAddonConfigJSON(path);
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  auto j = v->Parse();
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, (Json{{"replicas", 3},
                      {"enabled", true},
                      {"name", "x<y"},
                      {"ports", {80, 443}},
                      {"nested", {{"ratio", 0.5}, {"empty", nullptr}}}}));
}

// A key given twice is refused at the top level and in a nested map alike, just as broken syntax
// is. A file that can't be read has a different prefix from one that can't be converted.
TEST_F(ComposeTest, ValuesFileErrorsNameThePath) {
  struct Case {
    std::string name, content, wantPrefix;
  };
  std::vector<Case> cases = {
      {"dup.yaml", "a: 1\nb: 2\na: 3\n", "could not convert to json from yaml from file "},
      {"nested-dup.yaml", "top:\n  x: 1\n  x: 2\n",
       "could not convert to json from yaml from file "},
      {"bad.yaml", "a: [1, 2\n", "could not convert to json from yaml from file "},
  };
  for (const auto& tc : cases) {
    std::string path = WriteTemp(tc.name, tc.content);
    auto v = composeAddonConfigJSON(path);
    ASSERT_FALSE(v.has_value()) << tc.name;
    EXPECT_THAT(v.error().Text(), ::testing::StartsWith(tc.wantPrefix + path + ": "));
  }
  auto missing = composeAddonConfigJSON(Missing());
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(),
              ::testing::StartsWith("could not read addon config from file " + Missing() + ": "));
}

// The name must match exactly, so c10 is no match for c1 and C1 is none either. An empty namespace
// searches all of them: c1 is then ambiguous, being in kNs and ns2, while c10 exists once and is
// found.
TEST_F(ComposeTest, FindClusterByExactName) {
  AddCluster("c1");
  AddCluster("c1", "ns2");
  AddCluster("c10");
  auto found = findCluster(*client_, "c1", kNs);
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(found->metadata.name, "c1");
  EXPECT_EQ(found->metadata.namespace_, kNs);
  // No selector is sent: the clusters of the namespace are listed and the name is compared
  // afterwards.
  EXPECT_EQ(cluster_->requests.back().labelSelector, "");
  EXPECT_EQ(cluster_->requests.back().ns, kNs);

  struct Case {
    std::string name, ns, want;
  };
  for (const auto& tc : std::vector<Case>{
           {"C1", kNs, "cluster C1 not found"},
           {"c2", kNs, "cluster c2 not found"},
           {"c10", "ns2", "cluster c10 not found"},
           {"c1", "", "found multiple clusters with name c1, please specify a namespace"}}) {
    auto r = findCluster(*client_, tc.name, tc.ns);
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_EQ(r.error().Text(), tc.want);
  }
  EXPECT_TRUE(findCluster(*client_, "c10", "").has_value());
}

// A failed listing must not turn into "cluster not found"; its text is passed on with nothing
// added by findCluster.
TEST_F(ComposeTest, FindClusterPassesTheListingErrorOn) {
  cluster_->fail = [](const testing::Request&) {
    return std::optional<util::Error>(util::Error("connection refused"));
  };
  auto r = findCluster(*client_, "c1", kNs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "failed to list ClusterList: connection refused");
}

}  // namespace
}  // namespace drel::addons
