// Pure parts of the emulator: selectors, patches, printer-column paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pagination.h"
#include "patch.h"
#include "schema.h"
#include "selector.h"
#include "table.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

// Parsing throws on bad text, so a typing mistake in a fixture fails the test at once instead of
// yielding a null value.
Json J(const char* text) { return Json::parse(text); }

// Runs a table of selectors against one fixed set of labels, then a list of strings that must not
// parse.
TEST(LabelSelectorTest, ParsesAndMatchesEveryOperator) {
  Json labels = J(R"({"app":"web","tier":"front","empty":""})");
  struct Case {
    const char* selector;
    bool matches;
  };
  // The negative operators also match when the key is absent: both "missing!=x" and "missing notin
  // (web)" are true. A bare key asks only for presence, and "empty=" needs the label to exist with
  // an empty value. Terms separated by commas must all hold, as in the last row.
  for (const auto& c : std::vector<Case>{{"", true},
                                         {"app=web", true},
                                         {"app==web", true},
                                         {"app=db", false},
                                         {"app!=db", true},
                                         {"missing!=x", true},
                                         {"app in (db, web)", true},
                                         {"app notin (web)", false},
                                         {"missing notin (web)", true},
                                         {"tier", true},
                                         {"!tier", false},
                                         {"!missing", true},
                                         {"empty=", true},
                                         {"app=web, tier in (front),!missing", true}}) {
    auto s = LabelSelector::Parse(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().message;
    EXPECT_EQ(s->Matches(labels), c.matches) << c.selector;
  }
  // In turn: two words without an operator, a set without parentheses, a value without a key, a
  // stray word after a complete term, and an empty set.
  for (const char* bad : {"a b", "a in b", "=x", "a=b c", "a in ()"}) {
    auto s = LabelSelector::Parse(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().code, 400) << bad;
  }
}

// Checks the JSON form of a selector, where matchLabels and matchExpressions must hold together,
// and the difference between an empty and a null selector.
TEST(LabelSelectorTest, APIFormAndNullSelector) {
  auto s = LabelSelector::FromJson(J(
      R"({"matchLabels":{"a":"1"},"matchExpressions":[{"key":"b","operator":"NotIn","values":["2"]}]})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Matches(J(R"({"a":"1","b":"3"})")));
  // The label a still matches, but b is now "2", the value NotIn excludes, so the whole selector
  // fails.
  EXPECT_FALSE(s->Matches(J(R"({"a":"1","b":"2"})")));
  auto all = LabelSelector::FromJson(J("{}"));
  EXPECT_TRUE(all->Matches(J("{}"))) << "an empty selector matches everything";
  // A default-constructed Json is null, not an empty object. Swapping the two would turn a
  // selector for nothing into one for everything.
  auto none = LabelSelector::FromJson(Json());
  EXPECT_FALSE(none->Matches(J("{}"))) << "a null selector matches nothing";
}

// Null in the patch deletes b, c stays because the patch doesn't mention it, and e is added.
// Arrays are not merged: d goes from [1] to [2] as a whole.
TEST(PatchTest, MergePatch) {
  EXPECT_EQ(MergePatch(J(R"({"a":{"b":1,"c":2},"d":[1]})"), J(R"({"a":{"b":null,"e":3},"d":[2]})")),
            J(R"({"a":{"c":2,"e":3},"d":[2]})"));
}

TEST(PatchTest, JSONPatchOperationsAndErrors) {
  // The operations run in order, each on the result of the one before. Appending 3 gives a =
  // [1,2,3], and removing index 0 leaves [2,3]. In a pointer ~0 stands for ~ and ~1 for /, so
  // c~0d~1e finds the key "c~d/e". Its value 1 is copied to f, moved on to g and confirmed there,
  // which is why f is missing from the result.
  Json doc = J(R"({"a":[1,2],"b":{"c~d/e":1}})");
  auto r = JSONPatch(doc, J(R"([{"op":"add","path":"/a/-","value":3},{"op":"remove","path":"/a/0"},
      {"op":"copy","from":"/b/c~0d~1e","path":"/f"},{"op":"move","from":"/f","path":"/g"},
      {"op":"test","path":"/g","value":1}])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, J(R"({"a":[2,3],"b":{"c~d/e":1},"g":1})"));
  // Each patch fails for its own reason: removing a missing key, replacing a missing key, a test
  // whose value differs (1 against 9), and an unknown operation.
  for (const char* bad :
       {R"([{"op":"remove","path":"/nope"}])", R"([{"op":"replace","path":"/x","value":1}])",
        R"([{"op":"test","path":"/a/0","value":9}])", R"([{"op":"jump","path":"/a"}])"}) {
    EXPECT_FALSE(JSONPatch(doc, J(bad))) << bad;
  }
}

// Shows how the merge key chosen for a path decides the fate of a list, and how the $patch and
// $retainKeys directives act on an object.
TEST(PatchTest, StrategicMergeDirectives) {
  // StrategicMergePatch asks this callback for the merge key of a path. The kind is bound here
  // because the answer depends on it as well as on the path.
  auto keys = [](const std::string& p) { return BuiltinMergeKey("ServiceAccount", p); };
  Json sa = J(R"({"metadata":{"finalizers":["a"],"ownerReferences":[{"uid":"1","name":"x"}]},
                  "secrets":[{"name":"s1"}],"imagePullSecrets":[{"name":"p1"}]})");
  // The owner reference keeps uid "1" but changes its name from x to y. Merging by uid therefore
  // leaves one entry, where merging by name would leave two.
  auto r = StrategicMergePatch(
      sa, J(R"({"metadata":{"finalizers":["b"],"ownerReferences":[{"uid":"1","name":"y"}]},
      "secrets":[{"name":"s2"}],"imagePullSecrets":[{"name":"p2"}]})"),
      keys);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["metadata"]["finalizers"], J(R"(["a","b"])")) << "primitive lists merge";
  EXPECT_EQ((*r)["metadata"]["ownerReferences"], J(R"([{"uid":"1","name":"y"}])"))
      << "merged by uid";
  EXPECT_EQ((*r)["secrets"], J(R"([{"name":"s1"},{"name":"s2"}])")) << "merged by name";
  EXPECT_EQ((*r)["imagePullSecrets"], J(R"([{"name":"p2"}])"))
      << "lists without a key are replaced";
  // With "replace" the patch's object takes the place of the old one, so finalizers and
  // ownerReferences are gone. The directive itself doesn't appear in the result.
  auto replaced =
      StrategicMergePatch(sa, J(R"({"metadata":{"$patch":"replace","name":"n"}})"), keys);
  EXPECT_EQ((*replaced)["metadata"], J(R"({"name":"n"})"));
  // The list names the keys that may remain. Here a is dropped because it is not listed, b stays
  // although the patch gives it no value, and c comes from the patch.
  auto retained = StrategicMergePatch(J(R"({"spec":{"a":1,"b":2}})"),
                                      J(R"({"spec":{"$retainKeys":["b","c"],"c":3}})"), keys);
  EXPECT_EQ((*retained)["spec"], J(R"({"b":2,"c":3})"));
}

