/*
 * Checks how defaults in a schema become output, in two forms: a commented-out YAML template made
 * from the schema text, and a JSON value filled in place from a parsed schema. DefaultValues
 * covers the first form; SchemaDefault and ApplyDefaults cover the second and treat nullable
 * objects differently. Parse builds the Structural that the in-place tests pass by address. The
 * ApplyDefaults cases also validate the filled value, to show that defaulting does not hide a
 * missing required field.
 */
#include "schema/defaulting.h"

#include <gtest/gtest.h>

#include "schema/validation.h"
#include "util/yaml.h"

namespace drel::schema {
namespace {

// Shared by the template test and the ApplyDefaults test, so an edit here changes the expectations
// of both. It combines a plain default, a required field without one, an optional field without
// one (pullPolicy) and a nullable object with a default inside.
const char* kWorkedExample = R"(
type: object
required: [name]
properties:
  replicas:
    type: integer
    default: 1
  name:
    type: string
  image:
    type: object
    properties:
      repository:
        type: string
        default: library/app
      pullPolicy:
        type: string
  proxy:
    type: object
    nullable: true
    properties:
      host:
        type: string
        default: proxy.local
)";

// A property shows up when it has a default, is required, or contains such a property. In the
// worked example name is printed blank, while pullPolicy and the nullable proxy are left out. A
// schema whose properties give nothing yields "# {}", and one without properties yields an empty
// string. Keys compare digits as numbers, so a9 comes before a10, and strings that would read as
// another type are quoted.
TEST(DefaultValuesTest, Templates) {
  struct Case {
    std::string name, schema, want;
  } cases[] = {
      {"worked example", kWorkedExample,
       "# image:\n#   repository: library/app\n# name:\n# replicas: 1\n"},
      {"required without default",
       R"(type: object
required: [name, replicas]
properties:
  replicas: {type: integer}
  name: {type: string})",
       "# name:\n# replicas:\n"},
      {"nested object default does not count",
       R"(type: object
properties:
  outer:
    type: object
    properties:
      inner:
        type: object
        default: {a: 1}
        properties: {a: {type: integer}})",
       "# {}\n"},
      {"object default with integers",
       R"(type: object
properties:
  limits:
    type: object
    default: {cpu: 2, list: [1, 2.5, {num: 3}]})",
       "# limits:\n#   cpu: 2\n#   list:\n#     - 1\n#     - 2.5\n#     - num: 3\n"},
      {"required deep inside objects",
       R"(type: object
properties:
  a:
    type: object
    properties:
      b:
        type: object
        required: [c]
        properties: {c: {type: string}})",
       "# a:\n#   b:\n#     c:\n"},
      {"null default is no default",
       R"(type: object
properties:
  replicas: {type: integer, default: 2}
  tls:
    type: object
    properties:
      secretName: {type: string, default: null})",
       "# replicas: 2\n"},
      {"no defaults", "type: object\nproperties:\n  a: {type: string}\n", "# {}\n"},
      {"no properties", "type: object\n", ""},
      {"empty input", "", ""},
      {"comments only", "# nothing\n", ""},
      {"numeric key order and quoting",
       R"(type: object
properties:
  a10: {type: string, default: "yes"}
  a9: {type: string, default: "1.0"}
  b: {type: string, default: "two\nlines"})",
       "# a9: \"1.0\"\n# a10: \"yes\"\n# b: |-\n#   two\n#   lines\n"},
  };
  for (const auto& c : cases) {
    auto got = DefaultValues(c.schema);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(DefaultValuesTest, ManySiblingObjects) {
  // Sixty-four objects side by side in an object, each with a property that
  // gives no value, then one whose property has a default: only that shows.
  std::string schema = "type: object\nproperties:\n  w:\n    type: object\n    properties:\n";
  // The names run from o100 to o163 and sort ahead of z, so the one property with a default comes
  // after all the empty siblings.
  for (int i = 0; i < 64; ++i) {
    schema +=
        "      o" + std::to_string(100 + i) + ": {type: object, properties: {p: {type: string}}}\n";
  }
  schema += "      z: {type: object, properties: {p: {type: string, default: d}}}\n";
  auto got = DefaultValues(schema);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "# w:\n#   z:\n#     p: d\n");
}

// Three kinds of bad input fail: text that is not YAML, properties given as a list, and a list at
// the top level. The second error has to name the offending field.
TEST(DefaultValuesTest, BadSchemas) {
  EXPECT_FALSE(DefaultValues("a: [b"));
  auto e = DefaultValues("type: object\nproperties: [a]\n");
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Text().find("properties"), std::string::npos) << e.error().Text();
  EXPECT_FALSE(DefaultValues("- a\n"));
}

// Converts YAML text to JSON and then to a Structural. It returns by value, so callers keep the
// result in a local variable and pass its address to the defaulting functions.
Structural Parse(const char* yaml) {
  auto j = util::YAMLToJSON(yaml);
  EXPECT_TRUE(j);
  auto s = NewStructural(*j);
  EXPECT_TRUE(s) << s.error().Text();
  return *s;
}

