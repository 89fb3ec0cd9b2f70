/*
 * Decodes JSON text into Kubernetes-style records and writes them back, comparing exact strings so
 * that key order, presence and spelling all count. Text goes through J into a record's FromJSON,
 * then ToJSON and MarshalJSON turn it back into text. ToJSON keeps fields the record type does not
 * model, while Printable leaves them out, and two tests compare both outputs of the same object.
 * Other tests start from a record built in code, to show which fields are written when nothing was
 * read.
 */
#include <gtest/gtest.h>

#include "api/api.h"
#include "unit/api/round_trip.h"
#include "util/json.h"
#include "util/json_object.h"

namespace drel::api {
namespace {

using testing::J;
using testing::RoundTrip;

// Checked at compile time: a record type that stops meeting the concept breaks the build of this
// test instead of failing at run time.
static_assert(Object<Secret> && Object<ConfigMap> && Object<ServiceAccount> && Object<Namespace>);
static_assert(ObjectList<SecretList> && ObjectList<ConfigMapList>);

// Base64 is undone on reading and redone on writing, so code that uses data sees "hello" while the
// wire text stays "aGVsbG8=".
TEST(CoreTest, SecretDataIsBase64AndRoundTrips) {
  auto s = Secret::FromJSON(J(R"({"kind":"Secret","apiVersion":"v1",
      "metadata":{"name":"c1-kubeconfig","namespace":"ns","creationTimestamp":"2026-01-02T03:04:05Z",
                  "extra":{"k":1}},
      "data":{"value":"aGVsbG8="},"type":"cluster.x-k8s.io/secret","future":true})"));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->data.at("value"), "hello");
  EXPECT_EQ(s->metadata.name, "c1-kubeconfig");
  EXPECT_EQ(
      util::MarshalJSON(s->ToJSON()),
      R"({"kind":"Secret","apiVersion":"v1","metadata":{"name":"c1-kubeconfig","namespace":"ns",)"
      R"("creationTimestamp":"2026-01-02T03:04:05Z","extra":{"k":1}},"data":{"value":"aGVsbG8="},)"
      R"("type":"cluster.x-k8s.io/secret","future":true})");
  // Same object, but metadata.extra and the top-level future are gone, since only modelled fields
  // are printed.
  EXPECT_EQ(
      util::MarshalJSON(Printable(*s)),
      R"({"kind":"Secret","apiVersion":"v1","metadata":{"name":"c1-kubeconfig","namespace":"ns",)"
      R"("creationTimestamp":"2026-01-02T03:04:05Z"},"data":{"value":"aGVsbG8="},)"
      R"("type":"cluster.x-k8s.io/secret"})");
}

TEST(CoreTest, EmptyConfigMapWritesNullCreationTimestamp) {
  // Nothing but the name is set. The empty kind, apiVersion and data are left out, yet
  // creationTimestamp is still written, as null.
  ConfigMap cm;
  cm.metadata.name = "p.app";
  EXPECT_EQ(util::MarshalJSON(cm.ToJSON()),
            R"({"metadata":{"name":"p.app","creationTimestamp":null}})");
}

// Kinds outside the add-on group: decoding and writing back gives the same
// text, so keys, order and presence match, and fields not modelled survive.
TEST(CoreTest, OtherKindsRoundTripExactly) {
  struct Case {
    std::string name, got, json;
  };
  // The round trip runs while the table is being built, before the loop compares anything. A
  // decode failure does not stop the test; it arrives in got as "error: ..." and shows up as a
  // mismatch against json.
  auto c = [](std::string name, auto roundTrip, std::string json) {
    return Case{name, roundTrip(json), json};
  };
  // Each text must already be in the form the writer produces: compact, with creationTimestamp
  // present even when null. Explicit false values such as "immutable":false are included because a
  // writer that dropped false would lose them.
  Case cases[] = {
      c("ConfigMap", RoundTrip<ConfigMap>,
        R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"p.app","namespace":"n",)"
        R"("creationTimestamp":null,"labels":{"a":"b"}},"immutable":false,"data":{"k":"v"},)"
        R"("binaryData":{"b":"AAEC"}})"),
      c("ServiceAccount", RoundTrip<ServiceAccount>,
        R"({"kind":"ServiceAccount","apiVersion":"v1","metadata":{"name":"p-n-sa",)"
        R"("creationTimestamp":null},"secrets":[{"name":"t"}],"imagePullSecrets":[{"name":"r"}],)"
        R"("automountServiceAccountToken":false})"),
      c("Namespace", RoundTrip<Namespace>,
        R"({"kind":"Namespace","apiVersion":"v1","metadata":{"name":"korvath-system-drel",)"
        R"("creationTimestamp":null},"spec":{"finalizers":["kubernetes"]},"status":{"phase":"Active"}})"),
      c("ClusterRole", RoundTrip<ClusterRole>,
        R"({"kind":"ClusterRole","apiVersion":"rbac.authorization.k8s.io/v1","metadata":)"
        R"({"name":"p-n-cluster-role","creationTimestamp":null},"rules":[{"verbs":["*"],)"
        R"("apiGroups":["*"],"resources":["*"]}],"aggregationRule":{"clusterRoleSelectors":[]}})"),
      c("Cluster", RoundTrip<Cluster>,
        R"({"kind":"Cluster","apiVersion":"cluster.x-k8s.io/v1beta2","metadata":{"name":"c1",)"
        R"("namespace":"ns","creationTimestamp":null},"spec":{"topology":{"version":"v1.31.0"}},)"
        R"("status":{"phase":"Provisioned"}})"),
      c("PackageInstall with unknown fields", RoundTrip<PackageInstall>,
        R"({"kind":"PackageInstall","apiVersion":"packaging.korvath.dev/v1alpha1","metadata":)"
        R"({"name":"p","namespace":"n","creationTimestamp":null},"spec":{"values":[{"secretRef":)"
        R"({"name":"p-n-values"}}],"serviceAccountName":"p-n-sa","packageRef":{"refName":"x"}},)"
        R"("status":{"conditions":[{"type":"ReconcileSucceeded","status":"True"}],)"
        R"("friendlyDescription":"ok"}})"),
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.json) << k.name;
}

TEST(CoreTest, PackageInstallValuesAndConditions) {
  // The document has no status at all, so asking for a condition must give false rather than fail.
  auto none = PackageInstall::FromJSON(J(R"({"metadata":{"name":"p"},"spec":{}})"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->spec.values.empty());
  EXPECT_FALSE(none->HasTrueCondition(ReconcileSucceededCondition));

  auto two = PackageInstall::FromJSON(
      J(R"({"spec":{"values":[{"secretRef":{"name":"a"}},{"configMapRef":{"name":"b"}}]},)"
        R"("status":{"conditions":[{"type":"ReconcileSucceeded","status":"False"},)"
        R"({"type":"Reconciling","status":"True"}]}})"));
  ASSERT_TRUE(two);
  // Both entries are kept in order, although the second holds a configMapRef; its secretRef is
  // then empty, so callers must check before dereferencing.
  ASSERT_EQ(two->spec.values.size(), 2u);
  EXPECT_EQ(two->spec.values[0].secretRef->name, "a");
  EXPECT_FALSE(two->spec.values[1].secretRef.has_value());
  // The condition type is present here but its status is "False". Matching on the type alone is
  // not enough.
  EXPECT_FALSE(two->HasTrueCondition(ReconcileSucceededCondition));
  EXPECT_TRUE(two->HasTrueCondition("Reconciling"));
}

// Unlike the optional fields of a ConfigMap, rules is written even when unset, as null rather than
// an empty list.
TEST(CoreTest, ClusterRoleWithoutRulesWritesNull) {
  ClusterRole r;
  r.metadata.name = "x";
  EXPECT_EQ(util::MarshalJSON(r.ToJSON()),
            R"({"metadata":{"name":"x","creationTimestamp":null},"rules":null})");
}

// The message must name the kind and the path down to the failing key, data.value, so a reader can
// find the bad entry.
TEST(CoreTest, BadBase64IsAnError) {
  auto s = Secret::FromJSON(J(R"({"data":{"value":"!!"}})"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("cannot decode Secret: data.value: illegal base64"),
            std::string::npos)
      << s.error().Text();
}

// Objects from a server may hold many keys and deep values: reading and
// writing them back keeps every key in order, and the deepest value a body
// may hold is copied without running out of stack.
TEST(CoreTest, ManyUnknownKeysAndDeepValuesRoundTrip) {
  // Keys run downwards, from "k2999":0 to "k0":2999, so a container that sorted its keys would
  // change the text. Each piece starts with a comma because it is appended after the data object.
  std::string keys;
  for (int i = 0; i < 3000; ++i)
    keys += ",\"k" + std::to_string(2999 - i) + "\":" + std::to_string(i);
  // The root and metadata objects around this value add two levels, so the nesting totals
  // kMaxJSONDepth - 2 and stays within the parser's limit.
  std::string deep =
      std::string(util::kMaxJSONDepth - 4, '[') + std::string(util::kMaxJSONDepth - 4, ']');
  std::string text =
      R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"a","creationTimestamp":null,"deep":)" +
      deep + R"(},"data":{"x":"1"})" + keys + "}";
  auto cm = ConfigMap::FromJSON(J(text));
  ASSERT_TRUE(cm) << cm.error().Text();
  EXPECT_EQ(util::MarshalJSON(cm->ToJSON()), text);
  // Printing drops the deep value and all 3000 unknown keys at once.
  EXPECT_EQ(
      util::MarshalJSON(Printable(*cm)),
      R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"a","creationTimestamp":null},"data":{"x":"1"}})");
}

}  // namespace
}  // namespace drel::api
