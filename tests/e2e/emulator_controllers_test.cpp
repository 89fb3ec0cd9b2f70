// The add-on controllers the emulator stands in for: their effects are
// visible as soon as the triggering request returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"

namespace drel::e2e {
namespace {

// A YAML stream appended to kBaseSeed, so the leading "---" is needed to split the first release
// from whatever document ends the base. The two metrics releases differ only in version, and each
// repeats its version in a label so that a selector can pick it as well as a name can. The
// repositories give the repository install tests two targets that exist, standard and custom.
const std::string kCatalogue = kBaseSeed + "---\n" + R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.0.0}
spec: {addonRef: {name: metrics}, version: 1.0.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.1.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.1.0}
spec: {addonRef: {name: metrics}, version: 1.1.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/standard:v1}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: custom, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: custom
  version: v2
  fetch: {stowboxBundle: {imageURL: registry.example/custom:v2}}
)";

// Builds an AddonInstall for metrics aimed at one cluster, without sending it. The object is named
// addon first, so cluster c1 gives metrics-c1, while the ClusterAddon the tests look for
// afterwards is c1-metrics. A null releaseFilter or an empty config leaves that field out of the
// spec altogether instead of sending a null or blank value.
Json Install(const std::string& ns, const std::string& cluster, Json releaseFilter,
             const std::string& config = "") {
  // The braces around selector matter: clusters must come out as a list holding one object, the
  // same shape as the YAML form in the seeded test. One pair fewer would turn it into a plain
  // object.
  Json spec = {{"addonRef", {{"name", "metrics"}}},
               {"clusters",
                {{{"selector", {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}}}}},
               {"crossNamespaceSelection", "Blocked"}};
  if (!releaseFilter.is_null()) spec["releaseFilter"] = releaseFilter;
  if (!config.empty()) spec["addonConfigNameTemplate"] = config;
  return Json{{"apiVersion", kAddons},
              {"kind", "AddonInstall"},
              {"metadata", {{"name", "metrics-" + cluster}, {"namespace", ns}}},
              {"spec", spec}};
}

// Pins one release by exact name in kPublic. Nothing checks that the release exists, which lets a
// test ask for a wrong one.
Json RefFilter(const std::string& release) {
  return Json{{"ref", {{"name", release}, {"namespace", kPublic}}}};
}

// Returns the status of the first condition whose type is Ready, or "none" when the conditions are
// absent or hold no such type. The object must already have a status, since the default covers
// only a missing conditions list.
std::string ReadyOf(const Json& obj) {
  for (const auto& c : obj["status"].value("conditions", Json::array())) {
    if (c["type"] == "Ready") return c["status"];
  }
  return "none";
}

// One emulator is shared by the tests of this fixture, started once and reset before each of them.
// The tests keep apart by working in namespaces of their own, but the catalogue in kPublic is
// common to them, so a test that changes a catalogue object can affect the ones after it.
class ControllersTest : public EmulatorSuite {
 protected:
  // The catalogue is applied only here, after StartEmulator because emu_ is used right away. The
  // tests still expect its releases and repositories after a reset, so Reset(false) has to leave
  // them in place.
  static void SetUpTestSuite() {
    StartEmulator();
    emu_->Apply(kCatalogue);
  }
  // Tests change controller settings and do not put them back. For example, one ends with
  // removeClusterAddons off while the next expects removal to happen, so the reset must also
  // restore the default settings.
  void SetUp() override { emu_->Reset(false); }

  // A workload-cluster namespace with Clusters c1 and c2.
  std::string Workload(const std::string& ns) {
    emu_->CreateNamespace(ns);
    // These Clusters are written without labels, yet Install selects them by the cluster-name
    // label. The tests therefore depend on the emulator matching that label against the name of
    // the Cluster.
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, namespace: " +
        ns +
        "}\n---\napiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c2, "
        "namespace: " +
        ns + "}\n");
    return ns;
  }
  // Fetches the add-on by its derived name, so c1 gives c1-metrics. A failed read is recorded with
  // EXPECT because ASSERT cannot be used in a function that returns a value; the caller then gets
  // a null Json and carries on.
  Json ClusterAddon(const std::string& ns, const std::string& cluster) {
    auto ca = emu_->Get(kAddons, "ClusterAddon", ns, cluster + "-metrics");
    EXPECT_TRUE(ca) << ca.error().Text();
    return ca ? *ca : Json();
  }
};

