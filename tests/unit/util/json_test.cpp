#include "util/json.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/json_raw.h"

namespace drel::util {
namespace {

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
