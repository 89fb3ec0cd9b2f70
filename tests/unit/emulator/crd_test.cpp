// The shipped CustomResourceDefinitions and the program's records agree: every
// key the program writes is declared with a type that accepts it, and every
// declared key is one the program knows.
#include <gtest/gtest.h>

#include <map>

#include "api/addons.h"
#include "api/object.h"
#include "schema.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_raw.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "test_paths.h"

namespace drel::emulator {
namespace {

// Every field of every kind filled, in YAML for readability.
const char* kFull = R"(
Addon:
  spec: {description: metrics server}
AddonRelease:
  spec:
    addonRef: {name: metrics, namespace: ns}
    version: 1.0.0
    package: {refName: metrics.pkg, version: 1.0.0}
    addonConfigDefinitionRef: {name: def, namespace: ns}
    kubernetesVersionConstraints: ">=1.30"
    sourceVersionConstraints: ">=0.9"
    destinationVersionConstraints: "<2"
    dependsOn: [{addonRef: {name: cert-manager}}]
    upgradeStrategy: {stage: Pre, wait: Ready}
AddonRepository:
  spec:
    targetRepositoryName: standard
    version: v1
    fetch: {stowboxBundle: {imageURL: registry.example/standard:v1}}
  status: {conditions: [CONDITION]}
AddonRepositoryInstall:
  spec: {addonRepositoryRef: {name: standard, namespace: ns}}
  status: {conditions: [CONDITION]}
AddonInstall:
  spec:
    addonRef: {name: metrics, namespace: ns}
    clusters:
    - selector: SELECTOR
      namespaceSelector: SELECTOR
      constraints: {expression: "cluster.version > 1"}
    crossNamespaceSelection: Blocked
    addonConfigNameTemplate: c1-metrics
    releaseFilter: {ref: {name: metrics.1.0.0, namespace: ns}, selector: SELECTOR}
    paused: true
    stopMatchingBehavior: Delete
  status:
    conditions: [CONDITION]
    availableAddonReleases: [{name: metrics.1.0.0, namespace: ns, observedGeneration: 3}]
AddonConfig:
  spec:
    addonConfigDefinitionRef: {name: def, namespace: ns}
    clusterName: c1
    values: {replicas: 2, nested: {list: [1, "two", null]}}
  status:
    conditions: [CONDITION]
    clusterServiceAccount: sa
    fieldErrors: [{field: spec.values.replicas, type: FieldValueInvalid, detail: d, badValue: "x"}]
    observedGeneration: 4
    observedSchemaUID: 0b6f7c1e-0000-4000-8000-000000000000
    outputRef: [OUTPUT]
    outputHash: abc
    outputLastUpdated: "2026-01-02T03:04:05Z"
AddonConfigDefinition:
  spec:
    schema: {openAPIV3Schema: {type: object, properties: {replicas: {type: integer}}}}
    templateInputResources:
    - inputName: cluster
      apiVersion: cluster.x-k8s.io/v1beta2
      kind: Cluster
      name: c1
      namespace: ns
      scope: Namespaced
      selector: SELECTOR
      constraints: [{operator: Exists}]
    templateOutputResources: [OUTPUT]
    addonInstallPermission:
      accessPolicies: [{order: 1, targetNamespace: kube-system, rules: [RULE]}]
ClusterAddon:
  spec: {clusterName: c1, addonRef: {name: metrics}, paused: true}
  status:
    conditions: [CONDITION]
    candidateAddonInstalls: [{name: metrics-c1, namespace: ns, observedGeneration: 1}]
    activeAddonInstall: {name: metrics-c1, namespace: ns}
    releaseRef: {name: metrics.1.0.0, namespace: ns}
    addonConfigName: c1-metrics
ServiceAccountExport:
  spec:
    clusterName: c1
    rules: [RULE]
    serviceAccountTargetRef:
      tokenSecretRef: {name: token, namespace: ns}
      kubeconfigSecretRef: {name: kubeconfig, namespace: ns}
    paused: true
)";

// These four constants stand in for the upper-case placeholders in kFull. Each fills its record's
// keys with values of the right JSON type, because the expanded document is checked against the
// schema as well as against what the program writes.
const char* kCondition =
    R"({"type":"Ready","status":"True","observedGeneration":2,"lastTransitionTime":"2026-01-02T03:04:05Z","reason":"Reconciled","message":"ok"})";
const char* kSelector =
    R"({"matchLabels":{"a":"b"},"matchExpressions":[{"key":"k","operator":"In","values":["v"]}]})";
// Both kinds of output and the template are set at once, so that one record covers all these keys
// wherever OUTPUT appears: in the status of AddonConfig and in the spec of AddonConfigDefinition.
const char* kOutput =
    R"({"supervisorNamespaceOutput":{"apiVersion":"v1","kind":"Secret","name":"s"},"targetClusterOutput":{"apiVersion":"v1","kind":"ConfigMap","name":"c","namespace":"n","scope":"Namespaced","referenceType":"Direct"},"template":"t"})";
const char* kRule =
    R"({"verbs":["get"],"apiGroups":[""],"resources":["configmaps"],"resourceNames":["x"],"nonResourceURLs":["/healthz"]})";

// Replaces the placeholder strings by their records.
Json Expand(const Json& v) {
  // Only a string that equals a placeholder as a whole is replaced. The parsed record is returned
  // as it is, without another pass, so a placeholder written inside kCondition or its siblings
  // would stay a plain string.
  if (v.is_string()) {
    static const std::map<std::string, const char*> kParts{
        {"CONDITION", kCondition}, {"SELECTOR", kSelector}, {"OUTPUT", kOutput}, {"RULE", kRule}};
    auto it = kParts.find(v.get<std::string>());
    return it == kParts.end() ? v : Json::parse(it->second);
  }
  // Starting from a copy keeps numbers, booleans and nulls as they are and gives objects and
  // arrays their final shape. The loops below then only overwrite the children.
  Json out = v;
  if (v.is_object()) {
    // The keys come from the copy of v, so v[k] always finds its key. That matters because
    // operator[] on a const Json must not be given a missing one.
    for (auto& [k, e] : out.items()) e = Expand(v[k]);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); i++) out[i] = Expand(v[i]);
  }
  return out;
}