TEST_F(ControllersTest, InstallCreatesTheClusterAddonWithItsStatus) {
  std::string ns = Workload("ctl-install");
  auto install = emu_->Create(Install(ns, "c1", RefFilter("metrics.1.0.0"), "c1-metrics"));
  ASSERT_TRUE(install) << install.error().Text();
  Json ca = ClusterAddon(ns, "c1");
  EXPECT_EQ(ca["spec"]["clusterName"], "c1");
  EXPECT_EQ(ca["spec"]["addonRef"]["name"], "metrics");
  // Compares the whole object, so an extra or missing key fails too, not just a wrong name.
  EXPECT_EQ(ca["status"]["activeAddonInstall"], (Json{{"name", "metrics-c1"}, {"namespace", ns}}));
  EXPECT_EQ(ca["status"]["releaseRef"], (Json{{"name", "metrics.1.0.0"}, {"namespace", kPublic}}));
  EXPECT_EQ(ca["status"]["addonConfigName"], "c1-metrics");
  EXPECT_EQ(ReadyOf(ca), "True");
  EXPECT_FALSE(emu_->Get(kAddons, "ClusterAddon", ns, "c2-metrics")) << "only the selected cluster";
  auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(ai);
  // The filter pins 1.0.0, but the install still lists both catalogue releases as available: the
  // filter decides what is installed, not what is offered.
  EXPECT_EQ((*ai)["status"]["availableAddonReleases"].size(), 2u);
}

TEST_F(ControllersTest, WithoutAReleaseFilterTheNewestReleaseIsInstalled) {
  std::string ns = Workload("ctl-newest");
  // The nullptr becomes a null Json, so Install leaves releaseFilter out and the controller
  // chooses between 1.0.0 and 1.1.0 itself. No config name is passed either, which is why the
  // status should lack addonConfigName below.
  ASSERT_TRUE(emu_->Create(Install(ns, "c1", nullptr)));
  EXPECT_EQ(ClusterAddon(ns, "c1")["status"]["releaseRef"]["name"], "metrics.1.1.0");
  EXPECT_FALSE(ClusterAddon(ns, "c1")["status"].contains("addonConfigName"));
}

