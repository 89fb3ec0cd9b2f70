#include <gtest/gtest.h>

#include "util/error.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_scalar.h"

namespace drel::util {
namespace {

TEST(ErrorTest, WrapChainsMessagesAndKeepsReason) {
  Error root = Error("addons.addons.drel.dev \"x\" not found").WithAPIStatus(404, "NotFound");
  Error e = Wrap(Wrap(root, "unable to get addon"), "when describing addon");
  EXPECT_EQ(e.Text(), "when describing addon: unable to get addon: addons.addons.drel.dev \"x\" not found");
  EXPECT_TRUE(IsNotFound(e));
  EXPECT_FALSE(IsAlreadyExists(e));
  EXPECT_EQ(fmt::format("{}", e), e.Text());
  EXPECT_TRUE(IsDeniedRequestError(Wrap(Error("admission webhook \"v\" denied the request: no"), "x")));
}

TEST(GoQuoteTest, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab", R"("line\nnext\ttab")"},
      {std::string("\x01", 1), R"("\x01")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

TEST(JsonTest, GoStyleOutput) {
  Json v = Json::parse(R"({"b":"<a&b>","a":[],"c":{},"d":1.0,"e":1e21,"f":0.0000001,"g":2.5,"h":-3})");
  EXPECT_EQ(MarshalJSON(v),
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

TEST(YamlTest, ResolvesScalarsLikeKubectl) {
  struct Case {
    std::string in;
    Json want;
  } cases[] = {
      {"yes", true}, {"Off", false}, {"n", false}, {"~", nullptr}, {"", nullptr},
      {"0x1F", 31}, {"0755", 493}, {"-12", -12}, {"1.5", 1.5}, {"1e3", 1000.0},
      {"1.2.3", "1.2.3"}, {"v1", "v1"}, {"2001-12-14", "2001-12-14"}, {"TRUE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlainScalar(c.in), c.want) << c.in;
}

TEST(YamlTest, ConvertsDocumentsAndQuotedStrings) {
  auto v = YAMLToJSON("a: 'yes'\nb: yes\nc: [1, \"2\"]\n3: x\n");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(MarshalJSON(*v), R"({"a":"yes","b":true,"c":[1,"2"],"3":"x"})");
  // Every escape of a double-quoted scalar is the character it names.
  auto escapes = YAMLToJSON(R"(k: "\N\_\L\P\x85\u00e9\t" )" "\n");
  ASSERT_TRUE(escapes.has_value()) << escapes.error().Text();
  EXPECT_EQ((*escapes)["k"], "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\xc3\xa9\t");
  auto empty = YAMLToJSON("# only a comment\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_null());
  auto docs = YAMLDocumentsToJSON("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(docs.has_value());
  EXPECT_EQ(docs->size(), 2u);
}

TEST(YamlTest, StrictRejectsRepeatedKeys) {
  auto lax = YAMLToJSON("a: 1\na: 2\n");
  ASSERT_TRUE(lax.has_value());
  EXPECT_EQ((*lax)["a"], 2);
  auto strict = YAMLToJSON("a: 1\na: 2\n", true);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().Text(),
            "error converting YAML to JSON: yaml: unmarshal errors:\n  line 2: key \"a\" already set in map");
  auto bad = YAMLToJSON("a: [1\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("error converting YAML to JSON: yaml: line ")) << bad.error().Text();
}

TEST(YamlTest, BinaryScalarsAreTheirBytes) {
  struct Case {
    std::string in;
    std::string want;  // the value of "k", or the error
  } cases[] = {
      {"k: !!binary aGk=\n", "hi"},
      {"k: !!binary |\n  aGVs\n  bG8=\n", "hello"},
      {"k: !!binary ''\n", ""},
      {"k: !!binary not*base64\n",
       "error converting YAML to JSON: yaml: line 1: !!binary value contains invalid base64 data"},
  };
  for (const auto& c : cases) {
    auto v = YAMLToJSON(c.in, true);
    if (!v) {
      EXPECT_EQ(v.error().Text(), c.want) << c.in;
      continue;
    }
    EXPECT_EQ((*v)["k"], c.want) << c.in;
  }
}

TEST(YamlTest, SplitsDocuments) {
  auto docs = SplitYAMLDocuments("a: 1\n---\nb: 2\n--- # c\nc: 3");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0], "a: 1\n");
  EXPECT_EQ(docs[1], "b: 2\n");
  EXPECT_EQ(docs[2], "c: 3");
}

}  // namespace
}  // namespace drel::util
