/*
 * Checks the update of an installed add-on, which takes one of two paths. With a values file it
 * rewrites the values of the AddonConfig through an update request; with a version or a release
 * name it moves the AddonInstall to another release through a merge patch. Both first look up the
 * cluster and the ClusterAddon, whose status names the AddonInstall and the AddonConfig to write.
 * A release move also requires the add-on to be ready unless it is forced. Tests edit the stored
 * objects to set up a state and then compare the writes, since a failure must leave the cluster as
 * it was.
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
using ::testing::StartsWith;

constexpr const char* kVersionLabel = "drel.dev/addon-release-version";

class UpdateTest : public InstalledAddonTest {
 protected:
  // Several tests call this again in their body to get a fresh cluster and an empty request log
  // for the next case. It must therefore rebuild all of the state and not rely on running once.
  void SetUp() override {
    InstalledAddonTest::SetUp();
    AddCluster("c1");
    AddAddon("metrics");
    AddRelease("metrics.1.0.0", "metrics", "1.0.0");
    AddRelease("metrics.2.0.0", "metrics", "2.0.0");
    // This release has the same version as metrics.2.0.0 but belongs to another add-on. A lookup
    // by version has to match the add-on name as well, and a move to it by name has to be refused.
    AddRelease("other.2.0.0", "other", "2.0.0");
    Put<api::ClusterAddon>(ClusterAddonJSON("metrics", "c1", "metrics-c1", "c1-metrics"));
    Json install = AddonInstallJSON("metrics-c1", "metrics", "c1");
    // The name template and the paused flag have nothing to do with a release move. They are here
    // to show that the patch sends them on unchanged.
    install["spec"]["addonConfigNameTemplate"] = "c1-metrics";
    install["spec"]["paused"] = true;
    install["spec"]["releaseFilter"] = {
        {"ref", {{"name", "metrics.1.0.0"}, {"namespace", kPublic}}}};
    Put<api::AddonInstall>(install);
    // The values file has no "old" key, so it must be gone after a values update: the file
    // replaces the values and is not merged into them.
    AddAddonConfig("c1-metrics", {{"replicas", 1}, {"old", true}});
    values_ = WriteTemp("values.yaml", "replicas: 3\n");
  }
  // An empty values file name selects the release path. The target is given by version or by
  // release name, and the other one stays empty.
  UpdateAddonInstallOptions Move(const std::string& version, const std::string& release = "") {
    return UpdateAddonInstallOptions{.AddonName = "metrics",
                                     .ClusterName = "c1",
                                     .Namespace = kNs,
                                     .UpdateConfigFile = "",
                                     .UpdateVersion = version,
                                     .UpdateAddonReleaseName = release,
                                     .Force = false};
  }
  // Starts from a move without version or release, so the values file is the only change asked
  // for.
  UpdateAddonInstallOptions Values(const std::string& file) {
    auto o = Move("");
    o.UpdateConfigFile = file;
    return o;
  }
  // Returns a reference into the store, so an edit takes effect at once, without a request in the
  // log or a new resource version. The object must exist, since at() throws otherwise, and the
  // reference must not be used after another SetUp.
  Json& Stored(const api::TypeInfo& type, const std::string& name) {
    return cluster_->objects.at({std::string(type.resource), kNs, name});
  }
  // An empty status removes the conditions altogether, which the update reports as Ready:NotReady.
  // Any other text becomes the status of the single Ready condition.
  void SetReady(const std::string& status) {
    Json& ca = Stored(api::ClusterAddon::kType, "c1-metrics");
    if (status.empty()) {
      ca["status"].erase("conditions");
    } else {
      ca["status"]["conditions"] = Json::array({{{"type", "Ready"}, {"status", status}}});
    }
  }

  std::string values_;
};

TEST_F(UpdateTest, ReleaseMoveRewritesOnlyTheReleaseFilter) {
  struct Case {
    std::string what;
    Json filterBefore;  // null: none
    UpdateAddonInstallOptions options;
    Json patchedFilter;  // the release filter in the patch
    Json filterAfter;    // the release filter on the server afterwards
  };
  const Json ref2 = {{"name", "metrics.2.0.0"}, {"namespace", kPublic}};
  const Json keptRef = {{"name", "pinned"}, {"namespace", kPublic}};
  // A filter with a selector keeps its reference, and the patch carries just the version label.
  // The merge leaves absent keys alone: of the labels 1.0.0 and gold, the first becomes 2.0.0 and
  // "tier" stays, as do the match expressions.
  const Json selector1 = {
      {"matchLabels", {{kVersionLabel, "1.0.0"}, {"tier", "gold"}}},
      {"matchExpressions",
       Json::array({{{"key", "arch"}, {"operator", "In"}, {"values", {"amd64"}}}})}};
  std::vector<Case> cases = {
      {"no filter gets a reference", nullptr, Move("2.0.0"), {{"ref", ref2}}, {{"ref", ref2}}},
      {"reference is replaced",
       {{"ref", {{"name", "metrics.1.0.0"}, {"namespace", kPublic}}}},
       Move("", "metrics.2.0.0"),
       {{"ref", ref2}},
       {{"ref", ref2}}},
      {"selector gets the version label",
       {{"ref", keptRef}, {"selector", selector1}},
       Move("2.0.0"),
       {{"ref", keptRef}, {"selector", {{"matchLabels", {{kVersionLabel, "2.0.0"}}}}}},
       {{"ref", keptRef},
        {"selector",
         {{"matchLabels", {{kVersionLabel, "2.0.0"}, {"tier", "gold"}}},
          {"matchExpressions", selector1["matchExpressions"]}}}}},
      // By release name the selector still gets that release's version.
      {"selector moved by release name",
       {{"selector", {{"matchLabels", {{kVersionLabel, "1.0.0"}}}}}},
       Move("", "metrics.2.0.0"),
       {{"selector", {{"matchLabels", {{kVersionLabel, "2.0.0"}}}}}},
       {{"selector", {{"matchLabels", {{kVersionLabel, "2.0.0"}}}}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Each case needs its own cluster, because the move before it has changed the install. The
    // reference below has to be taken afterwards, from the new store.
    SetUp();
    Json& install = Stored(api::AddonInstall::kType, "metrics-c1");
    if (tc.filterBefore.is_null()) {
      install["spec"].erase("releaseFilter");
    } else {
      install["spec"]["releaseFilter"] = tc.filterBefore;
    }
    // The spec and the version are copied because "install" refers to the live object, which the
    // patch is about to change.
    Json specBefore = install["spec"];
    Json rvBefore = install["metadata"]["resourceVersion"];

    ASSERT_TRUE(drel_->UpdateAddonInstall(tc.options).has_value());
    EXPECT_THAT(Writes(), ElementsAre("patch addoninstalls ns1/metrics-c1"));
    const auto& req = cluster_->requests.back();
    // The patch type decides how the server reads the body: keys that are left out stay as they
    // are. The short selector patches rely on this.
    EXPECT_EQ(req.patchType, "application/merge-patch+json");
    Json patch = Body("patch", "addoninstalls");
    // Keys are sorted on both sides, so the comparison is about content and not about the order in
    // which fields were written.
    EXPECT_EQ(util::SortKeys(patch["spec"]["releaseFilter"]), util::SortKeys(tc.patchedFilter));
    // The rest of "spec" is sent as it was.
    Json rest = patch["spec"];
    rest.erase("releaseFilter");
    Json restBefore = specBefore;
    restBefore.erase("releaseFilter");
    EXPECT_EQ(util::SortKeys(rest), util::SortKeys(restBefore));
    // The metadata carries the resource version read, so that a change made
    // since is a conflict; nothing else of metadata or status has a value.
    EXPECT_EQ(patch["metadata"]["resourceVersion"], rvBefore);
    EXPECT_TRUE(rvBefore.is_string());
    for (const char* part : {"metadata", "status"}) {
      for (const auto& [k, v] : patch[part].items()) {
        if (k != "resourceVersion") {
          EXPECT_TRUE(v.is_null()) << part << "." << k;
        }
      }
    }

    // The stored object is checked as well as the patch, because the patch holds part of the
    // selector and the full filter exists only after the merge.
    Json after = Stored(api::AddonInstall::kType, "metrics-c1")["spec"];
    EXPECT_EQ(util::SortKeys(after["releaseFilter"]), util::SortKeys(tc.filterAfter));
    after.erase("releaseFilter");
    EXPECT_EQ(util::SortKeys(after), util::SortKeys(restBefore));
  }
}

TEST_F(UpdateTest, ReadinessGatesAReleaseMoveOnly) {
  // With the conditions removed, readiness is unknown, and that blocks a move just as a False
  // would.
  SetReady("");
  auto st = drel_->UpdateAddonInstall(Move("2.0.0"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "pre-check for update addon metrics installed in the cluster c1:ns1 failed: cannot "
            "upgrade installed addon ns1/c1-metrics for its status is Ready:NotReady");
  EXPECT_THAT(Writes(), ElementsAre());

  SetReady("False");
  {
    logging::CaptureTerminal term;
    auto forced = Move("2.0.0");
    // Force turns the refusal into a message on the terminal; the move then goes ahead with the
    // status still False.
    forced.Force = true;
    ASSERT_TRUE(drel_->UpdateAddonInstall(forced).has_value());
    EXPECT_THAT(term.Stderr(),
                HasSubstr("Force an installed addon ns1/c1-metrics to upgrade even though its "
                          "status is Ready:False\n"));
  }
  // The log covers both calls since SetUp, so the single entry also shows that the refused move
  // wrote nothing.
  EXPECT_THAT(Writes(), ElementsAre("patch addoninstalls ns1/metrics-c1"));

  SetUp();
  SetReady("");
  logging::CaptureTerminal term;
  ASSERT_TRUE(drel_->UpdateAddonInstall(Values(values_)).has_value());
  // The whole output is compared. A values update on an add-on that is not ready neither fails nor
  // mentions the readiness.
  EXPECT_EQ(term.Stderr(), "Getting AddonConfig with name c1-metrics under namespace ns1\n");
  EXPECT_THAT(Writes(), ElementsAre("update addonconfigs ns1/c1-metrics"));
}

TEST_F(UpdateTest, ValuesUpdateChangesOnlyTheValues) {
  // A copy is needed, because the update replaces the stored object that Find points to.
  Json before = *Find<api::AddonConfig>(kNs, "c1-metrics");
  ASSERT_TRUE(drel_->UpdateAddonInstall(Values(values_)).has_value());
  EXPECT_THAT(Writes(), ElementsAre("update addonconfigs ns1/c1-metrics"));

  Json sent = Body("update", "addonconfigs");
  EXPECT_EQ(sent["spec"]["values"], (Json{{"replicas", 3}}));
  // Everything else is the object as read, resource version included.
  auto read = api::AddonConfig::FromJSON(before);
  ASSERT_TRUE(read.has_value());
  // The object read is passed through the type and back, as the sent one was, so that both have
  // the same fields filled in.
  Json expected = read->ToJSON();
  expected["spec"].erase("values");
  sent["spec"].erase("values");
  // The kind and the API version are removed from both sides, so the comparison does not depend on
  // whether the encoder writes them.
  sent.erase("kind");
  sent.erase("apiVersion");
  expected.erase("kind");
  expected.erase("apiVersion");
  EXPECT_EQ(util::SortKeys(sent), util::SortKeys(expected));
  EXPECT_EQ(sent["metadata"]["resourceVersion"], before["metadata"]["resourceVersion"]);
  EXPECT_EQ(sent["metadata"]["labels"], before["metadata"]["labels"]);

  const Json& stored = *Find<api::AddonConfig>(kNs, "c1-metrics");
  EXPECT_EQ(stored["spec"]["values"], (Json{{"replicas", 3}}));
  EXPECT_EQ(stored["spec"]["clusterName"], "c1");
}

TEST_F(UpdateTest, ValuesChangedMeanwhileGiveAConflict) {
  bool changed = false;
  cluster_->after = [&](const testing::Request& r) {
    // The flag makes the change happen once, after the first read of the configuration. The update
    // then still holds the version from before the change.
    if (r.verb != "get" || r.resource != "addonconfigs" || changed) return;
    changed = true;
    Json other = *Find<api::AddonConfig>(kNs, "c1-metrics");
    other["spec"]["values"] = {{"someone", "else"}};
    Put<api::AddonConfig>(other);
  };
  auto st = drel_->UpdateAddonInstall(Values(values_));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(util::IsConflict(st.error()));
  // The text says "creating" although the request is an update, and it is compared in full, so a
  // change of the wording breaks this test.
  EXPECT_EQ(st.error().Text(),
            "error while creating object for \"addons.drel.dev/v1alpha1, Kind=AddonConfig\" "
            "ns1/c1-metrics: Operation cannot be fulfilled on addonconfigs \"c1-metrics\": the "
            "object has been modified; please apply your changes to the latest version and try "
            "again");
  // One attempt is made and the conflict is returned. Reading again and retrying would replace the
  // other writer's values, which the last check expects to find.
  EXPECT_EQ(cluster_->Count("update", "addonconfigs"), 1);
  EXPECT_EQ((*Find<api::AddonConfig>(kNs, "c1-metrics"))["spec"]["values"],
            (Json{{"someone", "else"}}));
}

TEST_F(UpdateTest, FailuresChangeNothing) {
  // The options go unused here; the parameter is there to fit the type of "setup" in the table.
  // Requests other than the patch pass, so the update runs up to its last step.
  auto denyPatch = [this](UpdateAddonInstallOptions&) {
    cluster_->fail = [](const testing::Request& r) -> std::optional<util::Error> {
      if (r.verb == "patch") {
        return util::Error("admission webhook \"v\" denied the request: no")
            .WithAPIStatus(403, "Forbidden");
      }
      return std::nullopt;
    };
  };
  // The cluster and ClusterAddon lookups belong to the pre-check, so their errors carry this text
  // in front. Failures after it have their own.
  const std::string pre =
      "pre-check for update addon metrics installed in the cluster c1:ns1 failed: ";
  struct Case {
    std::string what;
    std::function<void(UpdateAddonInstallOptions&)> setup;
    UpdateAddonInstallOptions options;
    std::string want;  // whole text, or its start when it ends in ": "
  };
  std::vector<Case> cases = {
      {"no cluster (values)",
       [this](auto&) {
         cluster_->objects.erase({"clusters", kNs, "c1"});
       },
       Values(values_), pre + "failed to get cluster c1 under namespace ns1: cluster c1 not found"},
      {"no ClusterAddon",
       [this](auto&) {
         cluster_->objects.erase({"clusteraddons", kNs, "c1-metrics"});
       },
       Move("2.0.0"),
       pre + "clusterAddon for addon metrics installed in the cluster c1 not found: 0 "
             "ClusterAddons found with addon name metrics for cluster c1"},
      {"release of another add-on", [](auto&) {}, Move("", "other.2.0.0"),
       "failed to find AddonRelease during addon metrics upgrading: the addonRelease other.2.0.0 "
       "doesn't match addon name metrics"},
      {"no such version", [](auto&) {}, Move("3.0.0"),
       "failed to find AddonRelease during addon metrics upgrading: cannot find addonRelease with "
       "addon name metrics and version 3.0.0"},
      {"no active install",
       [this](auto&) {
         Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("activeAddonInstall");
       },
       Move("2.0.0"),
       "No Status.ActiveAddonInstall in the ClusterAddon c1-metrics under namespace ns1"},
      {"install gone",
       [this](auto&) {
         cluster_->objects.erase({"addoninstalls", kNs, "metrics-c1"});
       },
       Move("2.0.0"),
       "unable to get AddonInstall with name metrics-c1: addoninstalls.addons.drel.dev "
       "\"metrics-c1\" not found"},
      {"install for two clusters",
       [this](auto&) {
         // The release filter belongs to the whole install, so moving it for c1 would move c2 too.
         // With two selectors the move is refused.
         Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["clusters"].push_back(
             ClusterSelectorFor("c2"));
       },
       Move("2.0.0"),
       "failed to upgrade the installed addon metrics for AddonInstall metrics-c1: 2 cluster "
       "selectors in the AddonInstall"},
      {"install for another cluster",
       [this](auto&) {
         // One selector is the right number, but it points to c2. The count is therefore not
         // enough, and the selector is matched against the cluster as well.
         Stored(api::AddonInstall::kType, "metrics-c1")["spec"]["clusters"] =
             Json::array({ClusterSelectorFor("c2")});
       },
       Move("2.0.0"),
       "failed to upgrade the installed addon metrics for AddonInstall metrics-c1: the cluster "
       "selector cannot identify the unique cluster c1"},
      {"patch denied", denyPatch, Move("2.0.0"),
       "error while applying patch for \"addons.drel.dev/v1alpha1, Kind=AddonInstall\" "
       "ns1/metrics-c1: admission webhook \"v\" denied the request: no"},
      {"no configuration on the ClusterAddon",
       [this](auto&) {
         // Without this name the values path does not know which AddonConfig to write. It stops
         // there and does not derive a name from the cluster and the add-on.
         Stored(api::ClusterAddon::kType, "c1-metrics")["status"].erase("addonConfigName");
       },
       Values(values_),
       "Status.AddonConfigName is nil for ClusterAddon c1-metrics under namespace ns1"},
      {"configuration gone",
       [this](auto&) {
         cluster_->objects.erase({"addonconfigs", kNs, "c1-metrics"});
       },
       Values(values_),
       "unable to get AddonConfig with name c1-metrics: addonconfigs.addons.drel.dev "
       "\"c1-metrics\" not found"},
      {"values file with a repeated key",
       [this](auto& o) { o.UpdateConfigFile = WriteTemp("dup.yaml", "a: 1\na: 2\n"); }, Values(""),
       "could not convert to json from yaml from file "},
      {"values file missing", [this](auto& o) { o.UpdateConfigFile = Missing(); }, Values(""),
       "could not read addon config from file "},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SetUp();
    // The setup has to come after SetUp, which would put back the objects it erases. It receives
    // the options by reference, so the two values file cases can set their path here.
    tc.setup(tc.options);
    auto st = drel_->UpdateAddonInstall(tc.options);
    ASSERT_FALSE(st.has_value());
    // A wanted text that ends in a space is a start that lacks the file name. For the missing file
    // the text must begin with "could not read addon config from file ", the path and ": ".
    if (tc.want.ends_with(" ")) {
      EXPECT_THAT(st.error().Text(), StartsWith(tc.want + tc.options.UpdateConfigFile + ": "));
    } else {
      EXPECT_EQ(st.error().Text(), tc.want);
    }
    std::vector<std::string> writes = Writes();
    // The denied patch was sent before it was refused, so it is in the log. In the other cases the
    // failure comes before any write.
    if (tc.what == "patch denied") {
      EXPECT_THAT(writes, ElementsAre("patch addoninstalls ns1/metrics-c1"));
    } else {
      EXPECT_THAT(writes, ElementsAre());
    }
  }
}

TEST_F(UpdateTest, EntryPoint) {
  auto o = Move("2.0.0");
  // With an empty namespace the update still finds the objects in ns1 and patches the install
  // there.
  o.Namespace = "";
  ASSERT_TRUE(drel_->UpdateAddonInstall(o).has_value());
  // The whole update, from the lookups to the patch, runs on one client.
  EXPECT_EQ(factory_->clientsMade, 1);
  EXPECT_THAT(Writes(), ElementsAre("patch addoninstalls ns1/metrics-c1"));

  factory_->fail = util::Error("server unreachable");
  auto st = drel_->UpdateAddonInstall(o);
  ASSERT_FALSE(st.has_value());
  // The gap after "namespace" is the empty name as the caller gave it: this error shows the option
  // itself and not the namespace used in its place.
  EXPECT_EQ(st.error().Text(),
            "unable to get cluster client while updating addon metrics in the cluster c1 under "
            "namespace : unable to get cluster client: server unreachable");
}

}  // namespace
}  // namespace drel::addons
