/*
 * Checks how an installed add-on is removed from a cluster: the AddonInstall is deleted first,
 * then the run waits for it and the ClusterAddon to go, and only then deletes the AddonConfig.
 * SetUp stores a complete installation and a hook that plays the controllers after each request;
 * controllers_ and keep_ decide what that hook does. Tests damage the stored objects or the hook,
 * call Delete, and compare the error, the terminal lines and the writes. Waiting is measured on
 * the test cluster's own clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "installed_addon_fixture.h"
#include "util/error.h"

namespace drel::addons {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds one installation of metrics on c1 and lets a test choose which deletions take effect.
class DeleteTest : public InstalledAddonTest {
 protected:
  // Tests also call this directly to start each case from the same objects. It doesn't reset
  // controllers_ or keep_, so a test that changes them between cases has to do that itself.
  void SetUp() override {
    InstalledAddonTest::SetUp();
    AddCluster("c1");
    Put<api::ClusterAddon>(ClusterAddonJSON("metrics", "c1", "metrics-c1", "c1-metrics"));
    Put<api::AddonInstall>(AddonInstallJSON("metrics-c1", "metrics", "c1"));
    AddAddonConfig("c1-metrics", {{"replicas", 1}});
    // The controllers remove the ClusterAddon once its AddonInstall is gone.
    cluster_->after = [this](const testing::Request& r) {
      if (controllers_ && r.verb == "delete" && r.resource == "addoninstalls") {
        cluster_->Remove(api::ClusterAddon::kType, kNs, "c1-metrics");
      }
      // Puts a kept object back right after its deletion, so the delete request succeeds but the
      // next read still finds the object.
      if (r.verb == "delete" && keep_.contains(r.resource)) {
        cluster_->Put(keep_.at(r.resource).first, keep_.at(r.resource).second);
      }
    };
  }
  // Makes deletions of this kind leave the object in place (a finalizer
  // nobody removes).
  void Keep(const api::TypeInfo& type, const std::string& name) {
    // Copies the object as it is now, so it must exist in kNs when this is called. There is one
    // entry per kind: a second call for the same kind replaces the first.
    keep_[std::string(type.resource)] = {type, *cluster_->Find(type, kNs, name)};
  }
  // Gives a reference into the cluster's own store, so a test can edit an object in place without
  // sending a request that would be recorded. The object must exist.
  Json& Stored(const api::TypeInfo& type, const std::string& name) {
    return cluster_->objects.at({std::string(type.resource), kNs, name});
  }
  // Uses the client the fixture already has, which leaves out the step that obtains one;
  // EntryPoint covers that.
  util::Status Delete() {
    return drel_->DeleteInstalledAddonWithClusterClient(*client_, "metrics", "c1", kNs);
  }

  // The hook reads this at each request, so a test can clear it after SetUp. The ClusterAddon then
  // stays although its AddonInstall is gone.
  bool controllers_ = true;
  std::map<std::string, std::pair<api::TypeInfo, Json>> keep_;
};

// Pins the whole request sequence, since the order carries the meaning: all lookups come before
// the first delete, and the AddonConfig is left alone until the ClusterAddon has been seen to be
// gone.
TEST_F(DeleteTest, DeletesInstallThenWaitsForClusterAddonThenDeletesConfig) {
  logging::CaptureTerminal term;
  ASSERT_TRUE(Delete().has_value());
  std::vector<std::string> requests;
  for (const auto& r : cluster_->requests) requests.push_back(r.verb + " " + r.resource);
  EXPECT_THAT(requests,
              ElementsAre("list clusters", "list clusteraddons", "get addoninstalls",
                          "delete addoninstalls", "get addoninstalls", "get clusteraddons",
                          // The configuration is read before it goes, and the AddonInstall
                          // looked for after: a create that ran meanwhile gets it back.
                          "get addonconfigs", "delete addonconfigs", "get addonconfigs",
                          "get addoninstalls"));
  EXPECT_EQ(term.Stderr(),
            "Waiting for deleting AddonInstall metrics-c1 under namespace ns1\n"
            "Waiting for deleting ClusterAddon c1-metrics under namespace ns1\n"
            "Checking and deleting AddonConfig\n"
            "Waiting for deleting AddonConfig c1-metrics under namespace ns1\n");
  EXPECT_EQ(cluster_->Count("get", "clusters") + cluster_->Count("list", "clusters"), 1);
  EXPECT_EQ(Find<api::AddonInstall>(kNs, "metrics-c1"), nullptr);
  EXPECT_EQ(Find<api::ClusterAddon>(kNs, "c1-metrics"), nullptr);
  EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
  // Each wait reads before it sleeps. Here everything is gone at the first read, so no time
  // passes.
  EXPECT_EQ(cluster_->clock.Slept(), std::chrono::seconds(0));
}

// With no name in the status, the AddonInstall's template decides. The c1-metrics object must
// survive: once a name is known, the usual one is not tried as well.
TEST_F(DeleteTest, ConfigurationNamedByTheInstallIsDeleted) {
  Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("addonConfigName");
  Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["addonConfigNameTemplate"] = "tmpl";
  AddAddonConfig("tmpl", Json::object());
  ASSERT_TRUE(Delete().has_value());
  EXPECT_EQ(Find<api::AddonConfig>(kNs, "tmpl"), nullptr);
  EXPECT_NE(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
}

// Neither the status nor the AddonInstall names a configuration. The c1-metrics object is still
// stored, but the run doesn't guess that it belongs to this add-on, and no request for
// AddonConfigs is sent.
TEST_F(DeleteTest, WithoutConfigurationNoneIsTouched) {
  Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("addonConfigName");
  logging::CaptureTerminal term;
  ASSERT_TRUE(Delete().has_value());
  EXPECT_EQ(cluster_->Count("delete", "addonconfigs") + cluster_->Count("get", "addonconfigs"), 0);
  EXPECT_THAT(term.Stderr(), HasSubstr("Checking and deleting AddonConfig\n"));
  EXPECT_THAT(term.Stderr(), Not(HasSubstr("AddonConfig c1-metrics")));
  EXPECT_TRUE(term.Stderr().ends_with("Checking and deleting AddonConfig\n"));
}

// A missing AddonConfig counts as success. The line says it has been deleted, with no line about
// waiting before it.
TEST_F(DeleteTest, ConfigurationAlreadyGoneIsFine) {
  cluster_->Remove(api::AddonConfig::kType, kNs, "c1-metrics");
  logging::CaptureTerminal term;
  ASSERT_TRUE(Delete().has_value());
  EXPECT_TRUE(term.Stderr().ends_with(
      "Checking and deleting AddonConfig\nAddonConfig c1-metrics under namespace ns1 has been "
      "deleted\n"));
}

// Each setup breaks one precondition of the intact installation. The empty list of writes matters
// as much as the text: these checks have to come before the first delete, or a refused run would
// leave the add-on half removed.
TEST_F(DeleteTest, RefusedBeforeAnythingIsDeleted) {
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string want;
  };
  std::vector<Case> cases = {
      {"cluster gone", [this] { cluster_->Remove(api::Cluster::kType, kNs, "c1"); },
       "failed to get cluster c1 under namespace ns1: cluster c1 not found"},
      {"ClusterAddon gone",
       [this] { cluster_->Remove(api::ClusterAddon::kType, kNs, "c1-metrics"); },
       "clusterAddon for addon metrics installed in the cluster c1 not found: 0 ClusterAddons "
       "found with addon name metrics for cluster c1"},
      {"two ClusterAddons",
       [this] {
         // The twin has the same add-on and cluster but a name of its own, so it is stored beside
         // the first. With two candidates the run refuses to pick one.
         Json twin = ClusterAddonJSON("metrics", "c1", "metrics-c1");
         twin["metadata"]["name"] = "twin";
         Put<api::ClusterAddon>(twin);
       },
       "clusterAddon for addon metrics installed in the cluster c1 not found: 2 ClusterAddons "
       "found with addon name metrics for cluster c1"},
      {"no active install",
       [this] {
         Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("activeAddonInstall");
       },
       "No Status.ActiveAddonInstall in the ClusterAddon c1-metrics under namespace ns1"},
      {"install gone, ClusterAddon without an active install name",
       [this] {
         // The missing name is reported before the missing AddonInstall is noticed. With the name
         // still in the status, a missing AddonInstall would instead be taken as an interrupted
         // run and finished.
         cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
         Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("activeAddonInstall");
       },
       "No Status.ActiveAddonInstall in the ClusterAddon c1-metrics under namespace ns1"},
      {"install for two clusters",
       [this] {
         // Deleting this AddonInstall would take the add-on off c2 as well, so one that selects
         // more than one cluster is refused.
         Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["clusters"].push_back(
             ClusterSelectorFor("c2"));
       },
       "failed to delete the installed addon metrics for AddonInstall metrics-c1: 2 cluster "
       "selectors in the AddonInstall"},
      {"install for another cluster",
       [this] {
         Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["clusters"] =
             Json::array({ClusterSelectorFor("c2")});
       },
       "failed to delete the installed addon metrics for AddonInstall metrics-c1: the cluster "
       "selector cannot identify the unique cluster c1"},
      {"install selecting by expression only",
       [this] {
         // The expression matches c1 and nothing else, yet it is refused: the selector has to name
         // the cluster by label, and expressions are not evaluated to find out.
         Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["clusters"] = Json::array(
             {{{"selector",
                {{"matchExpressions", Json::array({{{"key", "cluster.x-k8s.io/cluster-name"},
                                                    {"operator", "In"},
                                                    {"values", {"c1"}}}})}}}}});
       },
       "failed to delete the installed addon metrics for AddonInstall metrics-c1: the cluster "
       "selector cannot identify the unique cluster c1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    tc.setup();
    auto st = Delete();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), tc.want);
    EXPECT_THAT(Writes(), ElementsAre());
  }
}

// A run cut short (Ctrl-C, or a controller slower than the wait) after the
// AddonInstall was deleted leaves the AddonConfig; running it again finishes.
TEST_F(DeleteTest, RepeatedRunFinishesAnInterruptedOne) {
  // The ClusterAddon is gone too: only the AddonConfig is left.
  cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
  cluster_->Remove(api::ClusterAddon::kType, kNs, "c1-metrics");
  {
    logging::CaptureTerminal term;
    // Both objects that could name the AddonConfig are gone, so the add-on and cluster names given
    // to the call have to be enough to find c1-metrics.
    ASSERT_TRUE(Delete().has_value());
    EXPECT_THAT(Writes(), ElementsAre("delete addonconfigs ns1/c1-metrics"));
    EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
    EXPECT_EQ(term.Stderr(),
              "Checking and deleting AddonConfig\n"
              "Waiting for deleting AddonConfig c1-metrics under namespace ns1\n");
  }

  // The ClusterAddon is still there (the controllers are slow): waited for
  // first, then the AddonConfig goes.
  SetUp();
  cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
  int reads = 0;
  // Replaces the hook from SetUp. It runs after a request has been answered, so the first get
  // still sees the ClusterAddon and the second no longer does.
  cluster_->after = [&](const testing::Request& r) {
    if (r.verb == "get" && r.resource == "clusteraddons" && ++reads == 1) {
      cluster_->Remove(api::ClusterAddon::kType, kNs, "c1-metrics");
    }
  };
  logging::CaptureTerminal term;
  ASSERT_TRUE(Delete().has_value());
  EXPECT_THAT(Writes(), ElementsAre("delete addonconfigs ns1/c1-metrics"));
  // One interval of ten seconds: present at the first read, gone at the second.
  EXPECT_EQ(cluster_->clock.Slept(), std::chrono::seconds(10));
  EXPECT_THAT(term.Stderr(),
              ::testing::StartsWith("Waiting for deleting ClusterAddon c1-metrics under namespace "
                                    "ns1\nChecking and deleting AddonConfig\n"));

  // A ClusterAddon that never goes: the usual ten minutes, nothing deleted.
  SetUp();
  cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
  controllers_ = false;
  auto st = Delete();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "resource is still present");
  EXPECT_THAT(Writes(), ElementsAre());
  // The AddonConfig stays while the ClusterAddon is there, which also leaves the next run
  // something to finish.
  EXPECT_NE(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
}

// An interrupted run is finished only when the AddonConfig still exists, no other AddonInstall
// names it, and the add-on's own AddonInstall is gone. Otherwise the ordinary error for a missing
// ClusterAddon comes back and nothing is written.
TEST_F(DeleteTest, RepeatedRunLeavesWhatIsNotItsOwn) {
  struct Case {
    std::string what;
    std::function<void()> setup;
  };
  std::vector<Case> cases = {
      {"nothing left", [this] { cluster_->Remove(api::AddonConfig::kType, kNs, "c1-metrics"); }},
      {"another install uses the configuration",
       [this] {
         // An AddonInstall for another add-on and cluster whose template names the same
         // AddonConfig. Deleting it would take the values away from that installation.
         Json other = AddonInstallJSON("shared", "other", "c2");
         other["spec"]["addonConfigNameTemplate"] = "c1-metrics";
         Put<api::AddonInstall>(other);
       }},
      // No delete got past its first step: the add-on's own install is still there.
      {"own install still there",
       [this] { Put<api::AddonInstall>(AddonInstallJSON("metrics-c1", "metrics", "c1")); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    cluster_->Remove(api::AddonInstall::kType, kNs, "metrics-c1");
    cluster_->Remove(api::ClusterAddon::kType, kNs, "c1-metrics");
    // Runs after the two removals, since the last case puts the AddonInstall back.
    tc.setup();
    auto st = Delete();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(),
              "clusterAddon for addon metrics installed in the cluster c1 not found: 0 "
              "ClusterAddons found with addon name metrics for cluster c1");
    EXPECT_THAT(Writes(), ElementsAre());
  }
}

// In each case one wait never succeeds while those before it end at their first read, so the time
// slept belongs to that wait alone. The writes show that no later step was started.
TEST_F(DeleteTest, EachWaitGivesUpAfterTenMinutes) {
  struct Case {
    std::string what;
    std::function<void()> setup;
    // The error text is the same for all three waits; only this last terminal line tells which
    // object stayed.
    std::string failedLine;
    std::vector<std::string> writes;
    bool configStays;
  };
  std::vector<Case> cases = {
      {"AddonInstall stays",
       [this] { Keep(api::AddonInstall::kType, "metrics-c1"); },
       "Failed to delete AddonInstall metrics-c1 under namespace ns1\n",
       {"delete addoninstalls ns1/metrics-c1"},
       true},
      {"controllers never remove the ClusterAddon",
       [this] { controllers_ = false; },
       "Failed to delete ClusterAddon c1-metrics under namespace ns1\n",
       {"delete addoninstalls ns1/metrics-c1"},
       true},
      {"AddonConfig stays",
       [this] { Keep(api::AddonConfig::kType, "c1-metrics"); },
       "Failed to delete AddonConfig c1-metrics under namespace ns1\n",
       {"delete addoninstalls ns1/metrics-c1", "delete addonconfigs ns1/c1-metrics"},
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    // SetUp leaves these two as the previous case set them. If the first case's AddonInstall were
    // still kept, the second would stop there and never reach the ClusterAddon.
    controllers_ = true;
    keep_.clear();
    tc.setup();
    logging::CaptureTerminal term;
    auto st = Delete();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "resource is still present");
    EXPECT_TRUE(term.Stderr().ends_with(tc.failedLine)) << term.Stderr();
    // The range accepts 59 or 60 intervals of ten seconds, so it doesn't matter whether the wait
    // sleeps once more before giving up.
    EXPECT_GE(cluster_->clock.Slept(), std::chrono::seconds(590));
    EXPECT_LE(cluster_->clock.Slept(), std::chrono::seconds(600));
    EXPECT_EQ(Writes(), tc.writes);
    EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics") != nullptr, tc.configStays);
  }
}

TEST_F(DeleteTest, DeletionFailures) {
  // Fails only deletes of one kind and lets the other requests through. The inner function holds
  // its own copy of resource, because it is called after deny has returned.
  auto deny = [this](std::string resource) {
    cluster_->fail = [resource](const testing::Request& r) -> std::optional<util::Error> {
      if (r.verb == "delete" && r.resource == resource) {
        return util::Error("forbidden").WithAPIStatus(403, "Forbidden");
      }
      return std::nullopt;
    };
  };
  // This fails at the last step, so the error names the AddonConfig and its namespace, with the
  // cause at the end.
  deny("addonconfigs");
  auto st = Delete();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "unable to delete AddonConfig Resource c1-metrics:ns1: failed to delete AddonConfig: "
            "forbidden");

  // Starts again from a full installation, as the first run already removed the AddonInstall. A
  // failure at this first delete ends the run, so the ClusterAddon and the AddonConfig must both
  // remain.
  SetUp();
  deny("addoninstalls");
  st = Delete();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "failed to delete AddonInstall: forbidden");
  EXPECT_NE(Find<api::ClusterAddon>(kNs, "c1-metrics"), nullptr);
  EXPECT_NE(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);
}

// An empty name means there is no configuration. The call prints its line and succeeds without a
// request, which is the outcome WithoutConfigurationNoneIsTouched expects of the whole run.
TEST_F(DeleteTest, EmptyConfigurationNameReadsNothing) {
  logging::CaptureTerminal term;
  ASSERT_TRUE(drel_->DeleteAddonConfigWithClusterClient(*client_, "", kNs).has_value());
  EXPECT_TRUE(cluster_->requests.empty());
  EXPECT_EQ(term.Stderr(), "Checking and deleting AddonConfig\n");
}

// An empty namespace is filled in before the objects are looked up: the AddonConfig in kNs is gone
// afterwards. One client serves the whole run.
TEST_F(DeleteTest, EntryPoint) {
  ASSERT_TRUE(
      drel_->DeleteInstalledAddon({.AddonName = "metrics", .ClusterName = "c1", .Namespace = ""})
          .has_value());
  EXPECT_EQ(factory_->clientsMade, 1);
  EXPECT_EQ(Find<api::AddonConfig>(kNs, "c1-metrics"), nullptr);

  // Without a client nothing can be looked up, so the error can only repeat what the caller gave:
  // the add-on and namespace x.
  factory_->fail = util::Error("server unreachable");
  auto st =
      drel_->DeleteInstalledAddon({.AddonName = "metrics", .ClusterName = "c1", .Namespace = "x"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "unable to get cluster client while deleting addon metrics under namespace x: unable "
            "to get cluster client: server unreachable");
}

}  // namespace
}  // namespace drel::addons