TEST_F(ControllersTest, PatchingTheReleaseFilterMovesTheAddon) {
  std::string ns = Workload("ctl-move");
  ASSERT_TRUE(emu_->Create(Install(ns, "c1", RefFilter("metrics.1.0.0"))));
  std::string path =
      "/apis/addons.drel.dev/v1alpha1/namespaces/" + ns + "/addoninstalls/metrics-c1";
  auto r = emu_->Request(
      "PATCH", path,
      R"({"spec":{"releaseFilter":{"ref":{"name":"metrics.1.1.0","namespace":"korvath-system-ostra-public"}}}})",
      "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ClusterAddon(ns, "c1")["status"]["releaseRef"]["name"], "metrics.1.1.0");
  // A merge patch keeps the keys it does not mention and removes those set to null. Without "ref":
  // null the old reference to 1.1.0 would stay beside the new selector.
  r = emu_->Request(
      "PATCH", path,
      R"({"spec":{"releaseFilter":{"ref":null,"selector":{"matchLabels":{"drel.dev/addon-release-version":"1.0.0"}}}}})",
      "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ClusterAddon(ns, "c1")["status"]["releaseRef"]["name"], "metrics.1.0.0");
  // The request itself is still accepted with 200; the missing release shows up only in the Ready
  // condition of the ClusterAddon.
  r = emu_->Request(
      "PATCH", path,
      R"({"spec":{"releaseFilter":{"ref":{"name":"nope","namespace":"korvath-system-ostra-public"},"selector":null}}})",
      "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(ReadyOf(ClusterAddon(ns, "c1")), "False") << "no such release";
}

TEST_F(ControllersTest, UpdatingConfigValuesIsObserved) {
  std::string ns = Workload("ctl-config");
  auto cfg = emu_->Create(Json{{"apiVersion", kAddons},
                               {"kind", "AddonConfig"},
                               {"metadata", {{"name", "c1-metrics"}, {"namespace", ns}}},
                               {"spec", {{"values", {{"replicas", 1}}}}}});
  ASSERT_TRUE(cfg);
  auto read = emu_->Get(kAddons, "AddonConfig", ns, "c1-metrics");
  ASSERT_TRUE(read);
  (*read)["spec"]["values"]["replicas"] = 2;
  // Sends back the whole object that was read, with replicas changed from 1 to 2. Creation counts
  // as generation 1 and this spec change makes it 2, and observedGeneration must already match on
  // the next read.
  auto updated = emu_->Update(*read);
  ASSERT_TRUE(updated) << updated.error().Text();
  auto after = emu_->Get(kAddons, "AddonConfig", ns, "c1-metrics");
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["metadata"]["generation"], 2);
  EXPECT_EQ((*after)["status"]["observedGeneration"], 2);
  EXPECT_EQ(ReadyOf(*after), "True");
}

TEST_F(ControllersTest, DeletingTheInstallRemovesTheClusterAddonUnlessToldNotTo) {
  std::string ns = Workload("ctl-delete");
  ASSERT_TRUE(emu_->Create(Install(ns, "c1", RefFilter("metrics.1.0.0"))));
  ASSERT_TRUE(emu_->Delete(kAddons, "AddonInstall", ns, "metrics-c1"));
  auto gone = emu_->Get(kAddons, "ClusterAddon", ns, "c1-metrics");
  ASSERT_FALSE(gone);
  // Checks the kind of error, since a failed read alone could also mean that the request went
  // wrong.
  EXPECT_TRUE(util::IsNotFound(gone.error()));

  // From here on a deleted install leaves its ClusterAddon behind. The second half uses c2, so its
  // objects cannot be confused with those of c1 from the first half.
  emu_->SetControllers({{"removeClusterAddons", false}});
  ASSERT_TRUE(emu_->Create(Install(ns, "c2", RefFilter("metrics.1.0.0"))));
  ASSERT_TRUE(emu_->Delete(kAddons, "AddonInstall", ns, "metrics-c2"));
  EXPECT_FALSE(emu_->Get(kAddons, "AddonInstall", ns, "metrics-c2"));
  EXPECT_TRUE(emu_->Get(kAddons, "ClusterAddon", ns, "c2-metrics")) << "left behind";
}

TEST_F(ControllersTest, AnInstallThatGoesAwayLaterStillTakesItsClusterAddon) {
  // However the install disappears (its last finalizer removed by a patch or
  // an update), the controller sees it go.
  struct Case {
    std::string name, how;
  };
  // Each variant gets its own namespace, so what the first leaves behind cannot satisfy the checks
  // of the second. The how text in the messages tells which variant failed.
  for (const auto& c :
       std::vector<Case>{{"ctl-gone-patch", "patch"}, {"ctl-gone-update", "update"}}) {
    std::string ns = Workload(c.name);
    Json install = Install(ns, "c1", RefFilter("metrics.1.0.0"));
    // The finalizer is set before creation so that the later DELETE cannot remove the install at
    // once.
    install["metadata"]["finalizers"] = {"addons.drel.dev/cleanup"};
    ASSERT_TRUE(emu_->Create(install)) << c.how;
    auto path = emu_->PathFor(kAddons, "AddonInstall", ns, "metrics-c1");
    ASSERT_TRUE(path);
    // DELETE succeeds but only marks the install for deletion while a finalizer remains. The
    // ClusterAddon must survive this stage, because cleanup belongs to the moment the install is
    // really gone.
    ASSERT_EQ(emu_->Request("DELETE", *path).status, 200) << c.how;
    EXPECT_TRUE(emu_->Get(kAddons, "ClusterAddon", ns, "c1-metrics")) << c.how << ": still held";
    if (c.how == "patch") {
      // Null removes the finalizers key, which lets the pending deletion finish without a second
      // DELETE.
      auto r = emu_->Request("PATCH", *path, R"({"metadata":{"finalizers":null}})",
                             "application/merge-patch+json");
      ASSERT_EQ(r.status, 200) << r.body;
    } else {
      // Reads the install again after the DELETE, so the update is based on its current state and
      // not on the object built before creation.
      auto cur = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
      ASSERT_TRUE(cur);
      (*cur)["metadata"].erase("finalizers");
      ASSERT_TRUE(emu_->Update(*cur));
    }
    EXPECT_FALSE(emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1")) << c.how;
    auto gone = emu_->Get(kAddons, "ClusterAddon", ns, "c1-metrics");
    ASSERT_FALSE(gone) << c.how;
    EXPECT_TRUE(util::IsNotFound(gone.error())) << c.how;
  }
}

TEST_F(ControllersTest, ReadinessIsChosenByTheTest) {
  std::string ns = Workload("ctl-ready");
  // Set before the install is created, so the new ClusterAddon starts out as Unknown. The next
  // change comes with no new install and must reach the add-on that already exists.
  emu_->SetControllers({{"clusterAddonReady", "Unknown"}});
  ASSERT_TRUE(emu_->Create(Install(ns, "c1", RefFilter("metrics.1.0.0"))));
  EXPECT_EQ(ReadyOf(ClusterAddon(ns, "c1")), "Unknown");
  emu_->SetControllers({{"clusterAddonReady", "False"}});
  EXPECT_EQ(ReadyOf(ClusterAddon(ns, "c1")), "False") << "applies to existing add-ons";
  emu_->SetControllers({{"clusterAddonReady", ""}});
  EXPECT_FALSE(ClusterAddon(ns, "c1")["status"].contains("conditions"));
  // Settings are checked for both type and name: a number where a string belongs and an unknown
  // key each give 400. Raw requests are used so the status code can be read.
  auto bad = emu_->Request("PUT", "/emulator/v1/controllers", R"({"clusterAddonReady": 1})");
  EXPECT_EQ(bad.status, 400);
  auto unknown = emu_->Request("PUT", "/emulator/v1/controllers", R"({"noSuchSetting": true})");
  EXPECT_EQ(unknown.status, 400);
}

TEST_F(ControllersTest, RepositoryInstallsAreReadyAndTheDefaultOneIsManaged) {
  std::string base =
      "/apis/addons.drel.dev/v1alpha1/namespaces/korvath-system-ostra-public/"
      "addonrepositoryinstalls/";
  // The two installs differ in what they point at: standard is in the catalogue, missing is not.
  // Only the first carries the default label, so only that one should be managed in the steps
  // below.
  auto created = emu_->Apply(R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepositoryInstall
metadata:
  name: default-addon-repo-install
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/default-addon-repository-install: ""}
spec: {addonRepositoryRef: {name: standard, namespace: korvath-system-ostra-public}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepositoryInstall
metadata: {name: other, namespace: korvath-system-ostra-public}
spec: {addonRepositoryRef: {name: missing, namespace: korvath-system-ostra-public}}
)");
  auto def = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "default-addon-repo-install");
  ASSERT_TRUE(def);
  EXPECT_EQ(ReadyOf(*def), "True");
  auto other = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "other");
  EXPECT_EQ(ReadyOf(*other), "False") << "its repository does not exist";

  // Without the skip annotation the controllers put the reference back.
  auto r = emu_->Request("PATCH", base + "default-addon-repo-install",
                         R"({"spec":{"addonRepositoryRef":{"name":"custom"}}})",
                         "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  // The patch was accepted with 200, so the read shows the reference already put back from custom
  // to standard. Only the name was patched; the namespace of the reference stayed as it was.
  def = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "default-addon-repo-install");
  EXPECT_EQ((*def)["spec"]["addonRepositoryRef"]["name"], "standard");
  // With it they leave the user's choice...
  r = emu_->Request(
      "PATCH", base + "default-addon-repo-install",
      R"({"metadata":{"annotations":{"addons.drel.dev/skip-ostra-managed-addon-repository-update":""}},"spec":{"addonRepositoryRef":{"name":"custom"}}})",
      "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  // The annotation and the new reference went in the same patch, so the annotation must already
  // count when the controller handles that change.
  def = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "default-addon-repo-install");
  EXPECT_EQ((*def)["spec"]["addonRepositoryRef"]["name"], "custom");
  // ...until the annotation goes.
  r = emu_->Request(
      "PATCH", base + "default-addon-repo-install",
      R"({"metadata":{"annotations":{"addons.drel.dev/skip-ostra-managed-addon-repository-update":null}}})",
      "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  // This patch removed the annotation and did not mention the reference, yet the reference must
  // return from custom to standard: losing the annotation is enough to trigger it.
  def = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "default-addon-repo-install");
  EXPECT_EQ((*def)["spec"]["addonRepositoryRef"]["name"], "standard");
  // The other install is now pointed at custom, which exists, so a missing repository no longer
  // explains its state. Unknown can then come only from this setting.
  emu_->SetControllers({{"repositoryInstallReady", "Unknown"}});
  r = emu_->Request("PATCH", base + "other", R"({"spec":{"addonRepositoryRef":{"name":"custom"}}})",
                    "application/merge-patch+json");
  other = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "other");
  EXPECT_EQ(ReadyOf(*other), "Unknown");
  (void)created;
}

