/*
 * Pins down the JSON form of the addon API records: which keys are written, in what order, and how
 * absent, null and empty values differ. Many tests decode text with FromJSON, or build a record in
 * memory, then encode it with ToJSON and compare the compact text. Printable gives a second view
 * of a record, limited to modelled fields. Other tests cover output keys, conditions and the exact
 * wording of decode errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/api.h"
#include "unit/api/round_trip.h"
#include "util/json.h"

namespace drel::api {
namespace {

using testing::J;
using testing::RoundTrip;

static_assert(Object<Addon> && Object<AddonRelease> && Object<AddonRepository> &&
              Object<AddonRepositoryInstall> && Object<AddonInstall> && Object<AddonConfig> &&
              Object<AddonConfigDefinition> && Object<ClusterAddon> &&
              Object<ServiceAccountExport> && Object<Cluster> && Object<PackageInstall> &&
              Object<ClusterRole> && Object<ClusterRoleBinding>);
static_assert(ObjectList<AddonList> && ObjectList<ClusterAddonList> &&
              ObjectList<PackageInstallList> && ObjectList<ClusterList>);

std::string Compact(const util::Json& j) { return util::MarshalJSON(j); }

struct FormCase {
  std::string name;
  std::function<std::string(std::string_view)> roundTrip;
  std::string json;
};

// Every field of every kind, in declared order: decoding and writing back
// gives the same text, so keys, order and presence all match.
TEST(AddonKindsTest, FullJSONFormRoundTripsExactly) {
  // A bare member without surrounding braces or a trailing comma, so the rows that use it supply
  // those. The x annotation has an empty value, which checks that an empty map entry is not
  // dropped.
  const std::string meta =
      R"("metadata":{"name":"n","namespace":"ns","uid":"u-1","resourceVersion":"7","generation":2,)"
      R"("creationTimestamp":"2026-01-02T03:04:05Z","labels":{"a":"1","b":"2"},)"
      R"("annotations":{"x":""},"ownerReferences":[{"apiVersion":"v1","kind":"K","name":"o",)"
      R"("uid":"u-0","controller":true}],"finalizers":["f"]})";
  const std::string cond =
      R"({"type":"Ready","status":"True","observedGeneration":3,)"
      R"("lastTransitionTime":"2026-01-02T03:04:05Z","reason":"Done","message":"ok"})";
  // Fixes the addons group, so the PackageInstall and ClusterRoleBinding rows skip it and join
  // their own apiVersion to meta.
  const std::string head = R"("apiVersion":"addons.drel.dev/v1alpha1",)" + meta;
  // Several values are present but empty: destinationVersionConstraints is "", observedGeneration
  // is 0, namespaceSelector is {} and verbs is null. They must come back as written, so an encoder
  // that dropped them would fail here. AddonConfig values keep z before a, since that free-form
  // document is not sorted.
  FormCase cases[] = {
      {"Addon", RoundTrip<Addon>,
       R"({"kind":"Addon",)" + head + R"(,"spec":{"description":"metrics server"}})"},
      {"AddonRelease", RoundTrip<AddonRelease>,
       R"({"kind":"AddonRelease",)" + head +
           R"(,"spec":{"addonRef":{"name":"m","namespace":"p"},"version":"1.2.0",)"
           R"("package":{"refName":"m.pkg","version":"1.2.0+vmware.1"},)"
           R"("addonConfigDefinitionRef":{"name":"d","namespace":"p"},)"
           R"("kubernetesVersionConstraints":"1.30.x","sourceVersionConstraints":"2.x",)"
           R"("destinationVersionConstraints":"","dependsOn":[{"addonRef":{"name":"cm"}}],)"
           R"("upgradeStrategy":{"stage":"Pre","wait":"Ready"}}})"},
      {"AddonRepository", RoundTrip<AddonRepository>,
       R"({"kind":"AddonRepository",)" + head +
           R"(,"spec":{"targetRepositoryName":"std","version":"v1",)"
           R"("fetch":{"stowboxBundle":{"imageURL":"reg/x:v1"}}},"status":{"conditions":[)" +
           cond + "]}}"},
      {"AddonRepositoryInstall", RoundTrip<AddonRepositoryInstall>,
       R"({"kind":"AddonRepositoryInstall",)" + head +
           R"(,"spec":{"addonRepositoryRef":{"name":"r","namespace":"p"}},"status":{"conditions":[)" +
           cond + "]}}"},
      {"AddonInstall", RoundTrip<AddonInstall>,
       R"({"kind":"AddonInstall",)" + head +
           R"(,"spec":{"addonRef":{"name":"m"},"clusters":[{"selector":{"matchLabels":)"
           R"({"cluster.x-k8s.io/cluster-name":"c1"},"matchExpressions":[{"key":"k",)"
           R"("operator":"In","values":["v"]}]},"namespaceSelector":{},)"
           R"("constraints":{"expression":"true"}}],"crossNamespaceSelection":"Blocked",)"
           R"("addonConfigNameTemplate":"c1-m","releaseFilter":{"ref":{"name":"m.1",)"
           R"("namespace":"p"},"selector":{"matchLabels":{"drel.dev/addon-release-version":"1"}}},)"
           R"("paused":true,"stopMatchingBehavior":"Delete"},"status":{"conditions":[)" +
           cond +
           R"(],"availableAddonReleases":[{"name":"m.1","namespace":"p","observedGeneration":0}]}})"},
      {"AddonConfig", RoundTrip<AddonConfig>,
       R"({"kind":"AddonConfig",)" + head +
           R"(,"spec":{"addonConfigDefinitionRef":{"name":"d","namespace":"p"},"clusterName":"c1",)"
           R"("values":{"z":1,"a":[true,null,"s"]}},"status":{"conditions":[)" +
           cond +
           R"(],"clusterServiceAccount":"sa","fieldErrors":[{"field":"spec.x","type":"FieldValueInvalid",)"
           R"("detail":"bad","badValue":"1"}],"observedGeneration":0,"observedSchemaUID":"",)"
           R"("outputRef":[{"supervisorNamespaceOutput":{"apiVersion":"v1","kind":"Secret","name":"s"},)"
           R"("template":""}],"outputHash":"h","outputLastUpdated":"2026-01-02T03:04:05Z"}})"},
      {"AddonConfigDefinition", RoundTrip<AddonConfigDefinition>,
       R"({"kind":"AddonConfigDefinition",)" + head +
           R"(,"spec":{"schema":{"openAPIV3Schema":{"type":"object","properties":{"n":{"type":"integer",)"
           R"("default":3}}}},"templateInputResources":[{"inputName":"i","apiVersion":"v1","kind":"Secret",)"
           R"("name":"s","namespace":"n","scope":"Cluster","selector":{"matchLabels":{"a":"b"}},)"
           R"("constraints":[{"operator":"Exists"}]}],"templateOutputResources":[{"targetClusterOutput":)"
           R"({"apiVersion":"v1","kind":"ConfigMap","name":"c","namespace":"kube-system","scope":"Namespaced",)"
           R"("referenceType":"Direct"},"template":"{{ .x }}"}],"addonInstallPermission":{"accessPolicies":)"
           R"([{"order":0,"targetNamespace":"t","rules":[{"verbs":["get"],"apiGroups":[""],)"
           R"("resources":["secrets"],"resourceNames":["a"],"nonResourceURLs":["/x"]}]}]}}})"},
      {"ClusterAddon", RoundTrip<ClusterAddon>,
       R"({"kind":"ClusterAddon",)" + head +
           R"(,"spec":{"clusterName":"c1","addonRef":{"name":"m","namespace":""},"paused":true},)"
           R"("status":{"conditions":[)" +
           cond +
           R"(],"candidateAddonInstalls":[{"name":"m-c1","namespace":"ns","observedGeneration":4}],)"
           R"("activeAddonInstall":{"name":"m-c1","namespace":"ns"},"releaseRef":{"name":"m.1",)"
           R"("namespace":"p"},"addonConfigName":""}})"},
      {"ServiceAccountExport", RoundTrip<ServiceAccountExport>,
       R"({"kind":"ServiceAccountExport",)" + head +
           R"(,"spec":{"clusterName":"c1","rules":[{"verbs":null}],"serviceAccountTargetRef":)"
           R"({"tokenSecretRef":{"name":"t","namespace":"n"},"kubeconfigSecretRef":{"name":"k",)"
           R"("namespace":"n"}},"paused":true}})"},
      {"AddonList", RoundTrip<AddonList>,
       R"({"kind":"AddonList","apiVersion":"addons.drel.dev/v1alpha1","metadata":{)"
       R"("resourceVersion":"9","continue":"c","remainingItemCount":0},"items":[{"metadata":)"
       R"({"name":"a","creationTimestamp":null}}]})"},
      {"PackageInstall", RoundTrip<PackageInstall>,
       R"({"kind":"PackageInstall","apiVersion":"packaging.korvath.dev/v1alpha1",)" + meta +
           R"(,"spec":{"values":[{"secretRef":{"name":"v","key":"values.yaml"}}],"noopDelete":true},)"
           R"("status":{"conditions":[{"type":"ReconcileSucceeded","status":"True","reason":"r",)"
           R"("message":"m"}]}})"},
      {"ClusterRoleBinding", RoundTrip<ClusterRoleBinding>,
       R"({"kind":"ClusterRoleBinding","apiVersion":"rbac.authorization.k8s.io/v1",)" + meta +
           R"(,"subjects":[{"kind":"ServiceAccount","name":"sa","namespace":"n"}],)"
           R"("roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"r"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.roundTrip(c.json), c.json) << c.name;
}

// Encodes a value-initialized T. SetTypeMeta is not called, so kind and apiVersion do not appear
// in the expected texts.
template <typename T>
std::string EmptyForm() {
  return Compact(T{}.ToJSON());
}

// What a record that was never filled writes: required keys with empty
// values (a never-filled list as null), optional keys left out.
TEST(AddonKindsTest, EmptyRecordsWriteOnlyRequiredKeys) {
  // Left without its final brace so rows can append members; for Addon, m + "}" gives
  // {"metadata":{"creationTimestamp":null}}.
  const std::string m = R"({"metadata":{"creationTimestamp":null})";
  // Emptiness is treated per kind: AddonRelease and ClusterAddon leave out an empty spec, while
  // AddonConfig writes it as {} and AddonRepository writes its required keys inside. Lists differ
  // too: AddonList writes items as [], but rules of ClusterRole and templateOutputResources of
  // AddonConfigDefinition become null. One shared default would break some of these rows.
  struct Case {
    std::string name, got, want;
  } cases[] = {
      {"Addon", EmptyForm<Addon>(), m + "}"},
      {"AddonRelease", EmptyForm<AddonRelease>(), m + "}"},
      {"AddonRepository", EmptyForm<AddonRepository>(),
       m + R"(,"spec":{"targetRepositoryName":"","version":"","fetch":{"stowboxBundle":)"
           R"({"imageURL":""}}},"status":{}})"},
      {"AddonRepositoryInstall", EmptyForm<AddonRepositoryInstall>(),
       m + R"(,"spec":{"addonRepositoryRef":{"name":"","namespace":""}},"status":{}})"},
      {"AddonInstall", EmptyForm<AddonInstall>(), m + R"(,"status":{}})"},
      {"AddonConfig", EmptyForm<AddonConfig>(),
       m + R"(,"spec":{},"status":{"outputLastUpdated":null}})"},
      {"AddonConfigDefinition", EmptyForm<AddonConfigDefinition>(),
       m + R"(,"spec":{"schema":{},"templateOutputResources":null}})"},
      {"ClusterAddon", EmptyForm<ClusterAddon>(), m + R"(,"status":{}})"},
      {"ServiceAccountExport", EmptyForm<ServiceAccountExport>(), m + "}"},
      {"AddonList", EmptyForm<AddonList>(), R"({"metadata":{},"items":[]})"},
      {"ClusterRole", EmptyForm<ClusterRole>(), m + R"(,"rules":null})"},
      {"PackageInstall", EmptyForm<PackageInstall>(), m + "}"},
      {"AddonInstallSpec with addonRef only",
       Compact(EncodeRecord(AddonInstallSpec{.addonRef = {.name = "m"}})),
       R"({"addonRef":{"name":"m"},"clusters":null})"},
      {"Condition", Compact(EncodeRecord(Condition{.type = "Ready", .status = "False"})),
       R"({"type":"Ready","status":"False","lastTransitionTime":null,"reason":"","message":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(AddonKindsTest, AddonRefNamespaceAbsentVersusEmpty) {
  AddonRelease r;
  r.spec.addonRef.name = "m";
  r.spec.version = "1.0.0";
  EXPECT_EQ(Compact(r.ToJSON()["spec"]), R"({"addonRef":{"name":"m"},"version":"1.0.0"})");
  // Assigning an empty string still engages the optional, so the key is now written; the encoder
  // must test presence, not emptiness.
  r.spec.addonRef.namespace_ = "";
  EXPECT_EQ(Compact(r.ToJSON()["spec"]),
            R"({"addonRef":{"name":"m","namespace":""},"version":"1.0.0"})");

  // Decoding keeps the same distinction: a missing key leaves the optional unset, and "" gives a
  // set optional holding an empty string.
  auto absent = AddonRelease::FromJSON(J(R"({"spec":{"addonRef":{"name":"m"}}})"));
  auto empty = AddonRelease::FromJSON(J(R"({"spec":{"addonRef":{"name":"m","namespace":""}}})"));
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->spec.addonRef.namespace_.has_value());
  EXPECT_EQ(empty->spec.addonRef.namespace_, std::optional<std::string>(""));
}

TEST(AddonKindsTest, ClustersNullWhenNeverFilledAndEmptyListWhenReadEmpty) {
  // Only the names are set, so clusters stays unset and is written as null, which keeps the key
  // present. Reading [] must give a set but empty list, or the second check would get null back.
  AddonInstall ai;
  ai.metadata.name = "m-c1";
  ai.spec.addonRef.name = "m";
  EXPECT_EQ(Compact(ai.ToJSON()["spec"]["clusters"]), "null");
  EXPECT_EQ(
      RoundTrip<AddonInstall>(R"({"metadata":{"creationTimestamp":null},)"
                              R"("spec":{"addonRef":{"name":"m"},"clusters":[]},"status":{}})"),
      R"({"metadata":{"creationTimestamp":null},"spec":{"addonRef":{"name":"m"},"clusters":[]},)"
      R"("status":{}})");
}

TEST(AddonKindsTest, MissingStatusPrintsEmptyRecord) {
  // The input has no status key. Printable still shows the record's status, as {} here; for
  // AddonConfig the same view holds outputLastUpdated as null, because an unset time is written
  // rather than left out.
  auto ca = ClusterAddon::FromJSON(J(R"({"metadata":{"name":"x"},"spec":{"clusterName":"c",)"
                                     R"("addonRef":{"name":"m"}}})"));
  ASSERT_TRUE(ca);
  EXPECT_EQ(Compact(Printable(*ca)["status"]), "{}");
  auto cfg = AddonConfig::FromJSON(J(R"({"metadata":{"name":"c-m"},"spec":{}})"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(Compact(Printable(*cfg)["status"]), R"({"outputLastUpdated":null})");
}

TEST(AddonKindsTest, KindHeaderLeadsAndPrintedOrderIsDeclared) {
  // SetTypeMeta fills kind and apiVersion from the record's type; a default record writes neither.
  // The unset creationTimestamp still appears, as null, in its place after name.
  Addon a;
  SetTypeMeta(a);
  a.metadata.name = "m";
  a.spec.description = "d";
  EXPECT_EQ(Compact(a.ToJSON()),
            R"({"kind":"Addon","apiVersion":"addons.drel.dev/v1alpha1","metadata":{"name":"m",)"
            R"("creationTimestamp":null},"spec":{"description":"d"}})");
}

// Keys the records do not model survive a read-modify-write at every level,
// and printing leaves them out.
TEST(AddonKindsTest, UnknownFieldsSurviveReadModifyWrite) {
  // Holds six unmodelled keys, from the top level down to a reference and a list element, since
  // each record has to carry its own unknown keys.
  const char* in =
      R"({"kind":"AddonInstall","apiVersion":"addons.drel.dev/v1alpha1","top":1,)"
      R"("metadata":{"name":"m-c1","newMeta":{"a":"b"}},)"
      R"("spec":{"addonRef":{"name":"m","extraRef":true},"clusters":[{"selector":{},"weight":5}],)"
      R"("futureSpec":[1,2]},"status":{"observed":"x"}})";
  auto ai = AddonInstall::FromJSON(J(in));
  ASSERT_TRUE(ai) << ai.error().Text();
  // Changes a modelled field between reading and writing, so the output must merge the new value
  // with the kept keys instead of replaying the input.
  ai->spec.paused = true;
  util::Json out = ai->ToJSON();
  EXPECT_EQ(out["top"], 1);
  EXPECT_EQ(Compact(out["metadata"]["newMeta"]), R"({"a":"b"})");
  EXPECT_EQ(out["spec"]["addonRef"]["extraRef"], true);
  EXPECT_EQ(out["spec"]["clusters"][0]["weight"], 5);
  EXPECT_EQ(Compact(out["spec"]["futureSpec"]), "[1,2]");
  EXPECT_EQ(out["spec"]["paused"], true);
  EXPECT_EQ(out["status"]["observed"], "x");

  // Printing works from the same record yet drops the unknown keys, so Printable output must not
  // be written back in place of ToJSON, as it would lose them.
  util::Json printed = Printable(*ai);
  EXPECT_FALSE(printed.contains("top"));
  EXPECT_FALSE(printed["metadata"].contains("newMeta"));
  EXPECT_FALSE(printed["spec"].contains("futureSpec"));
  EXPECT_FALSE(printed["spec"]["clusters"][0].contains("weight"));
  EXPECT_FALSE(printed["status"].contains("observed"));

  // A copy shares nothing with its source.
  AddonInstall copy = *ai;
  // Writes go through the list, its element and the selector, which the input made present with
  // {}. If one of these were shared by pointer, the new label would appear in ai and the checks
  // below would fail.
  copy.spec.clusters->at(0).selector->matchLabels["k"] = "v";
  copy.metadata.labels["l"] = "v";
  EXPECT_TRUE(ai->spec.clusters->at(0).selector->matchLabels.empty());
  EXPECT_TRUE(ai->metadata.labels.empty());
}

TEST(AddonKindsTest, ValuesKeepTheirDocument) {
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so the number
  // has to stay an integer. The keys are not in alphabetical order, so a sorting JSON type would
  // be caught as well.
  const char* values = R"({"zeta":{"b":2,"a":1},"big":9007199254740993,"f":0.5,"s":"<&>"})";
  auto cfg = AddonConfig::FromJSON(J(std::string(R"({"spec":{"values":)") + values + "}}"));
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->spec.values.has_value());
  // Key order and integer precision are kept; no HTML escaping in the raw text.
  EXPECT_EQ(cfg->spec.values->raw, values);
  EXPECT_EQ(Compact(cfg->ToJSON()["spec"]["values"]),
            R"({"zeta":{"b":2,"a":1},"big":9007199254740993,"f":0.5,"s":"\u003c\u0026\u003e"})");

  // null values are absent; a present empty object is kept.
  auto none = AddonConfig::FromJSON(J(R"({"spec":{"values":null}})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->spec.values.has_value());
  auto empty = AddonConfig::FromJSON(J(R"({"spec":{"values":{}}})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->spec.values->raw, "{}");
}

TEST(AddonKindsTest, KeyOfTemplateOutputResource) {
  // Key joins apiVersion, kind and name with slashes, and a target cluster output adds its
  // namespace as a fourth part. An unset namespace leaves the trailing slash, so v1/ConfigMap/c/
  // differs in shape from the three-part v1/Secret/s. When both outputs are set the supervisor one
  // decides, and with neither the key is empty, even if a template is present.
  SupervisorNamespaceOutput sup{.apiVersion = "v1", .kind = "Secret", .name = "s"};
  TargetClusterOutput tgt{.apiVersion = "v1", .kind = "ConfigMap", .name = "c", .namespace_ = "n"};
  TargetClusterOutput tgtNoNs{.apiVersion = "v1", .kind = "ConfigMap", .name = "c"};
  struct Case {
    TemplateOutputResource r;
    std::string want;
  } cases[] = {
      {{.supervisorNamespaceOutput = sup}, "v1/Secret/s"},
      {{.supervisorNamespaceOutput = sup, .targetClusterOutput = tgt}, "v1/Secret/s"},
      {{.targetClusterOutput = tgt}, "v1/ConfigMap/c/n"},
      {{.targetClusterOutput = tgtNoNs}, "v1/ConfigMap/c/"},
      {{.template_ = "t"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.Key(), c.want);
}

TEST(AddonKindsTest, SetOutputRefKeepsOnlyReferences) {
  AddonConfig cfg;
  std::vector<TemplateOutputResource> outs = {
      {.supervisorNamespaceOutput =
           SupervisorNamespaceOutput{.apiVersion = "v1", .kind = "Secret", .name = "s"},
       .template_ = "a: {{ .x }}"},
      {.targetClusterOutput =
           TargetClusterOutput{.apiVersion = "v1", .kind = "ConfigMap", .name = "c"},
       .template_ = "b"},
  };
  // Copies the outputs into status with the template of each copy cleared, so template text does
  // not end up there. The caller's list keeps its templates, as the check on outs shows, and Key
  // still works because it does not depend on the template.
  cfg.SetOutputRef(outs);
  ASSERT_EQ(cfg.status.outputRef.size(), 2u);
  EXPECT_EQ(cfg.status.outputRef[0].template_, "");
  EXPECT_EQ(cfg.status.outputRef[0].Key(), "v1/Secret/s");
  EXPECT_EQ(cfg.status.outputRef[1].Key(), "v1/ConfigMap/c/");
  EXPECT_EQ(outs[0].template_, "a: {{ .x }}");
  // A second call replaces the earlier references instead of adding to them, so an empty list
  // clears the status.
  cfg.SetOutputRef({});
  EXPECT_TRUE(cfg.status.outputRef.empty());
}

TEST(AddonKindsTest, ConditionsAccessors) {
  ClusterAddon ca;
  ca.SetConditions({{.type = "Ready", .status = "True"}, {.type = "Paused", .status = "False"}});
  ASSERT_EQ(ca.GetConditions().size(), 2u);
  // The pointer is read after the call that made it, so GetConditions has to refer to the record's
  // own list rather than return a temporary. A missing type gives a null pointer, which callers
  // must test before use.
  const Condition* ready = FindCondition(ca.GetConditions(), ReadyCondition);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->status, "True");
  EXPECT_EQ(FindCondition(ca.GetConditions(), "Missing"), nullptr);
  AddonInstall ai;
  ai.SetConditions(ca.GetConditions());
  EXPECT_EQ(ai.status.conditions, ca.status.conditions);
  AddonConfig cfg;
  cfg.SetConditions({});
  EXPECT_TRUE(cfg.GetConditions().empty());
}

TEST(AddonKindsTest, WrongTypesAreClearErrors) {
  // Expected texts name the kind, the path to the bad value and what was wrong. Paths join object
  // keys with dots and add list positions in brackets, as in
  // spec.clusters[0].selector.matchLabels; a bad top-level value has no path. For generation, 1.5
  // is not whole, while 18446744073709551615 is 2^64 - 1, whole but above the signed 64-bit
  // maximum, so it gets the range message.
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"([1])", "cannot decode AddonInstall: expected object, got array"},
      {R"({"metadata":"x"})", "cannot decode AddonInstall: metadata: expected object, got string"},
      {R"({"metadata":{"name":5}})",
       "cannot decode AddonInstall: metadata.name: expected string, got number"},
      {R"({"metadata":{"labels":{"a":1}}})",
       "cannot decode AddonInstall: metadata.labels.a: expected string, got number"},
      {R"({"metadata":{"generation":1.5}})",
       "cannot decode AddonInstall: metadata.generation: expected integer, got 1.5"},
      {R"({"metadata":{"generation":18446744073709551615}})",
       "cannot decode AddonInstall: metadata.generation: number 18446744073709551615 out of range"},
      {R"({"spec":{"clusters":{}}})",
       "cannot decode AddonInstall: spec.clusters: expected array, got object"},
      {R"({"spec":{"clusters":[{"selector":{"matchLabels":[]}}]}})",
       "cannot decode AddonInstall: spec.clusters[0].selector.matchLabels: expected object, got "
       "array"},
      {R"({"spec":{"paused":"true"}})",
       "cannot decode AddonInstall: spec.paused: expected boolean, got string"},
      {R"({"status":{"conditions":[{"type":true}]}})",
       "cannot decode AddonInstall: status.conditions[0].type: expected string, got boolean"},
  };
  for (const auto& c : cases) {
    auto r = AddonInstall::FromJSON(J(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // The order field has a narrower range than a 64-bit integer: 2147483648 is 2^31, one more than
  // a signed 32-bit integer can hold.
  auto order = AddonConfigDefinition::FromJSON(J(R"({"spec":{"addonInstallPermission":)"
                                                 R"({"accessPolicies":[{"order":2147483648}]}}})"));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().Text(),
            "cannot decode AddonConfigDefinition: spec.addonInstallPermission.accessPolicies[0]."
            "order: number 2147483648 out of range");
  // Errors inside a list item keep the list's kind in the prefix and put the item's position first
  // in the path.
  auto list = AddonList::FromJSON(J(R"({"items":[{"spec":{"description":1}}]})"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(),
            "cannot decode AddonList: items[0].spec.description: expected string, got number");
}

TEST(AddonKindsTest, NullsReadAsEmpty) {
  // Null stands for a missing value at each depth used here: a map, a timestamp, a whole spec, a
  // list and an optional reference. The timestamp reads as an empty string, and the encoder writes
  // that state back as null, so the pair is stable.
  auto r = ClusterAddon::FromJSON(J(R"({"metadata":{"name":"x","labels":null,)"
                                    R"("creationTimestamp":null},"spec":null,"status":)"
                                    R"({"conditions":null,"releaseRef":null}})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->metadata.name, "x");
  EXPECT_FALSE(r->status.releaseRef.has_value());
  EXPECT_EQ(r->metadata.creationTimestamp, "");
}

TEST(AddonKindsTest, WellKnownNamesUseTheGroups) {
  // Compares the constants with names built from their group, so a renamed group cannot leave a
  // label behind. The std::string conversion provides the + operator. AddonReleaseVersionLabel
  // hangs off AddonLabelDomain, not AddonGroup.
  EXPECT_EQ(InternalAddonLabel, std::string(AddonGroup) + "/internal");
  EXPECT_EQ(DefaultAddonRepositoryInstallLabel,
            std::string(AddonGroup) + "/default-addon-repository-install");
  EXPECT_EQ(SkipManagedAddonRepositoryUpdateAnnotation,
            std::string(AddonGroup) + "/skip-ostra-managed-addon-repository-update");
  EXPECT_EQ(AddonReleaseVersionLabel, std::string(AddonLabelDomain) + "/addon-release-version");
  EXPECT_EQ(AddonInstall::kType.APIVersion(), "addons.drel.dev/v1alpha1");
  EXPECT_EQ(PackageInstall::kType.APIVersion(), "packaging.korvath.dev/v1alpha1");
  // Secret is in the core group, whose apiVersion is the bare version with no group and slash in
  // front.
  EXPECT_EQ(Secret::kType.APIVersion(), "v1");
}

}  // namespace
}  // namespace drel::api
