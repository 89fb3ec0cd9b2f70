/*
 * Feeds small YAML schemas and JSON values to a schema validator and compares the complete error
 * text, so wording, quoting, paths and order are all pinned. In most tests Check carries the data:
 * the schema is converted and compiled by SchemaValidator::New, the value is parsed and validated,
 * and AggregateText joins the resulting errors into one string. An empty string means the value is
 * valid. The remaining tests build FieldError values by hand to check their text, or give New
 * schemas it has to refuse.
 */
#include "schema/validation.h"

#include <gtest/gtest.h>

#include "util/yaml.h"

namespace drel::schema {
namespace {

// Failure is recorded with EXPECT because ASSERT can only be used in functions returning void. The
// null Json returned after a failed conversion lets the caller continue, with the offending YAML
// already in the report.
Json FromYAML(const std::string& yaml) {
  auto j = util::YAMLToJSON(yaml);
  EXPECT_TRUE(j) << yaml;
  return j ? *j : Json();
}

// Returns the joined error text, empty when the value passes. A schema that does not compile
// yields "<bad schema>", which equals no expected text, so the caller's comparison fails as well
// and the absent validator is never dereferenced. The value has to be well-formed JSON:
// Json::parse throws otherwise, and the test ends there instead of reporting a mismatch.
std::string Check(const std::string& schemaYAML, const std::string& valueJSON) {
  auto v = SchemaValidator::New(FromYAML(schemaYAML));
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a validator.
  EXPECT_TRUE(v) << v.error().Text();
  if (!v) return "<bad schema>";
  return AggregateText(v->Validate(Json::parse(valueJSON)));
}

// Most properties under spec exercise one keyword or a small group, so a row can break one rule
// while the others hold. Within spec only name is required, which is why rows about other
// properties still carry "name":"ab", whose two letters just meet minLength. The boolean exclusive
// flags make the neighbouring bound strict: ratio takes 0.001 and 0.999 but neither 0 nor 1. Since
// level has no type, its enum can mix a number, a string and a boolean. Nothing forbids extra
// members of spec itself, so "unknown" in the valid row passes.
const char* kSpec = R"(
type: object
required: [spec]
properties:
  spec:
    type: object
    required: [name]
    properties:
      name: {type: string, minLength: 2, maxLength: 5, pattern: "^[a-z]+$"}
      replicas: {type: integer, minimum: 1, maximum: 10}
      ratio: {type: number, exclusiveMinimum: true, minimum: 0, exclusiveMaximum: true, maximum: 1}
      step: {type: integer, multipleOf: 5}
      half: {type: number, multipleOf: 0.5}
      mode: {type: string, enum: [fast, slow]}
      level: {enum: [1, "two", true]}
      port: {x-kubernetes-int-or-string: true}
      tags: {type: array, items: {type: string}, minItems: 1, maxItems: 2, uniqueItems: true}
      labels: {type: object, additionalProperties: {type: string}, maxProperties: 2, minProperties: 1}
      strict: {type: object, additionalProperties: false, properties: {a: {type: string}}}
      open: {type: object, x-kubernetes-preserve-unknown-fields: true}
      maybe: {type: string, nullable: true}
      ip: {type: string, format: ipv4}
      when: {type: string, format: date-time}
      id: {type: string, format: uuid}
      net: {type: string, format: cidr}
)";

// Pins which errors appear together and in what order. A value of the wrong type gets the type
// error alone: a null name is not also reported as too short. Once the type fits, independent
// rules are all reported, as for "A", which is both too short and outside the pattern. Several
// errors are joined as "[first, second]", ordered by property name and not by position in the
// input: the formats row writes ip, when, id, net and expects id, ip, net, when.
TEST(SchemaValidatorTest, Table) {
  // The value quoted in an error depends on the rule. A type error shows the name of the type
  // found, so replicas "x" appears as "string"; a bound shows the number itself; a failed minimum
  // count shows the count, 0 for an empty tags list. A forbidden property is reported at its
  // parent, spec.strict, with the property's name as the value.
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"valid", R"({"spec":{"name":"abc","replicas":3,"ratio":0.5,"step":10,"mode":"fast",
        "level":"two","port":"http","tags":["a","b"],"labels":{"k":"v"},"strict":{"a":"x"},
        "open":{"any":[1,{"x":null}]},"maybe":null,"ip":"10.0.0.1",
        "when":"2026-01-02T03:04:05Z","id":"123e4567-e89b-12d3-a456-426614174000",
        "net":"10.0.0.0/8","unknown":1}})",
       ""},
      {"missing root", "{}", "spec: Required value"},
      {"missing nested", R"({"spec":{}})", "spec.name: Required value"},
      {"type mismatch", R"({"spec":{"name":"ab","replicas":"x"}})",
       R"(spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer: "string")"},
      {"integral float is an integer", R"({"spec":{"name":"ab","replicas":2.0}})", ""},
      {"fraction is not", R"({"spec":{"name":"ab","replicas":2.5}})",
       R"(spec.replicas: Invalid value: "number": spec.replicas in body must be of type integer: "number")"},
      {"null not nullable", R"({"spec":{"name":null}})",
       R"(spec.name: Invalid value: "null": spec.name in body must be of type string: "null")"},
      {"bounds", R"({"spec":{"name":"ab","replicas":0}})",
       "spec.replicas: Invalid value: 0: spec.replicas in body should be greater than or equal to "
       "1"},
      {"upper bound", R"({"spec":{"name":"ab","replicas":11}})",
       "spec.replicas: Invalid value: 11: spec.replicas in body should be less than or equal to "
       "10"},
      // Every bound at its limit and one step past it.
      {"minimum reached", R"({"spec":{"name":"ab","replicas":1}})", ""},
      {"maximum reached", R"({"spec":{"name":"ab","replicas":10}})", ""},
      {"just above the exclusive minimum", R"({"spec":{"name":"ab","ratio":0.001}})", ""},
      {"just below the exclusive maximum", R"({"spec":{"name":"ab","ratio":0.999}})", ""},
      {"just below the exclusive minimum", R"({"spec":{"name":"ab","ratio":-0.001}})",
       "spec.ratio: Invalid value: -0.001: spec.ratio in body should be greater than 0"},
      {"just above the exclusive maximum", R"({"spec":{"name":"ab","ratio":1.001}})",
       "spec.ratio: Invalid value: 1.001: spec.ratio in body should be less than 1"},
      {"minLength reached", R"({"spec":{"name":"ab"}})", ""},
      {"one short of minLength", R"({"spec":{"name":"a"}})",
       R"(spec.name: Invalid value: "a": spec.name in body should be at least 2 chars long)"},
      {"maxLength reached", R"({"spec":{"name":"abcde"}})", ""},
      {"minItems reached", R"({"spec":{"name":"ab","tags":["a"]}})", ""},
      {"maxItems reached", R"({"spec":{"name":"ab","tags":["a","b"]}})", ""},
      {"one past maxItems", R"({"spec":{"name":"ab","tags":["a","b","c"]}})",
       "spec.tags: Too many: 3: must have at most 2 items"},
      {"minProperties reached", R"({"spec":{"name":"ab","labels":{"a":"1"}}})", ""},
      {"maxProperties reached", R"({"spec":{"name":"ab","labels":{"a":"1","b":"2"}}})", ""},
      {"multiple of zero", R"({"spec":{"name":"ab","step":0}})", ""},
      {"the factor itself", R"({"spec":{"name":"ab","step":5}})", ""},
      {"a negative multiple", R"({"spec":{"name":"ab","step":-10}})", ""},
      {"one past a multiple", R"({"spec":{"name":"ab","step":6}})",
       "spec.step: Invalid value: 6: spec.step in body should be a multiple of 5"},
      {"one short of a multiple", R"({"spec":{"name":"ab","step":4}})",
       "spec.step: Invalid value: 4: spec.step in body should be a multiple of 5"},
      {"a multiple of a fractional factor", R"({"spec":{"name":"ab","half":2.5}})", ""},
      {"between two multiples of a fractional factor", R"({"spec":{"name":"ab","half":2.25}})",
       "spec.half: Invalid value: 2.25: spec.half in body should be a multiple of 0.5"},
      {"exclusive bounds", R"({"spec":{"name":"ab","ratio":1}})",
       "spec.ratio: Invalid value: 1: spec.ratio in body should be less than 1"},
      {"exclusive minimum", R"({"spec":{"name":"ab","ratio":0.0}})",
       "spec.ratio: Invalid value: 0: spec.ratio in body should be greater than 0"},
      {"multipleOf", R"({"spec":{"name":"ab","step":7}})",
       "spec.step: Invalid value: 7: spec.step in body should be a multiple of 5"},
      {"too short and pattern", R"({"spec":{"name":"A"}})",
       R"([spec.name: Invalid value: "A": spec.name in body should be at least 2 chars long, spec.name: Invalid value: "A": spec.name in body should match '^[a-z]+$'])"},
      {"too long", R"({"spec":{"name":"abcdef"}})",
       "spec.name: Too long: may not be longer than 5"},
      {"length counts characters", R"({"spec":{"name":"\u00e9\u00e9\u00e9\u00e9\u00e9"}})",
       R"(spec.name: Invalid value: "ééééé": spec.name in body should match '^[a-z]+$')"},
      {"enum", R"({"spec":{"name":"ab","mode":"medium"}})",
       R"(spec.mode: Unsupported value: "medium": supported values: "fast", "slow")"},
      {"enum of mixed values", R"({"spec":{"name":"ab","level":2}})",
       R"(spec.level: Unsupported value: 2: supported values: "1", "two", "true")"},
      {"int-or-string", R"({"spec":{"name":"ab","port":true}})",
       R"(spec.port: Invalid value: "boolean": spec.port in body must be of type integer,string: "boolean")"},
      {"items", R"({"spec":{"name":"ab","tags":["a",3]}})",
       R"(spec.tags[1]: Invalid value: "integer": spec.tags[1] in body must be of type string: "integer")"},
      {"too many items and duplicates", R"({"spec":{"name":"ab","tags":["a","a","a"]}})",
       R"([spec.tags: Too many: 3: must have at most 2 items, spec.tags: Invalid value: "": spec.tags in body shouldn't contain duplicates])"},
      {"too few items", R"({"spec":{"name":"ab","tags":[]}})",
       "spec.tags: Invalid value: 0: spec.tags in body should have at least 1 items"},
      {"additional properties schema", R"({"spec":{"name":"ab","labels":{"a":1}}})",
       R"(spec.labels.a: Invalid value: "integer": spec.labels.a in body must be of type string: "integer")"},
      {"additional properties in key order", R"({"spec":{"name":"ab","labels":{"b":1,"a":2}}})",
       R"([spec.labels.a: Invalid value: "integer": spec.labels.a in body must be of type string: "integer", spec.labels.b: Invalid value: "integer": spec.labels.b in body must be of type string: "integer"])"},
      {"too many properties", R"({"spec":{"name":"ab","labels":{"a":"1","b":"2","c":"3"}}})",
       "spec.labels: Too many: 3: must have at most 2 items"},
      {"too few properties", R"({"spec":{"name":"ab","labels":{}}})",
       "spec.labels: Invalid value: 0: spec.labels in body should have at least 1 properties"},
      {"forbidden property", R"({"spec":{"name":"ab","strict":{"b":1}}})",
       R"(spec.strict: Invalid value: "b": spec.strict.b in body is a forbidden property)"},
      {"forbidden properties in key order", R"({"spec":{"name":"ab","strict":{"c":1,"b":2}}})",
       R"([spec.strict: Invalid value: "b": spec.strict.b in body is a forbidden property, spec.strict: Invalid value: "c": spec.strict.c in body is a forbidden property])"},
      {"formats",
       R"({"spec":{"name":"ab","ip":"300.1.1.1","when":"2026-02-30T00:00:00Z","id":"nope","net":"10.0.0.0/33"}})",
       R"([spec.id: Invalid value: "nope": spec.id in body must be of type uuid: "nope", spec.ip: Invalid value: "300.1.1.1": spec.ip in body must be of type ipv4: "300.1.1.1", spec.net: Invalid value: "10.0.0.0/33": spec.net in body must be of type cidr: "10.0.0.0/33", spec.when: Invalid value: "2026-02-30T00:00:00Z": spec.when in body must be of type date-time: "2026-02-30T00:00:00Z"])"},
      {"object where a string belongs", R"({"spec":{"name":{"a":[1]}}})",
       R"(spec.name: Invalid value: "object": spec.name in body must be of type string: "object")"},
      {"root of the wrong type", "[1]",
       R"(Invalid value: "array": body must be of type object: "array")"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(Check(kSpec, c.value), c.want) << c.name;
}

