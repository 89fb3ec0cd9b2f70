// Structural schemas: validation with the API server's messages, defaults.
#include "schema.h"

#include <gtest/gtest.h>

#include "unit/emulator/parse.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

using testing::J;

// Validation of custom resources against their structural schema, with the
// API server's messages.
TEST(SchemaTest, ValidatesTypesFormatsEnumsAndRequiredKeys) {
  // The schema has one property for each rule under test, so every row below can break a single
  // rule and expect a single message. No property has a default, which keeps the results down to
  // validation alone.
  Json schema = J(R"({"type":"object","properties":{"spec":{"type":"object","required":["name"],
      "properties":{"name":{"type":"string"},"count":{"type":"integer","format":"int32"},
      "at":{"type":"string","format":"date-time","nullable":true},
      "state":{"type":"string","enum":["On","Off"]},
      "items":{"type":"array","items":{"type":"object","required":["k"],
                                       "properties":{"k":{"type":"string"}}}},
      "any":{"x-kubernetes-preserve-unknown-fields":true},
      "port":{"x-kubernetes-int-or-string":true}}}}})");
  struct Case {
    const char* spec;
    std::vector<std::string> messages;  // field: message
  };
  // Valid specs come first and expect an empty list. In the failing rows, "port" refuses a boolean
  // but takes both 8080 and "http", and the count 4294967296 exceeds the int32 maximum of
  // 2147483647. "at" may be null but not free text, and an empty element is reported with its
  // index, items[1].
  for (const auto& c : std::vector<Case>{
           {R"({"name":"a","count":3,"at":"2026-01-02T03:04:05Z","state":"On",
                "items":[{"k":"x"}],"any":{"a":[1]},"port":"http"})",
            {}},
           {R"({"name":"a","at":null,"port":8080})", {}},
           {R"({"name":1.5})",
            {"spec.name: Invalid value: \"number\": spec.name in body must be of type string: "
             "\"number\""}},
           {R"({})", {"spec.name: Required value"}},
           {R"({"name":"a","count":4294967296})",
            {"spec.count: Invalid value: 4294967296: spec.count in body must be of type int32: "
             "\"4294967296\""}},
           {R"({"name":"a","at":"yesterday"})",
            {"spec.at: Invalid value: \"yesterday\": spec.at in body must be of type "
             "date-time: \"yesterday\""}},
           {R"({"name":"a","state":"Maybe"})",
            {"spec.state: Unsupported value: \"Maybe\": supported values: \"On\", \"Off\""}},
           {R"({"name":"a","items":[{"k":"x"},{}]})", {"spec.items[1].k: Required value"}},
           {R"({"name":"a","port":true})",
            {"spec.port: Invalid value: \"boolean\": spec.port in body must be of type "
             "integer-or-string: \"boolean\""}}}) {
    std::vector<errors::Cause> causes;
    // The spec is wrapped in an object because the schema describes the whole resource; this is
    // also why each reported path starts with "spec.".
    Json obj = Json{{"spec", J(c.spec)}};
    // This has to run before validation, which then sees the object with its defaults filled in
    // and its stray nulls removed.
    ApplyDefaults(schema, obj);
    ValidateSchema(schema, obj, "", causes);
    std::vector<std::string> got;
    for (const auto& cause : causes) got.push_back(cause.field + ": " + cause.message);
    EXPECT_EQ(got, c.messages) << c.spec;
  }
}

// A null is kept only where the schema says nullable. Otherwise the key is treated as if it had
// not been sent, so a default can take its place: b ends up as "x", while a, which has none,
// disappears.
TEST(SchemaTest, NullsOfNonNullableFieldsCountAsAbsent) {
  Json schema = J(R"({"type":"object","properties":{
      "a":{"type":"string"},"b":{"type":"string","default":"x"},
      "c":{"type":"array","nullable":true,"items":{"type":"string"}}}})");
  Json obj = J(R"({"a":null,"b":null,"c":null})");
  ApplyDefaults(schema, obj);
  // Keys are sorted because filling in b may put it after c.
  EXPECT_EQ(util::SortKeys(obj), J(R"({"b":"x","c":null})"));
}

}  // namespace
}  // namespace drel::emulator
