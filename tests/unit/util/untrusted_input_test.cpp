// YAML and JSON from outside: hostile documents end in a clear error, never a
// crash, a hang or unbounded memory; merge keys and key order hold for any
// input.

#include <gtest/gtest.h>

#include <string>

#include "util/json.h"
#include "util/json_object.h"
#include "util/yaml.h"
#include "util/yaml_scalar.h"
#include "util/yaml_write.h"

namespace drel::util {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// "Billion laughs": nine levels of nine aliases each.
std::string Laughs() {
  std::string doc = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'i'; ++c) {
    doc += std::string(1, c) + ": &" + c + " [";
    for (int k = 0; k < 9; ++k) doc += (k ? ", *" : "*") + prev;
    doc += "]\n";
    prev = std::string(1, c);
  }
  return doc;
}

// Each anchor nests the previous one 400 levels deeper: fine for the parser,
// but three anchors expand past the converter's depth limit.
std::string DeepThroughAliases() {
  std::string doc;
  for (int i = 0; i < 3; ++i) {
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + Repeat("[", 400) +
           (i ? "*a" + std::to_string(i - 1) : "x") + Repeat("]", 400) + "\n";
  }
  return doc;
}

TEST(YAMLHostileInput, RefusedWithAClearError) {
  struct Case {
    std::string name, yaml, want;
  } cases[] = {
      {"stray comma", ",\n", "yaml: line 1: did not find expected node content"},
      {"alias inside its own anchor", "a: &a [1, *a]\n",
       "yaml: line 1: anchor 'a' value contains itself"},
      {"billion laughs", Laughs(), "yaml: document contains excessive aliasing"},
      {"large text aliased many times",
       "a: &a " + Repeat("x", 300000) + "\nb: [" + Repeat("*a, ", 99) + "*a]\n",
       "yaml: document contains excessive aliasing"},
      {"deeper than 500", Repeat("[", 600) + Repeat("]", 600),
       "exceeded max depth of 500 levels of nesting"},
      {"deep through aliases", DeepThroughAliases(), "yaml: aliases nest deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    auto one = YAMLToJSON(c.yaml);
    ASSERT_FALSE(one) << c.name;
    EXPECT_NE(one.error().Text().find(c.want), std::string::npos)
        << c.name << ": " << one.error().Text();
    EXPECT_TRUE(one.error().Text().starts_with("error converting YAML to JSON: yaml: "))
        << one.error().Text();
    auto all = YAMLDocumentsToJSON(c.yaml);
    ASSERT_FALSE(all) << c.name;
    EXPECT_NE(all.error().Text().find(c.want), std::string::npos) << all.error().Text();
    auto check = CheckYAMLDocument(c.yaml);
    ASSERT_FALSE(check) << c.name;
    EXPECT_TRUE(check.error().Text().starts_with("yaml: ")) << check.error().Text();
  }
  // Acceptable use of the same features.
  EXPECT_EQ(YAMLToJSON("a: &a {x: 1}\nb: [*a, *a]\n").value(),
            Json::parse(R"({"a":{"x":1},"b":[{"x":1},{"x":1}]})"));
  EXPECT_TRUE(YAMLToJSON(Repeat("[", 450) + Repeat("]", 450)));
  EXPECT_EQ(YAMLDocumentsToJSON("a\n...\n---\nb\n").value().size(), 2u);
  // Text after a top-level list belongs to its document; a later document is
  // read too, as kubectl reads a file.
  EXPECT_FALSE(YAMLToJSON("- a\n,\n"));
  auto stray = YAMLToJSON("- a\n---\n,\n");
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().Text(),
            "error converting YAML to JSON: yaml: line 3: did not find expected node content");
}