TEST_F(ControllersTest, NewRepositoriesCanBecomeReadableLate) {
  // Must be set before the repository is created, as it concerns new ones. With the value 2,
  // creation succeeds, reads 0 and 1 answer not found, and the third read returns the object.
  emu_->SetControllers({{"repositoryHiddenReads", 2}});
  ASSERT_TRUE(
      emu_->Create(Json{{"apiVersion", kAddons},
                        {"kind", "AddonRepository"},
                        {"metadata", {{"name", "late"}, {"namespace", kPublic}}},
                        {"spec",
                         {{"targetRepositoryName", "late"},
                          {"version", "v1"},
                          {"fetch", {{"stowboxBundle", {{"imageURL", "r.example/late"}}}}}}}}));
  for (int i = 0; i < 2; i++) {
    auto r = emu_->Get(kAddons, "AddonRepository", kPublic, "late");
    ASSERT_FALSE(r) << "read " << i;
    EXPECT_TRUE(util::IsNotFound(r.error()));
  }
  auto r = emu_->Get(kAddons, "AddonRepository", kPublic, "late");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadyOf(*r), "True");
  // The repository lives in the shared kPublic namespace, so deleting it also keeps it out of the
  // tests that follow.
  ASSERT_TRUE(emu_->Delete(kAddons, "AddonRepository", kPublic, "late"));
  EXPECT_FALSE(emu_->Get(kAddons, "AddonRepository", kPublic, "late"));
}

