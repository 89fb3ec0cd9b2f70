/*
 * Checks addon values against a JSON schema in two ways: with the schema handed in directly, and
 * with the schema looked up by definition name and namespace through a client. Both paths report
 * failure as an error whose text is compared with the expected wording. The direct tests need no
 * cluster state, while the client tests first store definitions through the fixture and finally
 * check that validating wrote nothing.
 */
#include "addons/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installed_addon_fixture.h"

namespace drel::addons {
namespace {

// Leaves additional properties open, so extra keys pass. The minimum of 1 makes replicas 0
// invalid, while an empty object fails just on the missing name.
const Json kSchema = Json::parse(R"({
  "type": "object",
  "required": ["name"],
  "properties": {
    "name": {"type": "string"},
    "replicas": {"type": "integer", "minimum": 1}
  }
})");

// Wraps the text without parsing it, so malformed input such as {not json reaches the validator
// and fails there.
std::optional<api::RawJSON> Raw(const std::string& text) { return api::RawJSON{text}; }

TEST(ValidateAgainstSchema, Table) {
  struct Case {
    std::string what;
    std::optional<api::RawJSON> values;
    std::optional<Json> schema;
    std::string want;  // "" for success
  };
  std::vector<Case> cases = {
      {"valid", Raw(R"({"name":"x","replicas":2})"), kSchema, ""},
      {"unknown fields are allowed", Raw(R"({"name":"x","other":1})"), kSchema, ""},
      {"absent values validate an empty object", std::nullopt, kSchema,
       "validation failed: name: Required value"},
      {"empty text validates an empty object", Raw(""), kSchema,
       "validation failed: name: Required value"},
      {"several errors are aggregated", Raw(R"({"replicas":0})"), kSchema,
       "validation failed: [name: Required value, replicas: Invalid value: 0: replicas in body "
       "should be greater than or equal to 1]"},
      {"absent schema", Raw("{}"), std::nullopt, "schema is nil or incomplete"},
      {"null schema", Raw("{}"), Json(nullptr), "schema is nil or incomplete"},
  };
  for (const auto& tc : cases) {
    auto st = ValidateAgainstSchema(tc.values, tc.schema);
    if (tc.want.empty()) {
      // The streamed st.error() is evaluated when the expectation fails, so a passing row never
      // asks a successful result for its error.
      EXPECT_TRUE(st.has_value()) << tc.what << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st.has_value()) << tc.what;
      EXPECT_EQ(st.error().Text(), tc.want) << tc.what;
    }
  }
}

TEST(ValidateAgainstSchema, UnreadableSchemaOrValues) {
  // The schema is readable JSON, but its pattern is an unclosed regex group, so the failure comes
  // while the validator is being built.
  auto badSchema = ValidateAgainstSchema(Raw("{}"), Json{{"type", "string"}, {"pattern", "("}});
  ASSERT_FALSE(badSchema.has_value());
  EXPECT_THAT(badSchema.error().Text(),
              ::testing::StartsWith("failed to create schema validator: "));

  auto badValues = ValidateAgainstSchema(Raw("{not json"), kSchema);
  ASSERT_FALSE(badValues.has_value());
  EXPECT_THAT(badValues.error().Text(), ::testing::StartsWith("failed to decode JSON: "));
}

class ValidateWithClientTest : public InstalledAddonTest {
 protected:
  void AddDefinition(const std::string& name, const Json& spec) {
    Put<api::AddonConfigDefinition>(
        Json{{"metadata", {{"name", name}, {"namespace", kPublic}}}, {"spec", spec}});
  }
};

TEST_F(ValidateWithClientTest, ValidatesAgainstTheDefinitionsSchema) {
  // Three stored shapes: a usable schema, a schema record without openAPIV3Schema, and one holding
  // a string where an object is needed. The name none is left unstored to reach the lookup error.
  AddDefinition("def", {{"schema", {{"openAPIV3Schema", kSchema}}}});
  AddDefinition("empty", {{"schema", Json::object()}});
  AddDefinition("odd", {{"schema", {{"openAPIV3Schema", "not a schema"}}}});

  EXPECT_TRUE(
      drel_->ValidateCustomAddonConfigWithClient(*client_, Raw(R"({"name":"n"})"), "def", kPublic)
          .has_value());
  struct Case {
    std::optional<api::RawJSON> values;
    std::string name, ns, want;
  };
  std::vector<Case> cases = {
      {Raw(R"({"replicas":3})"), "def", kPublic, "validation failed: name: Required value"},
      {Raw("{}"), "empty", kPublic,
       "AddonConfigDefinition korvath-system-ostra-public/empty has no schema"},
      {Raw("{}"), "odd", kPublic,
       "failed to convert schema: openAPIV3Schema must be an object, not string"},
      {Raw("{}"), "none", kPublic,
       "failed to get AddonConfigDefinition \"none\" in namespace "
       "\"korvath-system-ostra-public\": addonconfigdefinitions.addons.drel.dev \"none\" not "
       "found"},
  };
  for (const auto& tc : cases) {
    auto st = drel_->ValidateCustomAddonConfigWithClient(*client_, tc.values, tc.name, tc.ns);
    ASSERT_FALSE(st.has_value()) << tc.name;
    EXPECT_EQ(st.error().Text(), tc.want);
  }
  EXPECT_EQ(Writes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace drel::addons