// Validation of custom resources against their structural schema, with the
// API server's messages.
TEST(SchemaTest, ValidatesTypesFormatsEnumsAndRequiredKeys) {
  // Each property stands for one rule: a required string, a bounded integer, a nullable date, an
  // enum, objects inside an array, a field of free form, and one that takes an integer or a
  // string.
  Json schema = J(R"({"type":"object","properties":{"spec":{"type":"object","required":["name"],
      "properties":{"name":{"type":"string"},"count":{"type":"integer","format":"int32"},
      "at":{"type":"string","format":"date-time","nullable":true},
      "state":{"type":"string","enum":["On","Off"]},
      "items":{"type":"array","items":{"type":"object","required":["k"],
                                       "properties":{"k":{"type":"string"}}}},
      "any":{"x-kubernetes-preserve-unknown-fields":true},
      "port":{"x-kubernetes-int-or-string":true}}}}})");
  struct Case {
    const char* spec;
    std::vector<std::string> messages;  // field: message
  };
  // The first two rows are valid and expect no messages; each of the others breaks one rule. For a
  // wrong type the message quotes the JSON type ("number") and not the value. The count 4294967296
  // is 2^32, an integer but beyond int32, so there the value is quoted. Array elements are counted
  // from zero, hence items[1] for the second.
  for (const auto& c : std::vector<Case>{
           {R"({"name":"a","count":3,"at":"2026-01-02T03:04:05Z","state":"On",
                "items":[{"k":"x"}],"any":{"a":[1]},"port":"http"})",
            {}},
           {R"({"name":"a","at":null,"port":8080})", {}},
           {R"({"name":1.5})",
            {"spec.name: Invalid value: \"number\": spec.name in body must be of type string: "
             "\"number\""}},
           {R"({})", {"spec.name: Required value"}},
           {R"({"name":"a","count":4294967296})",
            {"spec.count: Invalid value: 4294967296: spec.count in body must be of type int32: "
             "\"4294967296\""}},
           {R"({"name":"a","at":"yesterday"})",
            {"spec.at: Invalid value: \"yesterday\": spec.at in body must be of type "
             "date-time: \"yesterday\""}},
           {R"({"name":"a","state":"Maybe"})",
            {"spec.state: Unsupported value: \"Maybe\": supported values: \"On\", \"Off\""}},
           {R"({"name":"a","items":[{"k":"x"},{}]})", {"spec.items[1].k: Required value"}},
           {R"({"name":"a","port":true})",
            {"spec.port: Invalid value: \"boolean\": spec.port in body must be of type "
             "integer-or-string: \"boolean\""}}}) {
    std::vector<errors::Cause> causes;
    Json obj = Json{{"spec", J(c.spec)}};
    // Defaults are applied first, as for the CRDs. The null in "at" survives this because the
    // field is nullable, and validation then accepts it.
    ApplyDefaults(schema, obj);
    ValidateSchema(schema, obj, "", causes);
    std::vector<std::string> got;
    for (const auto& cause : causes) got.push_back(cause.field + ": " + cause.message);
    // The full list is compared, so an additional message fails the row just as a missing one
    // does.
    EXPECT_EQ(got, c.messages) << c.spec;
  }
}

