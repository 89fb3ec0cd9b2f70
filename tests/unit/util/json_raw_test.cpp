/*
 * Checks JSON nodes that carry their source text: the JSON writer keeps number spellings, while
 * expansion and the YAML writer work on the parsed value.
 */
#include "util/json_raw.h"

#include <gtest/gtest.h>

#include "util/yaml_write.h"

namespace drel::util {
namespace {

Json Tree() {
  Json t = Json::object();
  t["name"] = "x";
  // Parsing and rewriting would turn 1.50 into 1.5 and 1e3 into 1000, so these spellings show
  // whether the text was carried.
  t["values"] = RawJSONNode(R"({"a":[1.50,{}],"b":"<&>","c":{"d":1e3}})");
  t["empty"] = RawJSONNode("");
  return t;
}

// Only layout and HTML escaping may change the carried text, and its indentation continues from
// the depth of the node.
TEST(JSONRawTest, CarriedTextIsWrittenAsItWas) {
  struct Case {
    std::string name;
    JSONOptions options;
    std::string want;
  } cases[] = {
      {"compact", {.indent = ""},
       R"({"name":"x","values":{"a":[1.50,{}],"b":"\u003c\u0026\u003e","c":{"d":1e3}},"empty":null})"},
      {"without HTML escapes", {.indent = "", .escapeHTML = false},
       R"({"name":"x","values":{"a":[1.50,{}],"b":"<&>","c":{"d":1e3}},"empty":null})"},
      {"indented at its depth", {.indent = "  ", .escapeHTML = false},
       "{\n  \"name\": \"x\",\n  \"values\": {\n    \"a\": [\n      1.50,\n      {}\n    ],\n"
       "    \"b\": \"<&>\",\n    \"c\": {\n      \"d\": 1e3\n    }\n  },\n  \"empty\": null\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarshalJSON(Tree(), c.options), c.want) << c.name;
}

TEST(JSONRawTest, ReadersSeeTheParsedValue) {
  EXPECT_EQ(RawJSONText(Tree()["values"]), R"({"a":[1.50,{}],"b":"<&>","c":{"d":1e3}})");
  // Ordinary strings and ordinary binary values are not taken for carried text.
  EXPECT_FALSE(RawJSONText(Json("text")));
  EXPECT_FALSE(RawJSONText(Json::binary({1, 2})));

  Json expanded = ExpandRawJSON(Tree());
  EXPECT_EQ(expanded["values"]["c"]["d"], 1000.0);
  EXPECT_TRUE(expanded["empty"].is_null());
  // Text that does not parse becomes a plain string.
  EXPECT_EQ(ExpandRawJSON(RawJSONNode("not json")), "not json");
  EXPECT_EQ(MarshalYAML(Tree(), {.indent = 2}),
            "name: x\nvalues:\n  a:\n    - 1.5\n    - {}\n  b: <&>\n  c:\n    d: 1000\nempty: null\n");
}

}  // namespace
}  // namespace drel::util