TEST(SchemaDefaultTest, FillsMapsListsAndNulls) {
  Structural s = Parse(R"(
type: object
properties:
  keep: {type: string, default: d}
  nullable: {type: string, nullable: true, default: d}
  notNullable: {type: string, default: d}
  list:
    type: array
    items:
      type: object
      default: {x: 1}
      properties:
        w: {type: integer, default: 7}
  labels:
    type: object
    additionalProperties:
      type: object
      properties:
        z: {type: boolean, default: true}
  opt:
    type: object
    nullable: true
    properties:
      q: {type: string, default: q}
)");
  // A null is kept where the schema is nullable and replaced by the default elsewhere. In the
  // list, null becomes the item default {"x": 1} and then gains w, giving {"x": 1, "w": 7}. The
  // existing {} gains just w, because the item default is not merged into a value that is present.
  // The empty opt stays empty, since SchemaDefault does not descend into a nullable object.
  Json v = Json::parse(R"({
    "keep": "mine", "nullable": null, "notNullable": null,
    "list": [null, {"w": 1}, {}],
    "labels": {"a": {}, "b": {"z": false}},
    "opt": {}
  })");
  SchemaDefault(v, &s);
  EXPECT_EQ(v, Json::parse(R"({
    "keep": "mine", "nullable": null, "notNullable": "d",
    "list": [{"x": 1, "w": 7}, {"w": 1}, {"w": 7}],
    "labels": {"a": {"z": true}, "b": {"z": false}},
    "opt": {}
  })"))
      << v.dump();
  // Null values and absent nodes are left alone.
  Json null;
  SchemaDefault(null, &s);
  EXPECT_TRUE(null.is_null());
  Json one = 1;
  SchemaDefault(one, nullptr);
  EXPECT_EQ(one, 1);
}

TEST(ApplyDefaultsTest, FillsOnlyDefaultsSoMissingValuesStayMissing) {
  Structural s = Parse(kWorkedExample);
  struct Case {
    const char* in;
    const char* want;  // the defaulted value
    const char* errors;
  } cases[] = {
      // The template's walk would add "name": {}, which then fails as an
      // object where a string belongs; a missing value is what it is.
      {"{}", R"({"replicas":1})", "name: Required value"},
      {R"({"name": "a", "replicas": null, "image": {}, "proxy": {}})",
       R"({"name":"a","replicas":1,"image":{"repository":"library/app"},"proxy":{"host":"proxy.local"}})",
       ""},
      {R"({"name": 7, "image": {"repository": "mine"}})",
       R"({"name":7,"image":{"repository":"mine"},"replicas":1})",
       "name: Invalid value: \"integer\": name in body must be of type string: \"integer\""},
  };
  for (const auto& c : cases) {
    // ApplyDefaults fills objects that are present but does not create missing ones: {} gains
    // replicas and no image. Unlike SchemaDefault, it enters a nullable object, so an empty proxy
    // gains its host.
    Json v = Json::parse(c.in);
    ApplyDefaults(v, &s);
    // Comparing the dumped text also checks key order. An added key goes to the end, as replicas
    // does in the third case.
    EXPECT_EQ(v.dump(), c.want) << c.in;
    EXPECT_EQ(AggregateText(SchemaValidator(s).Validate(v)), c.errors) << c.in;
  }
  Json list = Json::parse(R"([null, {}])");
  // The root of a schema can be an array too. Its items follow the same steps: null takes the item
  // default and then w, and {} takes w alone.
  Structural items = Parse(
      "{type: array, items: {type: object, default: {x: 1}, properties: {w: "
      "{type: integer, default: 7}}}}");
  ApplyDefaults(list, &items);
  EXPECT_EQ(list.dump(), R"([{"x":1,"w":7},{"w":7}])");
}

// A null schema pointer makes both checks on nullability answer false, so callers need no test of
// their own before asking.
TEST(SchemaDefaultTest, Predicates) {
  Structural nullableObject = Parse("{type: object, nullable: true}");
  Structural plain = Parse("{type: string}");
  EXPECT_TRUE(shouldSkipNullableObject(&nullableObject));
  EXPECT_FALSE(shouldSkipNullableObject(&plain));
  EXPECT_FALSE(shouldSkipNullableObject(nullptr));
  EXPECT_TRUE(isNonNullableNull(Json(), &plain));
  EXPECT_FALSE(isNonNullableNull(Json(), &nullableObject));
  EXPECT_FALSE(isNonNullableNull(Json(), nullptr));
  EXPECT_TRUE(isKindInt(Json(3)));
  EXPECT_FALSE(isKindInt(Json(3.5)));
  Structural withChild = Parse(
      "{type: object, properties: {a: {type: object, properties: {b: {type: string, default: "
      "x}}}}}");
  // The result is a list of flags. The default on a.b must set at least one of them, at a position
  // this test leaves open, while a plain string schema gives a single false.
  auto acc = createDefault(withChild, {});
  EXPECT_NE(std::find(acc.begin(), acc.end(), true), acc.end());
  EXPECT_EQ(createDefault(plain, {}), std::vector<bool>{false});
}

}  // namespace
}  // namespace drel::schema