TEST(YAMLScalars, LongTextResolvesWithoutBacktracking) {
  std::string digits = Repeat("1", 40000);
  EXPECT_EQ(YAMLToJSON("x: " + digits + "\n").value(), Json({{"x", digits}}));
  EXPECT_EQ(ResolvePlainScalar("1e400"), Json("1e400"));  // out of range stays text
  EXPECT_EQ(ResolvePlainScalar("-" + digits + ".5e1"), Json("-" + digits + ".5e1"));
  EXPECT_EQ(ResolvePlainScalar("12.5e-1"), Json(1.25));
  EXPECT_EQ(ResolvePlainScalar(".5"), Json(0.5));
  EXPECT_EQ(ResolvePlainScalar("1."), Json(1.0));
  for (const char* s : {"1.2.3", "1e", "e1", ".", "+", "1e+", "--1"}) {
    EXPECT_EQ(ResolvePlainScalar(s), Json(s)) << s;
  }
  // Written back as text that reads as the same string.
  std::string sexagesimal = Repeat("1:", 20000) + "1";
  for (const std::string& s : {digits, sexagesimal, std::string("190:20:30.15")}) {
    std::string out = MarshalYAML(Json({{"x", s}}));
    EXPECT_EQ(YAMLToJSON(out).value(), Json({{"x", s}})) << out.substr(0, 40);
  }
  EXPECT_EQ(MarshalYAML(Json("1:30")), "\"1:30\"\n");
  EXPECT_EQ(MarshalYAML(Json("1:60")), "1:60\n");
}

TEST(YAMLScalars, InfinityAndNaNCannotBecomeJSON) {
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"a: .inf\n", "json: unsupported value: +Inf"},
      {"a: [1, -.Inf]\n", "json: unsupported value: -Inf"},
      {"a: {b: .NaN}\n", "json: unsupported value: NaN"},
      {"a: !!float .inf\n", "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    auto r = YAMLToJSON(c.yaml, /*strict=*/true);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_FALSE(YAMLDocumentsToJSON(c.yaml));
    EXPECT_TRUE(CheckYAMLDocument(c.yaml)) << c.yaml;
  }
  EXPECT_EQ(YAMLToJSON(".inf: '.nan'\n").value(), Json({{".inf", ".nan"}}));
  // Keys are spelled at single precision, as kubectl spells them: numbers
  // past the largest float (a huge integer included) become infinity.
  struct KeyCase {
    std::string yaml, key;
  } keys[] = {
      {"1e39: z\n", ".inf"},
      {"-1e39: z\n", "-.inf"},
      {"444444444444444444444444444444444444444448: z\n", ".inf"},
      {"3.4028235e38: z\n", "3.4028235e+38"},
  };
  for (const auto& k : keys) {
    auto r = YAMLToJSON(k.yaml);
    ASSERT_TRUE(r) << k.yaml << r.error().Text();
    EXPECT_EQ(*r, Json({{k.key, "z"}})) << k.yaml;
  }
}