// Covers the three outcomes for a null: a is dropped, b is dropped and then gets its default "x",
// and c keeps its null because it is nullable.
TEST(SchemaTest, NullsOfNonNullableFieldsCountAsAbsent) {
  Json schema = J(R"({"type":"object","properties":{
      "a":{"type":"string"},"b":{"type":"string","default":"x"},
      "c":{"type":"array","nullable":true,"items":{"type":"string"}}}})");
  Json obj = J(R"({"a":null,"b":null,"c":null})");
  ApplyDefaults(schema, obj);
  EXPECT_EQ(util::SortKeys(obj), J(R"({"b":"x","c":null})"));
}

// A continue token carries a resource version and the key to start from. The test covers the round
// trip, tokens that must be refused, and the replacement token sent with an expired one.
TEST(ContinueTokenTest, RoundTripsAndRejectsForeignTokens) {
  auto t = DecodeContinue(EncodeContinue({42, "ns/name"}));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->rv, 42u);
  EXPECT_EQ(t->start, "ns/name");
  auto latest = DecodeContinue(EncodeContinue({0, "/cluster-scoped"}));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->rv, 0u) << "a token for the current state";
  // The first is empty, the second has characters outside base64, and the third decodes to JSON
  // that holds a version tag but neither a resource version nor a start key.
  for (const char* bad :
       {"", "!!!", "eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ==" /* {"v":"meta.k8s.io/v1"} */}) {
    auto r = DecodeContinue(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, 400);
    EXPECT_THAT(r.error().message, ::testing::StartsWith("invalid continue token")) << bad;
  }
  APIError expired = ExpiredContinue({7, "ns/b"});
  EXPECT_EQ(expired.code, 410);
  EXPECT_EQ(expired.reason, "Expired");
  // The 410 status brings a new token along. It keeps the start key "ns/b" but has version 0
  // instead of 7, so a client can go on from the same place against the current state.
  auto fresh = DecodeContinue(expired.ToStatus()["metadata"]["continue"]);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->start, "ns/b");
  EXPECT_EQ(fresh->rv, 0u);
}

// The filter picks the condition by its type, not its position, and indexes count from zero. The
// outer braces are optional. With [*] the result is the first match, 1, not a list, and a missing
// path gives null instead of an error.
TEST(TableTest, JSONPathOfPrinterColumns) {
  Json obj = J(
      R"({"status":{"conditions":[{"type":"Synced","status":"False"},{"type":"Ready","status":"True"}]},
                   "spec":{"items":[{"n":1},{"n":2}]}})");
  EXPECT_EQ(EvalJSONPath(obj, R"(.status.conditions[?(@.type=="Ready")].status)"), "True");
  EXPECT_EQ(EvalJSONPath(obj, ".spec.items[1].n"), 2);
  EXPECT_EQ(EvalJSONPath(obj, "{.spec.items[*].n}"), 1);
  EXPECT_TRUE(EvalJSONPath(obj, ".spec.missing").is_null());
}

TEST(TableTest, HumanDurationLikeKubectl) {
  struct Case {
    long long seconds;
    const char* text;
  };
  // A single second below zero still reads as "0s", but five give "<invalid>". Short spans stay in
  // the smaller unit: 119 seconds are not split, while 125 become 2m5s. A second part that is zero
  // is left out, as in "10m". Years have 365 days, so 1100 days read 3y5d.
  for (const auto& c : std::vector<Case>{{-5, "<invalid>"},
                                         {-1, "0s"},
                                         {0, "0s"},
                                         {119, "119s"},
                                         {125, "2m5s"},
                                         {600, "10m"},
                                         {3 * 3600, "3h"},
                                         {3 * 3600 + 60, "3h1m"},
                                         {30 * 3600, "30h"},
                                         {3 * 86400 + 3600, "3d1h"},
                                         {30 * 86400, "30d"},
                                         {3 * 365 * 86400 + 86400 * 5, "3y5d"}}) {
    EXPECT_EQ(HumanDuration(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace drel::emulator