// Loads the OpenAPI schema of one kind from its CRD in the source tree. A missing file or bad YAML
// gives null, which the caller's is_object() assertion turns into a failure that names the kind.
Json Schema(const std::string& kind) {
  // The plural is part of the file name: AddonConfig becomes addonconfigs. AddonRepository doesn't
  // follow the rule and is set by hand below; AddonRepositoryInstall does follow it and ends in
  // "installs". A new kind with an irregular plural needs its own line.
  std::string plural = util::ToLower(kind) + (kind.ends_with("s") ? "es" : "s");
  if (kind == "AddonRepository") plural = "addonrepositories";
  auto text = util::ReadFile(std::string(test_paths::SourceDir()) + "/deploy/crds/addons.drel.dev_" +
                             plural + ".yaml");
  if (!text) return nullptr;
  auto crd = util::YAMLToJSON(*text, true);
  if (!crd) return nullptr;
  // Only the first entry of versions is read, so a second version added to a CRD would not be
  // covered by this test.
  return (*crd)["spec"]["versions"][0]["schema"]["openAPIV3Schema"];
}

// The keys the schema would prune and the errors it would report.
std::vector<std::string> Problems(const Json& schema, Json body) {
  // The body is taken by value because the steps below change it: they erase, prune and fill in
  // defaults. The order matters, as each step works on what the one before has left.
  std::vector<std::string> out;
  // Metadata belongs to the API server and not to the single CRD, so its keys are not looked up in
  // the schema.
  body.erase("metadata");
  PruneUnknown(schema, body, "", out);
  // At this point the list holds nothing but the pruned paths. The prefix has to be added before
  // the validation messages are appended, or they would get it too.
  for (auto& u : out) u = "unknown field " + u;
  // Defaults come before validation, so a required key that has a default is not reported as
  // missing, and nulls in fields that are not nullable count as absent.
  ApplyDefaults(schema, body);
  std::vector<errors::Cause> causes;
  ValidateSchema(schema, body, "", causes);
  for (const auto& c : causes) out.push_back(c.field + ": " + c.message);
  return out;
}