TEST(YAMLMergeKeys, DirectKeysWinThenEarlierMerges) {
  constexpr std::string_view kAnchors =
      "base: &b {x: 1, w: 2}\n"
      "more: &m {w: 20, z: 30}\n";
  struct Case {
    std::string yaml, want;
  } cases[] = {
      {"r:\n  <<: *b\n  x: 10\n", R"({"x":10,"w":2})"},
      {"r:\n  x: 10\n  <<: *b\n", R"({"x":10,"w":2})"},
      {"r:\n  <<: [*b, *m]\n", R"({"x":1,"w":2,"z":30})"},
      {"r:\n  <<: [*m, *b]\n", R"({"w":20,"z":30,"x":1})"},
      {"r:\n  <<: {a: 1, <<: *b}\n", R"({"a":1,"x":1,"w":2})"},
      {"r:\n  '<<': *b\n", R"({"<<":{"x":1,"w":2}})"},
      {"r: {<<: *b, x: 5}\n", R"({"x":5,"w":2})"},
  };
  for (const auto& c : cases) {
    for (bool strict : {false, true}) {
      auto r = YAMLToJSON(std::string(kAnchors) + c.yaml, strict);
      ASSERT_TRUE(r) << c.yaml << r.error().Text();
      EXPECT_EQ((*r)["r"], Json::parse(c.want)) << c.yaml;
    }
  }
  struct Bad {
    std::string yaml, want;
    bool strictOnly;
  } bad[] = {
      {"a: &a [1]\nb:\n  <<: *a\n",
       "yaml: line 3: map merge requires map or sequence of maps as the value", false},
      {"a: &a {x: 1}\nb:\n  <<: [*a, 2]\n",
       "yaml: line 3: map merge requires map or sequence of maps as the value", false},
      {"a:\n  x: 1\n  x: 2\n  <<: {y: 1}\n", "line 3: key \"x\" already set in map", true},
      {"a:\n  <<: {y: 1}\n  <<: {z: 1}\n", "line 3: key \"<<\" already set in map", true},
  };
  for (const auto& c : bad) {
    auto strict = YAMLToJSON(c.yaml, true);
    ASSERT_FALSE(strict) << c.yaml;
    EXPECT_NE(strict.error().Text().find(c.want), std::string::npos) << strict.error().Text();
    EXPECT_EQ(YAMLToJSON(c.yaml).has_value(), c.strictOnly) << c.yaml;
  }
}

TEST(YAMLKeyOrder, LongDigitRunsCompareByValue) {
  struct Case {
    std::string less, more;
  } cases[] = {
      {"a99999999999999999999", "a100000000000000000000"},
      {"k9223372036854775807", "k9223372036854775808"},
      {"k18446744073709551616", "k18446744073709551617"},
      {"x2", "x10"},
      {"a1", "a01"},
      {"a1", "a001x"},
      {Repeat("9", 100), "1" + Repeat("0", 100)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(YAMLKeyLess(c.less, c.more)) << c.less << " < " << c.more;
    EXPECT_FALSE(YAMLKeyLess(c.more, c.less)) << c.more << " > " << c.less;
  }
}

TEST(JSONHostileInput, NestingIsBounded) {
  auto deepest = ParseJSON(Repeat("[", kMaxJSONDepth) + Repeat("]", kMaxJSONDepth));
  ASSERT_TRUE(deepest) << deepest.error().Text();
  // Every recursive walk copes with the deepest value accepted.
  Json copy = *deepest;
  EXPECT_EQ(MarshalJSON(copy).size(), 2u * kMaxJSONDepth);
  EXPECT_FALSE(MarshalYAML(SortKeys(copy)).empty());

  for (size_t depth : {size_t(kMaxJSONDepth) + 1, size_t(100000)}) {
    auto r = ParseJSON(Repeat("[{\"a\":", depth / 2) + "[1" + Repeat("}]", depth / 2) + "]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "exceeded max depth of 2000 levels of nesting");
  }
}

TEST(JSONParse, KeysKeepTheirOrderAndTheLastRepeatWins) {
  std::string many = "{";
  for (int i = 0; i < 100; ++i)
    many += "\"k" + std::to_string(99 - i) + "\":" + std::to_string(i) + ",";
  many += "\"k50\":\"again\"}";
  auto r = ParseJSON(many);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 100u);
  EXPECT_EQ(r->begin().key(), "k99");
  EXPECT_EQ((*r)["k50"], "again");
  EXPECT_EQ(std::next(r->begin(), 49).key(), "k50");
  EXPECT_EQ(MarshalJSON(
                ParseJSON(R"({"b":{"y":1,"x":[1,-2,18446744073709551615,1.5]},"a":null})").value()),
            R"({"b":{"y":1,"x":[1,-2,18446744073709551615,1.5]},"a":null})");
  auto bad = ParseJSON("{\"a\":}");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("parse error at line 1, column 6"))
      << bad.error().Text();
}

}  // namespace
}  // namespace drel::util
