#include "util/yaml_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "util/json.h"
#include "util/yaml.h"

namespace drel::util {
namespace {

TEST(YamlWriteTest, ScalarForms) {
  struct Case {
    Json in;
    std::string want;
  } cases[] = {
      {Json("plain text"), "plain text\n"},
      {Json(""), "\"\"\n"},
      {Json("true"), "\"true\"\n"},
      {Json("yes"), "\"yes\"\n"},
      {Json("Off"), "\"Off\"\n"},
      {Json("null"), "\"null\"\n"},
      {Json("~"), "\"~\"\n"},
      {Json("123"), "\"123\"\n"},
      {Json("0x1F"), "\"0x1F\"\n"},
      {Json("1.5e3"), "\"1.5e3\"\n"},
      {Json(".inf"), "\".inf\"\n"},
      {Json("1:20"), "\"1:20\"\n"},
      {Json("<<"), "\"<<\"\n"},
      {Json("1.2.3"), "1.2.3\n"},
      {Json("v1.2.0"), "v1.2.0\n"},
      {Json("a: b"), "'a: b'\n"},
      {Json("a:b"), "a:b\n"},
      {Json("x #y"), "'x #y'\n"},
      {Json("x#y"), "x#y\n"},
      {Json("- x"), "'- x'\n"},
      {Json("-x"), "-x\n"},
      {Json("*ref"), "'*ref'\n"},
      {Json("{a}"), "'{a}'\n"},
      {Json("it's"), "it's\n"},
      {Json("'q'"), "'''q'''\n"},
      {Json(" lead"), "' lead'\n"},
      {Json("trail "), "'trail '\n"},
      {Json("---"), "'---'\n"},
      // A marker's three characters quote whatever follows them: a line that
      // starts with "---" would end the document for a stream reader.
      {Json("---a"), "'---a'\n"},
      {Json("...z"), "'...z'\n"},
      {Json("-- a"), "-- a\n"},
      {Json("a\tb"), "\"a\\tb\"\n"},
      {Json("bell\x07"), "\"bell\\a\"\n"},
      {Json("h\xc3\xa9llo"), "h\xc3\xa9llo\n"},
      {Json("\xff\xfe"), "!!binary //4=\n"},
      {Json(true), "true\n"},
      {Json(nullptr), "null\n"},
      {Json(-42), "-42\n"},
      {Json(18446744073709551615ULL), "18446744073709551615\n"},
      {Json(1.5), "1.5\n"},
      {Json(2.0), "2\n"},
      {Json(100000.0), "100000\n"},
      {Json(1e6), "1e+06\n"},
      {Json(1234567.0), "1.234567e+06\n"},
      {Json(0.0001), "0.0001\n"},
      {Json(0.00001), "1e-05\n"},
      {Json(std::numeric_limits<double>::infinity()), ".inf\n"},
      {Json(-std::numeric_limits<double>::infinity()), "-.inf\n"},
      {Json(std::numeric_limits<double>::quiet_NaN()), ".nan\n"},
      {Json::object(), "{}\n"},
      {Json::array(), "[]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarshalYAML(c.in), c.want) << c.in.dump();
}

// Every string must read back as the same string.
TEST(YamlWriteTest, StringsRoundTrip) {
  const char* strings[] = {
      "true",  "False", "y",     "NO",    "null",  "~",    "",     "0",           "-1",    "0o17",
      "0b101", "1e3",   ".5",    "+.inf", ".NaN",  "1:30", "a: b", "a #b",        "#c",    "- d",
      "? e",   ": f",   "[g]",   "&h",    "!i",    "|j",   ">k",   "'l'",         "\"m\"", "%n",
      "@o",    "`p",    " q",    "r ",    "s\tt",  "---",  "...",  "--- x",       "a\nb",  "a\n",
      "a\n\n", "\na",   " a\nb", "a \nb", "a\n b", "\n",   "x\r",  "\xe2\x80\xa8", "---1e1", "...a",
      "nel\xc2\x85", "nb\xc2\xa0sp", "\xc3\xa9\xc2\x85",
      // not UTF-8: written as !!binary
      "dr\x9c\x93" "ev", "\xff"};
  for (const char* s : strings) {
    Json doc = {{"k", s}, {"list", {s}}, {s, 1}};
    std::string text = MarshalYAML(doc, {.indent = 2});
    auto back = YAMLToJSON(text, true);
    ASSERT_TRUE(back) << text << back.error().Text();
    EXPECT_EQ(*back, doc) << text;
  }
}

// A reader takes a plain key of at most 1024 characters; longer keys, and
// keys of another form that are long, are written as explicit keys.
TEST(YamlWriteTest, LongKeysReadBack) {
  for (std::string key : {std::string(1500, 'k'), std::string(700, '\xff'),
                          std::string(1500, '\n'), std::string(128, 'k'), std::string(129, 'k')}) {
    for (Json doc : {Json{{key, 1}, {"b", {{key, {1, 2}}}}}, Json::array({Json{{key, "v"}}})}) {
      for (int indent : {2, 4}) {
        std::string text = MarshalYAML(doc, {.indent = indent});
        auto back = YAMLToJSON(text, true);
        ASSERT_TRUE(back) << back.error().Text();
        EXPECT_TRUE(*back == doc) << text.substr(0, 200);
      }
    }
  }
}

TEST(YamlWriteTest, BlockLayoutFourSpaces) {
  Json v = Json::parse(R"({
    "name": "a",
    "list": [1, "two", {"x": 1, "y": [true]}, [3, 4], {}, []],
    "map": {"inner": {"deep": null}, "empty": {}},
    "text": "line1\nline2"
  })");
  EXPECT_EQ(MarshalYAML(v), R"(name: a
list:
    - 1
    - two
    -   x: 1
        "y":
            - true
    -   - 3
        - 4
    - {}
    - []
map:
    inner:
        deep: null
    empty: {}
text: |-
    line1
    line2
)");
}

TEST(YamlWriteTest, BlockLayoutTwoSpaces) {
  Json v = Json::parse(R"([{"a": {"b": "c\n"}, "d": ["e"]}, "f"])");
  EXPECT_EQ(MarshalYAML(v, {.indent = 2}), R"(- a:
    b: |
      c
  d:
    - e
- f
)");
}

TEST(YamlWriteTest, LiteralHints) {
  EXPECT_EQ(MarshalYAML(Json{{"k", "a\n\n"}}, {.indent = 2}), "k: |+\n  a\n\n");
  EXPECT_EQ(MarshalYAML(Json{{"k", " a\nb"}}, {.indent = 2}), "k: |2-\n   a\n  b\n");
  EXPECT_EQ(MarshalYAML(Json{{"k", "a\n\nb"}}, {.indent = 2}), "k: |-\n  a\n\n  b\n");
  // A space before a line break cannot be kept in a literal block.
  EXPECT_EQ(MarshalYAML(Json{{"k", "a \nb"}}), "k: \"a \\nb\"\n");
}

TEST(YamlWriteTest, SortedKeysNumericRuns) {
  Json v = Json::object();
  for (const char* k : {"b", "a10", "a2", "A", "a", "1", "10", "9", "_x", "a02"}) v[k] = 1;
  std::string text = MarshalYAML(v, {.indent = 2, .sortKeys = true});
  EXPECT_EQ(text,
            "_x: 1\n\"1\": 1\n\"9\": 1\n\"10\": 1\nA: 1\na: 1\na2: 1\na02: 1\na10: 1\nb: 1\n");
  // Without sorting the stored order stays.
  EXPECT_EQ(MarshalYAML(Json::parse(R"({"z":1,"a":2})")), "z: 1\na: 2\n");
}

TEST(YamlWriteTest, KeyLessIsAStrictOrder) {
  std::vector<std::string> keys = {"a1", "a01", "a001", "a1b", "ab",  "a",
                                   "",   "1",   "01",   "x9y", "x10y"};
  for (const auto& a : keys) {
    EXPECT_FALSE(YAMLKeyLess(a, a)) << a;
    for (const auto& b : keys) {
      if (a != b) {
        EXPECT_NE(YAMLKeyLess(a, b), YAMLKeyLess(b, a)) << a << " " << b;
      }
    }
  }
  EXPECT_TRUE(YAMLKeyLess("x9y", "x10y"));
}

TEST(YamlWriteTest, BareEmptyMapValues) {
  Json v = Json::parse(R"({"a": {}, "b": {"c": {}}, "l": [{}], "s": "x: {}"})");
  EXPECT_EQ(MarshalYAML(v, {.indent = 2, .bareEmptyMapValues = true}),
            "a:\nb:\n  c:\nl:\n  - {}\ns: 'x: {}'\n");
  EXPECT_EQ(MarshalYAML(Json::object(), {.bareEmptyMapValues = true}), "{}\n");
}

}  // namespace
}  // namespace drel::util