// The list has no items schema, so values of mixed types reach the uniqueness check without
// causing type errors, and the text depends on uniqueness alone. Equality is by value at every
// depth: the objects in the first row differ in member order both outside and inside the nested
// list, yet count as duplicates.
TEST(SchemaValidatorTest, UniqueItemsCompareValues) {
  const char* schema = "{type: object, properties: {l: {type: array, uniqueItems: true}}}";
  // The path is plain "l" because this schema has no enclosing spec. The repeated element is not
  // quoted; the value shown is an empty string.
  const std::string dup = "l: Invalid value: \"\": l in body shouldn't contain duplicates";
  struct Case {
    const char* name;
    const char* value;
    // Selects the expected text: the full duplicate error when true, no error at all when false.
    bool duplicate;
  } cases[] = {
      {"same members in another order",
       R"({"l":[{"a":1,"b":[2,{"c":3,"d":4}]},{"b":[2,{"d":4,"c":3}],"a":1}]})", true},
      {"integer and float of one number", R"({"l":[1,1.0]})", true},
      {"equal strings", R"({"l":["x","y","x"]})", true},
      {"different members", R"({"l":[{"a":1},{"a":2},{"b":1}]})", false},
      {"string and number", R"({"l":["1",1]})", false},
      {"list order matters", R"({"l":[[1,2],[2,1]]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(schema, c.value), c.duplicate ? dup : "") << c.name;
}

// The oneOf branches overlap on purpose: integers from 0 to 10 satisfy both, so failure by too
// many matches can be tested as well as success by exactly one. Failures of anyOf, oneOf and not
// give one summary error with an empty value, whereas allOf passes on the error of the branch that
// failed.
TEST(SchemaValidatorTest, Composition) {
  const char* schema = R"(
type: object
properties:
  any: {anyOf: [{type: integer}, {type: string, pattern: "^x"}]}
  one: {oneOf: [{type: integer, minimum: 0}, {type: integer, maximum: 10}]}
  all: {allOf: [{type: integer}, {minimum: 3}]}
  none: {not: {type: string}}
)";
  // Each member passes for its own reason: "xy" matches the string branch, -1 meets only the
  // maximum of 10, 4 is an integer of at least 3, and 1 is not a string.
  EXPECT_EQ(Check(schema, R"({"any":"xy","one":-1,"all":4,"none":1})"), "");
  EXPECT_EQ(Check(schema, R"({"any":"y"})"),
            R"(any: Invalid value: "": "any" must validate at least one schema (anyOf))");
  // 5 is at least 0 and at most 10, so two branches match where exactly one may.
  EXPECT_EQ(Check(schema, R"({"one":5})"),
            R"(one: Invalid value: "": "one" must validate one and only one schema (oneOf))");
  // 1 passes the integer branch and fails only minimum 3, and the text reads as if that bound
  // stood on the property itself.
  EXPECT_EQ(Check(schema, R"({"all":1})"),
            "all: Invalid value: 1: all in body should be greater than or equal to 3");
  EXPECT_EQ(Check(schema, R"({"none":"s"})"),
            R"(none: Invalid value: "": "none" must not validate the schema (not))");
}

// Uses hand-made errors, without a validator, to cover value forms that the schema tables do not
// produce.
TEST(SchemaValidatorTest, AggregateAndValues) {
  // The same text twice is reported once; one remaining text has no brackets.
  FieldError a{"x", FieldErrorType::kRequired, Json(), true, ""};
  EXPECT_EQ(AggregateText({a, a}), "x: Required value");
  // Check relies on this: no errors has to give the empty text that stands for a valid value.
  EXPECT_EQ(AggregateText({}), "");
  // Objects and lists are printed in Go's notation, with keys sorted: b comes first in the input,
  // a in the text.
  FieldError m{"m", FieldErrorType::kInvalid, Json::parse(R"({"b":[1,"s"],"a":1.5})"), false, "d"};
  EXPECT_EQ(m.Error(),
            R"(m: Invalid value: map[string]interface {}{"a":1.5, "b":[]interface {}{1, "s"}}: d)");
  // An empty detail also drops the colon before it, and a number as large as 1e21 is printed with
  // an exponent.
  FieldError f{"f", FieldErrorType::kInvalid, Json(1e21), false, ""};
  EXPECT_EQ(f.Error(), "f: Invalid value: 1e+21");
  FieldError n{"f", FieldErrorType::kInvalid, Json(), false, "bad"};
  EXPECT_EQ(n.Error(), "f: Invalid value: \"null\": bad");
}

// These schemas are all readable YAML, so the refusal has to come from New and not from the
// conversion before it. The error has to contain the path of the offending keyword, such as
// properties.a.pattern for the unclosed expression; the rest of the wording is left free.
TEST(SchemaValidatorTest, BadSchemas) {
  struct Case {
    std::string schema, want;
  } cases[] = {
      {"{type: 1}", "type"},
      {"{properties: {a: {pattern: '(['}}}", "properties.a.pattern"},
      {"{items: [{type: string}]}", "items"},
      {"{required: a}", "required"},
      {"{maxLength: 1.5}", "maxLength"},
      {"[]", "schema"},
  };
  for (const auto& c : cases) {
    auto v = SchemaValidator::New(FromYAML(c.schema));
    // ASSERT is needed because the next line reads error(), which is there only when New has
    // failed.
    ASSERT_FALSE(v) << c.schema;
    EXPECT_NE(v.error().Text().find(c.want), std::string::npos) << v.error().Text();
  }
}

}  // namespace
}  // namespace drel::schema
