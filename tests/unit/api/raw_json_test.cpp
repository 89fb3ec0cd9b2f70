/*
 * Checks that numbers inside an add-on's free-form values keep the spelling they had in the source
 * text, such as 1.50 or an integer too large for 64 bits. A parsed tree alone does not preserve
 * that, so the number texts are collected from the document by path and made available through a
 * NumberTextScope while the record is decoded. The record then holds the values as compact raw
 * text. Further tests follow that raw text through writing, rereading and indenting.
 */
#include "api/raw_json.h"

#include <gtest/gtest.h>

#include "api/addons.h"

namespace drel::api {
namespace {

// Decodes a record from server text the way the cluster client does.
template <typename T>
util::Result<T> FromServer(const std::string& text) {
  // Both the text and the tree parsed from it are needed below, so a parse failure returns before
  // any number text is collected.
  auto j = util::ParseJSON(text);
  if (!j) return util::Fail(j.error());
  // DecodeRecord takes no number texts as an argument, so this must stay a named local that lives
  // until the return expression has been evaluated. A temporary would be destroyed before the
  // decode starts.
  NumberTextScope numbers(CollectNumberTexts(text, *j));
  return DecodeRecord<T>(*j);
}

TEST(RawJSONTest, ValuesKeepTheServersNumbers) {
  struct Case {
    std::string name, values, want;
  } cases[] = {
      {"trailing zero", R"({"ratio": 1.50})", R"({"ratio":1.50})"},
      {"exponent", R"({"n":1e3,"m":2.5E-3})", R"({"n":1e3,"m":2.5E-3})"},
      {"integers beyond 64 bits",
       R"({"big":123456789012345678901234567890,"neg":-98765432109876543210})",
       R"({"big":123456789012345678901234567890,"neg":-98765432109876543210})"},
      {"nested in lists", R"({"a":[1.0,{"b":[0.10]}],"c":"x"})",
       R"({"a":[1.0,{"b":[0.10]}],"c":"x"})"},
      {"plain numbers", R"({"i":3,"f":0.5,"u":18446744073709551615})",
       R"({"i":3,"f":0.5,"u":18446744073709551615})"},
      {"a scalar document", "2.50", "2.50"},
  };
  for (const auto& c : cases) {
    // The values sit between an ordinary number, generation, and a string that looks like one,
    // outputHash, so number texts must be matched to the right place. Whitespace is not kept:
    // {"ratio": 1.50} is expected as {"ratio":1.50}.
    std::string text = R"({"metadata":{"name":"c1-metrics","generation":1},"spec":{"values":)" +
                       c.values + R"(}, "status": {"outputHash": "1.50"}})";
    auto config = FromServer<AddonConfig>(text);
    ASSERT_TRUE(config) << c.name << ": " << config.error().Text();
    ASSERT_TRUE(config->spec.values) << c.name;
    EXPECT_EQ(config->spec.values->raw, c.want) << c.name;
  }
}

TEST(RawJSONTest, ListItemsKeepTheirOwnNumbers) {
  // The three numbers are equal as values and differ only in trailing zeros, so each text has to
  // be found by its full path, item index included. A lookup by value would mix them up.
  std::string text = R"({"items":[{"metadata":{"name":"a"},"spec":{"values":{"x":1.10}}},)"
                     R"({"metadata":{"name":"b"},"spec":{"values":{"x":1.1}}},)"
                     R"({"metadata":{"name":"c"},"spec":{"values":{"x":1.100}}}]})";
  auto list = FromServer<List<AddonConfig>>(text);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[0].spec.values->raw, R"({"x":1.10})");
  EXPECT_EQ(list->items[1].spec.values->raw, R"({"x":1.1})");
  EXPECT_EQ(list->items[2].spec.values->raw, R"({"x":1.100})");
}

// Without the source text, 1.50 comes out as 1.5. A text supplied for the same dotted path,
// spec.values.x, is used only if it stands for the same number, which 2.50 does not.
TEST(RawJSONTest, WithoutTheDocumentsTextNumbersAreWrittenPlainly) {
  auto j = util::ParseJSON(R"({"spec":{"values":{"x":1.50}}})");
  ASSERT_TRUE(j);
  auto config = DecodeRecord<AddonConfig>(*j);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->spec.values->raw, R"({"x":1.5})");
  // Another document's texts never change a different number at the same path.
  NumberTexts other{{"spec.values.x", "2.50"}};
  NumberTextScope numbers(other);
  config = DecodeRecord<AddonConfig>(*j);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->spec.values->raw, R"({"x":1.5})");
}

// Taking hands over the stored texts and clears them, so one document's texts cannot be applied to
// the next.
TEST(RawJSONTest, PendingTextsAreTakenOnce) {
  SetPendingNumberTexts({{"a", "1.50"}});
  EXPECT_EQ(TakePendingNumberTexts().size(), 1u);
  EXPECT_TRUE(TakePendingNumberTexts().empty());
}

// Writing a record back (to the server, or printed) keeps the values' text;
// decoding what was written gives the same values again.
TEST(RawJSONTest, RecordsWrittenBackKeepTheValuesText) {
  const std::string values = R"({"ratio":1.50,"big":123456789012345678901234567890,"s":"a<b"})";
  auto config = FromServer<AddonConfig>(R"({"metadata":{"name":"c1-metrics"},"spec":{"values":)" +
                                        values + "}}");
  ASSERT_TRUE(config) << config.error().Text();

  std::string wire = util::MarshalJSON(config->ToJSON());
  EXPECT_NE(wire.find(R"("values":{"ratio":1.50,"big":123456789012345678901234567890,"s":"a\u003cb"})"),
            std::string::npos)
      << wire;
  // With an indent the raw text is laid out again to fit its depth: values is at level two, so its
  // entries start after 12 spaces.
  std::string printed = util::MarshalJSON(Printable(*config), {.indent = "    "});
  EXPECT_NE(printed.find("\"values\": {\n            \"ratio\": 1.50,\n            \"big\": "
                         "123456789012345678901234567890,"),
            std::string::npos)
      << printed;

  // Decoding the written tree, or its text, gives the same values.
  auto again = AddonConfig::FromJSON(config->ToJSON());
  // The test opens no NumberTextScope for this decode from the tree, whereas the reread below
  // builds one from the written text. Both must give the original raw string, with < unescaped
  // again.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->spec.values->raw, values);
  auto reread = FromServer<AddonConfig>(wire);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->spec.values->raw, values);
}

TEST(RawJSONTest, IndentChangesOnlyWhitespace) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"", "null"},
      {"null", "null"},
      {"2.50", "2.50"},
      {R"({})", "{}"},
      {R"({"a":[],"b":{ },"c":[1.50,{"d":1e3}]})",
       "{\n    \"a\": [],\n    \"b\": {},\n    \"c\": [\n        1.50,\n        {\n            "
       "\"d\": 1e3\n        }\n    ]\n}"},
      {R"({"s":"a<b>&c, \"q\": [x]","t":"\u2028"})",
       "{\n    \"s\": \"a\\u003cb\\u003e\\u0026c, \\\"q\\\": [x]\",\n    \"t\": \"\\u2028\"\n}"},
      {"[\"\xE2\x80\xA8\"]", "[\n    \"\\u2028\"\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(IndentRawJSON(c.raw, "    "), c.want) << c.raw;
}

}  // namespace
}  // namespace drel::api
