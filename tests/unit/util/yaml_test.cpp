#include "util/yaml.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace drel::util {
namespace {

TEST(YamlTest, ConvertsDocumentsAndQuotedStrings) {
  auto v = YAMLToJSON("a: 'yes'\nb: yes\nc: [1, \"2\"]\n3: x\n");
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(MarshalJSON(*v), R"({"a":"yes","b":true,"c":[1,"2"],"3":"x"})");
  // Every escape of a double-quoted scalar is the character it names.
  auto escapes = YAMLToJSON(R"(k: "\N\_\L\P\x85\u00e9\t" )"
                            "\n");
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
            "error converting YAML to JSON: yaml: unmarshal errors:\n  line 2: key \"a\" already "
            "set in map");
  auto bad = YAMLToJSON("a: [1\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("error converting YAML to JSON: yaml: line "))
      << bad.error().Text();
}

TEST(YamlTest, BlockScalarsAtTheEdgesKeepTheirText) {
  // Values as the YAML test suite gives them (cases L24T, JEF9, FP8R and
  // relatives): spaces on a last line without a line break, and content in
  // column 0 under a top-level header.
  struct Case {
    std::string in;
    std::string want;  // the JSON read
  } cases[] = {
      {"foo: |\n  x\n   ", R"({"foo":"x\n \n"})"},
      {"k:\n- |+\n   ", R"({"k":["\n"]})"},
      {"- |+\n   ", R"(["\n"])"},
      {"foo: |\n  x", R"({"foo":"x\n"})"},
      {">\nline1\nline2\nline3\n", R"("line1 line2 line3\n")"},
      {"# values\n--- # first\n|-\na\n b\n\nc\n", R"("a\n b\n\nc")"},
      {"&v !!str >+ # kept\n\nx\n\n...\nignored: here\n", R"("\nx\n\n")"},
      {"|\n# not a comment\nline\n", R"("# not a comment\nline\n")"},
      // Content below the header's column is no shifted scalar.
      {">\n  indented\n", R"("indented\n")"},
      {"> text\n",
       "error converting YAML to JSON: yaml: line 1: did not find expected comment or "
       "line break"},
  };
  for (const auto& c : cases) {
    auto v = YAMLToJSON(c.in, true);
    EXPECT_EQ(v ? MarshalJSON(*v) : v.error().Text(), c.want) << c.in;
  }
  // Each document of a stream is read alike.
  auto docs = YAMLDocumentsToJSON(">\none\n---\n|\ntwo\n");
  ASSERT_TRUE(docs) << docs.error().Text();
  EXPECT_EQ(MarshalJSON(Json(*docs)), R"(["one\n","two\n"])");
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
