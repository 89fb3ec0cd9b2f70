// Merge, JSON and strategic merge patches.
#include "patch.h"

#include <gtest/gtest.h>

#include "unit/emulator/parse.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

using testing::J;

// A merge patch goes down into objects but not into arrays: b is removed by its null, c is
// untouched, and d is replaced outright.
TEST(PatchTest, MergePatch) {
  EXPECT_EQ(MergePatch(J(R"({"a":{"b":1,"c":2},"d":[1]})"), J(R"({"a":{"b":null,"e":3},"d":[2]})")),
            J(R"({"a":{"c":2,"e":3},"d":[2]})"));
}

TEST(PatchTest, JSONPatchOperationsAndErrors) {
  Json doc = J(R"({"a":[1,2],"b":{"c~d/e":1}})");
  // The steps build on one another: a becomes [1,2,3], then [2,3]; the escaped pointer c~0d~1e
  // reads the key "c~d/e"; its 1 passes through f to g, where the last operation checks it.
  auto r = JSONPatch(doc, J(R"([{"op":"add","path":"/a/-","value":3},{"op":"remove","path":"/a/0"},
      {"op":"copy","from":"/b/c~0d~1e","path":"/f"},{"op":"move","from":"/f","path":"/g"},
      {"op":"test","path":"/g","value":1}])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, J(R"({"a":[2,3],"b":{"c~d/e":1},"g":1})"));
  // Missing targets, a failed test and an unknown operation each make the patch as a whole fail.
  for (const char* bad :
       {R"([{"op":"remove","path":"/nope"}])", R"([{"op":"replace","path":"/x","value":1}])",
        R"([{"op":"test","path":"/a/0","value":9}])", R"([{"op":"jump","path":"/a"}])"}) {
    EXPECT_FALSE(JSONPatch(doc, J(bad))) << bad;
  }
}

TEST(PatchTest, StrategicMergeDirectives) {
  // The merge key depends on both kind and path, so the same field name may merge in one kind and
  // be replaced in another.
  auto keys = [](const std::string& p) { return BuiltinMergeKey("ServiceAccount", p); };
  Json sa = J(R"({"metadata":{"finalizers":["a"],"ownerReferences":[{"uid":"1","name":"x"}]},
                  "secrets":[{"name":"s1"}],"imagePullSecrets":[{"name":"p1"}]})");
  auto r = StrategicMergePatch(
      sa, J(R"({"metadata":{"finalizers":["b"],"ownerReferences":[{"uid":"1","name":"y"}]},
      "secrets":[{"name":"s2"}],"imagePullSecrets":[{"name":"p2"}]})"),
      keys);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["metadata"]["finalizers"], J(R"(["a","b"])")) << "primitive lists merge";
  EXPECT_EQ((*r)["metadata"]["ownerReferences"], J(R"([{"uid":"1","name":"y"}])"))
      << "merged by uid";
  // Since s2 matches no existing name it is appended after s1. For imagePullSecrets no merge key
  // is found, so p1 is lost.
  EXPECT_EQ((*r)["secrets"], J(R"([{"name":"s1"},{"name":"s2"}])")) << "merged by name";
  EXPECT_EQ((*r)["imagePullSecrets"], J(R"([{"name":"p2"}])"))
      << "lists without a key are replaced";
  // Everything in the old metadata goes, and the directive is consumed rather than stored.
  auto replaced =
      StrategicMergePatch(sa, J(R"({"metadata":{"$patch":"replace","name":"n"}})"), keys);
  EXPECT_EQ((*replaced)["metadata"], J(R"({"name":"n"})"));
  // Of the old keys only b is on the list, so a is removed even though the patch never sets it to
  // null.
  auto retained = StrategicMergePatch(J(R"({"spec":{"a":1,"b":2}})"),
                                      J(R"({"spec":{"$retainKeys":["b","c"],"c":3}})"), keys);
  EXPECT_EQ((*retained)["spec"], J(R"({"b":2,"c":3})"));
}

}  // namespace
}  // namespace drel::emulator
