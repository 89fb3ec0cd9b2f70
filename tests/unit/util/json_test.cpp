#include "util/json.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/json_raw.h"

namespace drel::util {
namespace {

TEST(JsonTest, GoStyleOutput) {
  Json v =
      Json::parse(R"({"b":"<a&b>","a":[],"c":{},"d":1.0,"e":1e21,"f":0.0000001,"g":2.5,"h":-3})");
  EXPECT_EQ(
      MarshalJSON(v),
      R"({"b":"\u003ca\u0026b\u003e","a":[],"c":{},"d":1,"e":1e+21,"f":1e-7,"g":2.5,"h":-3})");
  EXPECT_EQ(MarshalJSON(v, {.indent = "", .escapeHTML = false, .sortKeys = true}),
            R"({"a":[],"b":"<a&b>","c":{},"d":1,"e":1e+21,"f":1e-7,"g":2.5,"h":-3})");
  EXPECT_EQ(MarshalIndentJSON(Json::parse(R"({"a":[1,{}],"b":{}})"), "  "),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {}\n}");
  EXPECT_EQ(MarshalJSON(Json(std::string("\xff"))), "\"\\ufffd\"");
  EXPECT_FALSE(ParseJSON("{").has_value());
  // Written twice, a value keeps its text: -0 reads back as the integer 0.
  for (double zero : {0.0, -0.0}) {
    std::string once = MarshalJSON(Json{{"z", zero}});
    EXPECT_EQ(once, R"({"z":0})");
    EXPECT_EQ(MarshalJSON(*ParseJSON(once)), once);
  }
}

// Writing to a stream takes a top-level list item by item; the bytes must be
// those of the text written whole, at every depth and with every option.
TEST(JSONWriteTest, StreamedTextIsTheWholeText) {
  Json nested = Json::parse(R"([{"b":1,"a":[1,[2,{}],[]],"c":{"z":null,"y":"<"}},[],{},"s",2.5])");
  nested.push_back(RawJSONNode(R"({"r":[1.50]})"));
  const Json values[] = {Json::array(), Json::object(), Json("text"), Json(3), nested,
                         Json::parse(R"({"items":[1,2]})"), Json::array({Json::array()})};
  const JSONOptions options[] = {{.indent = ""},
                                 {.indent = "  "},
                                 {.indent = "\t", .escapeHTML = false},
                                 {.indent = "  ", .sortKeys = true}};
  for (const auto& v : values) {
    for (const auto& o : options) {
      std::ostringstream out;
      MarshalJSONTo(out, v, o);
      EXPECT_EQ(out.str(), MarshalJSON(v, o)) << v.dump() << " indent '" << o.indent << "'";
    }
  }
}

}  // namespace
}  // namespace drel::util
