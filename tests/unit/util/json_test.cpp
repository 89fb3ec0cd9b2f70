#include "util/json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace drel::util