// Objects loaded from a seed file do not set the controllers off, unlike those sent through the
// API. The test starts its own emulator because seeds are given at start.
TEST_F(ControllersTest, SeededObjectsAreLeftAsTheyAre) {
  TempDir dir;
  std::string seed = dir.Write("seed.yaml", std::string(kCatalogue) + R"(---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata: {name: c1, namespace: seeded}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: metrics-c1, namespace: seeded}
spec:
  addonRef: {name: metrics}
  clusters: [{selector: {matchLabels: {cluster.x-k8s.io/cluster-name: c1}}}]
status:
  conditions: [{type: Ready, status: "False", reason: Seeded}]
)");
  EmulatorOptions o;
  o.seeds = {seed};
  auto seeded = Emulator::Start(o);
  auto ai = seeded->Get(kAddons, "AddonInstall", "seeded", "metrics-c1");
  ASSERT_TRUE(ai) << ai.error().Text();
  EXPECT_EQ(ReadyOf(*ai), "False") << "status kept as written";
  // The seeded install selects c1, and the same install made through the API would have produced
  // this ClusterAddon.
  EXPECT_FALSE(seeded->Get(kAddons, "ClusterAddon", "seeded", "c1-metrics"));
}

// Covers the other controller set, which cleans up after package installs. It does not use the
// fixture, as it needs an emulator started with the workload controllers and its own seed.
TEST(WorkloadControllersTest, DeletingAPackageInstallRemovesItsAppUnlessNoopDelete) {
  TempDir dir;
  // An app is tied to its PackageInstall by name: drop owns drop.app and drop.app-change-1. The
  // ClusterRole is tied by a label holding namespace and name, pkgs.drop. The entry
  // xdrop.app-change-1 contains the same text but starts differently, so it catches a match that
  // is too loose.
  std::string seed = dir.Write("workload.yaml", R"(apiVersion: packaging.korvath.dev/v1alpha1
kind: PackageInstall
metadata: {name: keep, namespace: pkgs}
spec: {noopDelete: true}
status:
  conditions: [{type: ReconcileSucceeded, status: "True"}]
---
apiVersion: packaging.korvath.dev/v1alpha1
kind: PackageInstall
metadata: {name: drop, namespace: pkgs}
spec: {}
status:
  conditions: [{type: ReconcileFailed, status: "True"}]
---
apiVersion: packaging.korvath.dev/v1alpha1
kind: PackageInstall
metadata: {name: held, namespace: pkgs, finalizers: [packaging.korvath.dev/cleanup]}
spec: {}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: held.app, namespace: pkgs}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: keep.app, namespace: pkgs}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: drop.app, namespace: pkgs}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: drop.app-change-1, namespace: pkgs}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: xdrop.app-change-1, namespace: pkgs}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRole
metadata:
  name: drop-role
  labels: {packaging.korvath.dev/package-install: pkgs.drop}
)");
  EmulatorOptions o;
  o.seeds = {seed};
  o.controllers = "workload";
  auto emu_ = Emulator::Start(o);
  const char* pkg = "packaging.korvath.dev/v1alpha1";
  auto keep = emu_->Get(pkg, "PackageInstall", "pkgs", "keep");
  ASSERT_TRUE(keep);
  EXPECT_EQ((*keep)["status"]["conditions"][0]["type"], "ReconcileSucceeded");
  // The package install itself goes, but noopDelete keeps its app. This is the counterpart of
  // drop, whose spec is empty and whose objects must all disappear.
  ASSERT_TRUE(emu_->Delete(pkg, "PackageInstall", "pkgs", "keep"));
  EXPECT_TRUE(emu_->Get("v1", "ConfigMap", "pkgs", "keep.app")) << "noopDelete keeps the app";
  ASSERT_TRUE(emu_->Delete(pkg, "PackageInstall", "pkgs", "drop"));
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "pkgs", "drop.app"));
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "pkgs", "drop.app-change-1"));
  // A ClusterRole has no namespace, so only its label can link it to the package install in pkgs.
  EXPECT_FALSE(emu_->Get("rbac.authorization.k8s.io/v1", "ClusterRole", "", "drop-role"));
  EXPECT_TRUE(emu_->Get("v1", "ConfigMap", "pkgs", "xdrop.app-change-1")) << "another package's";
  // A package install held by a finalizer takes its app when the finalizer goes.
  auto held = emu_->PathFor(pkg, "PackageInstall", "pkgs", "held");
  ASSERT_TRUE(held);
  // As with add-on installs, the DELETE returns 200 while the finalizer keeps the object, and the
  // app must wait for it.
  ASSERT_EQ(emu_->Request("DELETE", *held).status, 200);
  EXPECT_TRUE(emu_->Get("v1", "ConfigMap", "pkgs", "held.app")) << "still held";
  // Empties the finalizer list instead of removing the key; either way none is left and the
  // pending deletion completes.
  ASSERT_EQ(emu_->Request("PATCH", *held, R"({"metadata":{"finalizers":[]}})",
                          "application/merge-patch+json")
                .status,
            200);
  EXPECT_FALSE(emu_->Get(pkg, "PackageInstall", "pkgs", "held"));
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "pkgs", "held.app"));
}

}  // namespace
}  // namespace drel::e2e

