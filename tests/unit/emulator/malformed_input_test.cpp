// Malformed patches and selectors get the client errors a real server gives
// (400 Bad Request or 422 Unprocessable Entity), never an internal error.
#include <gtest/gtest.h>

#include "patch.h"
#include "selector.h"
#include "unit/emulator/parse.h"

namespace drel::emulator {
namespace {

using testing::J;

// Feeds JSONPatch operations with members of the wrong type and array indexes too large for an
// integer. Each has to come back as a 422 with the exact message, not as an exception from the
// JSON library or the number conversion.
TEST(MalformedInputTest, JSONPatch) {
  // The array a has two elements. The index 18446744073709551616 is 2^64, one more than a 64-bit
  // unsigned integer holds; if it wrapped around to 0, the remove would hit a real element instead
  // of failing.
  const Json doc = J(R"({"a":[1,2],"m":{"k":"v"}})");
  struct Case {
    const char* ops;
    int code;
    const char* message;
  } cases[] = {
      {R"([{"op":5,"path":"/a"}])", 422, "Unexpected kind: unknown"},
      {R"([{"op":["add"],"path":"/a","value":1}])", 422, "Unexpected kind: unknown"},
      {R"([{"op":"add","path":7,"value":1}])", 422,
       "json: cannot unmarshal number into Go value of type string"},
      {R"([{"op":"copy","from":{},"path":"/b"}])", 422,
       "json: cannot unmarshal object into Go value of type string"},
      {R"([{"op":"replace","path":"/a/99999999999999999999999","value":1}])", 422,
       "Unable to access invalid index: 99999999999999999999999: invalid index referenced"},
      {R"([{"op":"remove","path":"/a/18446744073709551616"}])", 422,
       "Unable to remove nonexistent key: 18446744073709551616: missing value"},
      {R"([{"op":"add","path":"/a/18446744073709551616/x","value":1}])", 422,
       "doc is missing path: \"/a/18446744073709551616/x\": missing value"},
  };
  for (const auto& c : cases) {
    auto r = JSONPatch(doc, J(c.ops));
    // The loop must stop here if the patch succeeds, because a successful result has no error to
    // read in the lines below.
    ASSERT_FALSE(r) << c.ops;
    EXPECT_EQ(r.error().code, c.code) << c.ops;
    EXPECT_EQ(r.error().message, c.message) << c.ops;
  }
}

// A $patch directive that is not a string is refused with 400 at each depth: at the root, in a
// nested object and in a list element. The element has the same uid as the one in the document, so
// it is matched by its merge key.
TEST(MalformedInputTest, StrategicMergePatchDirective) {
  const Json doc = J(R"({"metadata":{"ownerReferences":[{"uid":"1"}]}})");
  auto keys = [](const std::string& path) { return BuiltinMergeKey("ServiceAccount", path); };
  for (const char* patch : {R"({"$patch":5})", R"({"metadata":{"$patch":["replace"]}})",
                            R"({"metadata":{"ownerReferences":[{"uid":"1","$patch":{}}]}})"}) {
    auto r = StrategicMergePatch(doc, J(patch), keys);
    ASSERT_FALSE(r) << patch;
    EXPECT_EQ(r.error().code, 400) << patch;
    // Only the start of the message is fixed, since the remainder depends on the value that was
    // sent.
    EXPECT_TRUE(r.error().message.starts_with("unknown patch type: ")) << r.error().message;
  }
  // A null directive is no directive.
  EXPECT_TRUE(StrategicMergePatch(doc, J(R"({"metadata":{"$patch":null,"a":1}})"), keys));
}

// Each row puts one wrong JSON type in one place of the selector. The message names the type
// found, the path of the field and the Go type expected there, so an error in an element (values:
// [1]) reads differently from one in the list itself.
TEST(MalformedInputTest, LabelSelectorObject) {
  struct Case {
    const char* selector;
    const char* message;
  } cases[] = {
      {R"({"matchLabels":{"app":5}})",
       "json: cannot unmarshal number into Go struct field LabelSelector.matchLabels of type "
       "string"},
      {R"({"matchLabels":["app"]})",
       "json: cannot unmarshal array into Go struct field LabelSelector.matchLabels of type "
       "map[string]string"},
      {R"({"matchExpressions":[{"key":"a","operator":"In","values":[1]}]})",
       "json: cannot unmarshal number into Go struct field LabelSelector.matchExpressions.values "
       "of type string"},
      {R"({"matchExpressions":[{"key":"a","operator":true}]})",
       "json: cannot unmarshal bool into Go struct field LabelSelector.matchExpressions.operator "
       "of type string"},
      {R"({"matchExpressions":[{"key":{},"operator":"Exists"}]})",
       "json: cannot unmarshal object into Go struct field LabelSelector.matchExpressions.key of "
       "type string"},
      {R"({"matchExpressions":["a"]})",
       "json: cannot unmarshal string into Go struct field LabelSelector.matchExpressions of type "
       "v1.LabelSelectorRequirement"},
      {R"({"matchExpressions":{"key":"a"}})",
       "json: cannot unmarshal object into Go struct field LabelSelector.matchExpressions of type "
       "[]v1.LabelSelectorRequirement"},
  };
  for (const auto& c : cases) {
    auto r = LabelSelector::FromJson(J(c.selector));
    ASSERT_FALSE(r) << c.selector;
    EXPECT_EQ(r.error().code, 400) << c.selector;
    EXPECT_EQ(r.error().message, c.message) << c.selector;
  }
  // Null members read as absent.
  auto ok = LabelSelector::FromJson(J(R"({"matchLabels":null,"matchExpressions":null})"));
  // With both members null the selector counts as empty and matches every object. That differs
  // from a selector that is itself null, which matches nothing.
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->Matches(J(R"({"a":"b"})")));
}

// A selector on metadata.name meets objects where metadata is a string or the name is a number.
// The answer has to be "no match" and not an exception, since a lookup that assumes an object
// would throw on the first.
TEST(MalformedInputTest, FieldSelectorOnOddObjects) {
  // A default ResourceType is enough here, because the selector uses only metadata.name.
  auto fs = FieldSelector::Parse("metadata.name=a", ResourceType{});
  ASSERT_TRUE(fs);
  EXPECT_FALSE(fs->Matches(J(R"({"metadata":"a"})")));
  EXPECT_FALSE(fs->Matches(J(R"({"metadata":{"name":5}})")));
  EXPECT_TRUE(fs->Matches(J(R"({"metadata":{"name":"a"}})")));
}

}  // namespace
}  // namespace drel::emulator