// A kind's record: decoded from JSON, and as the program writes it.
template <typename K>
Json Written(const Json& doc) {
  auto r = K::FromJSON(doc);
  if (!r) return Json(r.error().Text());
  // What the server reads: the written text, parsed.
  return util::ExpandRawJSON(api::Printable(*r));
}

// Writes a record in which only the type and a name are set. It shows what the program emits for
// fields nobody filled in, which the schema has to accept just like full ones.
template <typename K>
Json WrittenEmpty() {
  K k{};
  api::SetTypeMeta(k);
  k.metadata.name = "x";
  return api::Printable(k);
}

// Takes each kind through the same path: expand its entry of kFull, decode and write it with the
// program's record, compare the result with the input, then check it against the CRD. A field
// added to a record should be added to kFull too, since one that is left out when unset would
// otherwise go unnoticed here.
TEST(CRDTest, EveryFieldTheProgramWritesIsDeclaredAndTyped) {
  auto all = util::YAMLToJSON(kFull, true);
  ASSERT_TRUE(all) << all.error().Text();
  using Writer = Json (*)(const Json&);
  using EmptyWriter = Json (*)();
  // Plain function pointers to the template instances let one loop handle kinds whose C++ types
  // have nothing in common.
  struct Kind {
    std::string name;
    Writer write;
    EmptyWriter empty;
  };
  // The name serves as the key into kFull, as the source of the CRD's file name and as the
  // document's kind, so it must be spelled exactly as in all three.
  std::vector<Kind> kinds = {
      {"Addon", Written<api::Addon>, WrittenEmpty<api::Addon>},
      {"AddonRelease", Written<api::AddonRelease>, WrittenEmpty<api::AddonRelease>},
      {"AddonRepository", Written<api::AddonRepository>, WrittenEmpty<api::AddonRepository>},
      {"AddonRepositoryInstall", Written<api::AddonRepositoryInstall>,
       WrittenEmpty<api::AddonRepositoryInstall>},
      {"AddonInstall", Written<api::AddonInstall>, WrittenEmpty<api::AddonInstall>},
      {"AddonConfig", Written<api::AddonConfig>, WrittenEmpty<api::AddonConfig>},
      {"AddonConfigDefinition", Written<api::AddonConfigDefinition>,
       WrittenEmpty<api::AddonConfigDefinition>},
      {"ClusterAddon", Written<api::ClusterAddon>, WrittenEmpty<api::ClusterAddon>},
      {"ServiceAccountExport", Written<api::ServiceAccountExport>,
       WrittenEmpty<api::ServiceAccountExport>},
  };
  // Without this check, a kind added to the YAML but not to the table would be skipped silently.
  ASSERT_EQ(kinds.size(), all->size());
  for (const auto& k : kinds) {
    Json schema = Schema(k.name);
    // This assertion ends the whole test, while the expectations further down let the remaining
    // kinds run.
    ASSERT_TRUE(schema.is_object()) << k.name;
    Json doc = Expand((*all)[k.name]);
    // The YAML entries hold only spec and status. The type fields are added because the comparison
    // below strips nothing but metadata, and the written record carries them as well.
    doc["apiVersion"] = "addons.drel.dev/v1alpha1";
    doc["kind"] = k.name;
    doc["metadata"] = Json{{"name", "x"}, {"namespace", "ns"}};
    Json written = k.write(doc);
    // The program knows every key of the full document (its metadata aside)...
    Json body = written;
    body.erase("metadata");
    doc.erase("metadata");
    // Sorting both sides makes the comparison independent of key order, which differs between the
    // YAML and the record's own writing order. A key the record doesn't know is lost in decoding
    // and shows up here as a difference.
    EXPECT_EQ(util::SortKeys(body), util::SortKeys(doc)) << k.name;
    // ...and the schema takes all of them, as well as the empty record.
    EXPECT_EQ(Problems(schema, written), std::vector<std::string>{}) << k.name;
    // This catches a key that the schema requires but the program leaves out when empty; it would
    // be listed as "Required value".
    EXPECT_EQ(Problems(schema, k.empty()), std::vector<std::string>{}) << k.name << " (empty)";
  }
}

}  // namespace
}  // namespace drel::emulator