namespace drel::e2e {
namespace {

// Loads the example files and checks details of their contents, so editing an example, say by
// adding an Addon, means changing the numbers and names here too.
TEST(ExamplesTest, SampleClustersLoad) {
  EmulatorOptions m;
  m.seeds = {SourceDir() + "/examples/management-cluster.yaml"};
  auto mgmt = Emulator::Start(m);
  auto addons = mgmt->List(kAddons, "Addon", kPublic);
  ASSERT_TRUE(addons) << addons.error().Text();
  EXPECT_EQ(addons->size(), 4u);
  auto ca = mgmt->Get(kAddons, "ClusterAddon", "team-apps", "prod-1-metrics-server");
  ASSERT_TRUE(ca) << ca.error().Text();
  EXPECT_EQ(ReadyOf(*ca), "True");
  // Installing on staging-1 through the API makes the controllers act.
  ASSERT_TRUE(mgmt->Create(Json{
      {"apiVersion", kAddons},
      {"kind", "AddonInstall"},
      {"metadata", {{"name", "cert-manager-staging-1"}, {"namespace", "team-apps"}}},
      {"spec",
       {{"addonRef", {{"name", "cert-manager"}}},
        {"clusters",
         {{{"selector", {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", "staging-1"}}}}}}}},
        {"crossNamespaceSelection", "Blocked"}}}}));
  // The ClusterAddon name is the cluster, then the add-on: staging-1 and cert-manager. The install
  // had no releaseFilter, so the newest release is expected, and a later cert-manager release in
  // the example would change the name checked below.
  auto installed = mgmt->Get(kAddons, "ClusterAddon", "team-apps", "staging-1-cert-manager");
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_EQ((*installed)["status"]["releaseRef"]["name"], "cert-manager.1.14.5");

  // A second emulator runs beside the first, because the controller set is chosen at start and the
  // workload example needs the other one.
  EmulatorOptions w;
  w.seeds = {SourceDir() + "/examples/workload-cluster.yaml"};
  w.controllers = "workload";
  auto workload = Emulator::Start(w);
  auto values = workload->Get("v1", "Secret", "packages", "metrics-server-packages-values");
  ASSERT_TRUE(values) << values.error().Text();
  EXPECT_EQ((*values)["data"].size(), 1u);
}

}  // namespace
}  // namespace drel::e2e
