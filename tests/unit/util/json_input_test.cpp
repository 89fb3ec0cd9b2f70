// JSON from outside: junk after the value, and files written as JSON that
// spell characters beyond U+FFFF as escaped surrogate pairs.

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"
#include "util/yaml.h"

namespace drel::util {
namespace {

TEST(ParseJSON, AnythingAfterTheTopLevelValueIsRefused) {
  std::string nul(1, '\0');
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{\"a\":1}" + nul + " this is not JSON",
       "parse error at line 1, column 7: invalid character after top-level value"},
      {"[1,\n2]" + nul + "x",
       "parse error at line 2, column 2: invalid character after top-level value"},
      {"{\"a\":1}" + nul,
       "parse error at line 1, column 7: invalid character after top-level value"},
      {"{\"a\":1} x", "parse error at line 1, column 9: invalid character after top-level value"},
  };
  for (const auto& c : cases) {
    auto r = ParseJSON(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // A NUL inside a value is no end of the input either.
  EXPECT_FALSE(ParseJSON("{\"a\":\"x" + nul + "\"}"));
  EXPECT_EQ(ParseJSON("{\"a\":1}\n ").value(), Json::parse(R"({"a":1})"));
}

TEST(FileToJSON, JSONFilesMaySpellSurrogatePairs) {
  // Python's json.dump writes every emoji this way.
  auto j = FileToJSON(R"({"e": "\ud83d\ude00", "t": "a\uD83D\uDE00b\\ud83d", "n": 1})", true);
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(MarshalJSON(*j), R"({"e":"😀","t":"a😀b\\ud83d","n":1})");
  // Still the strict YAML reading in every other respect.
  EXPECT_FALSE(FileToJSON(R"({"a": "\ud83d\ude00", "a": 2})", true));
  // A lone surrogate is no character.
  EXPECT_FALSE(FileToJSON(R"({"e": "\ud83d"})"));
  EXPECT_FALSE(FileToJSON(R"({"e": "\ude00\ud83d"})"));
  // YAML's double-quoted strings refuse them, as kubectl does.
  for (const char* yaml : {"e: \"\\ud83d\\ude00\"\n", "[\"\\ud83d\\ude00\"]"}) {
    auto y = FileToJSON(yaml);
    ASSERT_FALSE(y) << yaml;
    EXPECT_EQ(y.error().Text(),
              "error converting YAML to JSON: yaml: line 1: found invalid Unicode character escape "
              "code");
  }
  EXPECT_FALSE(YAMLToJSON(R"({"e": "\ud83d\ude00"})"));
  // JSON is read as JSON, also where YAML's flow style would refuse it.
  for (const char* json : {"{\"foo\"\n: \"bar\"}", "{\"foo\"\t:\"bar\"}", " {\"foo\":\n\"bar\"}"}) {
    auto j = FileToJSON(json, true);
    ASSERT_TRUE(j) << json << ": " << j.error().Text();
    EXPECT_EQ(MarshalJSON(*j), R"({"foo":"bar"})") << json;
  }
  auto repeated = FileToJSON("{\"a\": 1,\n \"a\": 2}", true);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().Text(),
            "error converting YAML to JSON: yaml: unmarshal errors:\n  line 2: key \"a\" already "
            "set in map");
  repeated = FileToJSON("{\"a\"\n: 1, \"a\": 2}", true);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().Text(),
            "error converting YAML to JSON: json: key \"a\" already set in object");
  EXPECT_EQ(MarshalJSON(FileToJSON("{\"a\"\n: 1, \"a\": 2}").value()), R"({"a":2})");
  // Flow-style YAML that starts like JSON is still YAML.
  EXPECT_EQ(FileToJSON("{replicas: 3, on: yes}").value(),
            Json::parse(R"({"replicas":3,"true":true})"));
}

}  // namespace
}  // namespace drel::util
