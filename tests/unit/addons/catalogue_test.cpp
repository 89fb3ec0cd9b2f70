/*
 * Runs the add-on catalogue queries of drel_ against a test cluster that records its requests:
 * listing add-ons, listing releases, finding one release, and turning its configuration schema
 * into a commented values template. A test first stores its objects with the Put helpers, then
 * calls drel_ and compares rows, error text and, for the lookups, how many list and get requests
 * were sent. A release points to its definition by name and namespace, so the template tests store
 * both. FailAll comes last in the tests that use it, because the requests after it fail.
 */
#include <gtest/gtest.h>

#include "addons/status.h"
#include "read_fixture.h"

namespace drel::addons {
namespace {

// The schema of the worked example: a default, a required property without
// one, an object with one nested default, and a nullable object.
const Json kExampleSchema = Json::parse(R"({
  "type": "object",
  "required": ["name"],
  "properties": {
    "replicas": {"type": "integer", "default": 1},
    "name": {"type": "string"},
    "image": {"type": "object", "properties": {
      "repository": {"type": "string", "default": "library/app"},
      "pullPolicy": {"type": "string"}}},
    "proxy": {"type": "object", "nullable": true, "properties": {
      "host": {"type": "string", "default": "proxy.local"}}}
  }
})");

// Builds the catalogue objects as JSON. Add-ons and releases go to kPublic, where the queries look
// for them, while a definition takes its namespace from the caller, since a release can refer to
// one elsewhere.
class CatalogueTest : public ReadOpsTest {
 protected:
  void PutAddon(const std::string& name, Json labels, const std::string& description = "") {
    Put<api::Addon>({{"metadata", Meta(name, kPublic, std::move(labels))},
                     {"spec", {{"description", description}}}});
  }
  // The keys of extra are merged into the spec at the top level only: an extra that carried its
  // own addonRef would replace the whole one built here.
  void PutRelease(const std::string& name, const std::string& addon, const std::string& version,
                  Json extra = Json::object()) {
    Json spec = {{"addonRef", {{"name", addon}}}, {"version", version}};
    spec.update(extra);
    Put<api::AddonRelease>({{"metadata", Meta(name, kPublic)}, {"spec", spec}});
  }
  // A null schema still stores the definition, but with an empty spec.schema, which is how a
  // definition without openAPIV3Schema is made. A schema that is an empty object would be stored
  // as given.
  void PutDefinition(const std::string& name, const std::string& ns, Json schema) {
    Json spec = {{"schema", Json::object()}};
    if (!schema.is_null()) spec["schema"]["openAPIV3Schema"] = std::move(schema);
    Put<api::AddonConfigDefinition>({{"metadata", Meta(name, ns)}, {"spec", spec}});
  }
  // Gives the extra argument for PutRelease. The namespace key is written even when ns is empty,
  // so the release then carries an empty namespace and not a missing one.
  static Json DefinitionRef(const std::string& name, const std::string& ns) {
    return {{"addonConfigDefinitionRef", {{"name", name}, {"namespace", ns}}}};
  }
};

// Only the exact label key with the exact lower-case value true marks an add-on as internal. TRUE,
// yes, no labels, and the key without its prefix all give "false".
TEST_F(CatalogueTest, AddonsWithTheirInternalMarker) {
  PutAddon("a", {{"addons.drel.dev/internal", "true"}}, "the a add-on");
  PutAddon("b", {{"addons.drel.dev/internal", "TRUE"}});
  PutAddon("c", {{"addons.drel.dev/internal", "yes"}});
  PutAddon("d", nullptr);
  PutAddon("e", {{"internal", "true"}});
  auto rows = drel_->ListAddonObjects();
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].ToJSON(), (Json{{"addonName", "a"},
                                       {"namespace", kPublic},
                                       {"description", "the a add-on"},
                                       {"internal", "true"}}));
  // Row 0 was compared in full above, so this starts at 1. Both checks rely on the rows coming
  // back in name order, with a first.
  for (size_t i = 1; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].Internal, "false") << i;
  EXPECT_EQ(InternalValue(nullptr), "false");

  // The error is built in layers: the query names the namespace, the listing names the list kind,
  // and the cause comes last.
  FailAll(util::Errorf("boom"));
  auto failed = drel_->ListAddonObjects();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "unable to get the list of addon objects in the namespace korvath-system-ostra-public: "
            "failed to list AddonList: boom");
}

// The add-on name filters by equality, not by prefix: metrics gives m-1 and m-2 but not the
// release of metrics-server, and metric gives nothing.
TEST_F(CatalogueTest, ReleasesOfOneAddonOrAll) {
  PutRelease("m-1", "metrics", "1.0.0",
             {{"package", {{"refName", "metrics.pkg"}, {"version", "1.0.0+1"}}},
              {"addonConfigDefinitionRef", {{"name", "metrics-def"}, {"namespace", "defs"}}}});
  PutRelease("m-2", "metrics", "2.0.0");
  PutRelease("x-1", "metrics-server", "1.0.0");

  // An empty name switches the filter off, so the releases of both add-ons come back.
  auto all = drel_->ListAvailableAddons({""});
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_EQ(all->size(), 3u);

  auto metrics = drel_->ListAvailableAddons({"metrics"});
  ASSERT_TRUE(metrics.has_value());
  ASSERT_EQ(metrics->size(), 2u);
  EXPECT_EQ((*metrics)[0].ToJSON(), (Json{{"addonName", "metrics"},
                                          {"namespace", kPublic},
                                          {"version", "1.0.0"},
                                          {"addonReleaseName", "m-1"},
                                          {"packageName", "metrics.pkg"},
                                          {"packageVersion", "1.0.0+1"},
                                          {"addonConfigDefinitionName", "metrics-def"},
                                          {"addonConfigDefinitionNamespace", "defs"}}));
  // m-2 has neither a package nor a definition reference. Its row keeps those keys with empty
  // strings, so rows have the same shape whatever the release holds.
  EXPECT_EQ((*metrics)[1].ToJSON(), (Json{{"addonName", "metrics"},
                                          {"namespace", kPublic},
                                          {"version", "2.0.0"},
                                          {"addonReleaseName", "m-2"},
                                          {"packageName", ""},
                                          {"packageVersion", ""},
                                          {"addonConfigDefinitionName", ""},
                                          {"addonConfigDefinitionNamespace", ""}}));

  // No match is an empty list here and not an error, unlike in DescribeAvalAddon.
  auto none = drel_->ListAvailableAddons({"metric"});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  FailAll(util::Errorf("boom"));
  auto failed = drel_->ListAvailableAddons({""});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "unable to get the list of available addons in the namespace "
            "korvath-system-ostra-public: failed to list AddonReleaseList: boom");
}

// Versions are compared as text: 1.0 finds m-c and not m-a, and 1 finds neither. When two releases
// share name and version, as m-a and m-b do, the first one listed is taken.
TEST_F(CatalogueTest, FindingOneReleaseByNameAndVersion) {
  PutRelease("m-a", "metrics", "1.0.0");
  PutRelease("m-b", "metrics", "1.0.0");
  PutRelease("m-c", "metrics", "1.0");
  struct Case {
    std::string name, version;
    std::string wantRelease;  // "" = an error
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {"metrics", "1.0.0", "m-a", ""},
      {"metrics", "1.0", "m-c", ""},
      {"metrics", "1", "", "can not get the addon metrics with version 1"},
      {"metrics", "", "", "can not get the addon metrics with version "},
      {"Metrics", "1.0.0", "", "can not get the addon Metrics with version 1.0.0"},
  };
  for (const auto& tc : cases) {
    auto got = drel_->DescribeAvalAddon({tc.name, tc.version, "", false});
    if (tc.wantRelease.empty()) {
      ASSERT_FALSE(got.has_value()) << tc.name << " " << tc.version;
      EXPECT_EQ(got.error().Text(), tc.wantError);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->first.metadata.name, tc.wantRelease);
      EXPECT_EQ(got->second, "");
    }
  }
  // Without a release name the lookup works from the list alone. The count covers all the cases
  // above, so a get in any one of them would show here.
  EXPECT_EQ(cluster_->Count("get"), 0);

  // An empty version is no wildcard. The same query failed above while only 1.0.0 and 1.0 were
  // stored, and succeeds now because m-empty has an empty version itself.
  PutRelease("m-empty", "metrics", "");
  auto empty = drel_->DescribeAvalAddon({"metrics", "", "", false});
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_EQ(empty->first.metadata.name, "m-empty");

  // A failed listing has its own text, so it can't be mistaken for a release that doesn't exist.
  FailAll(util::Errorf("boom"));
  auto failed = drel_->DescribeAvalAddon({"metrics", "1.0.0", "", false});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "when getting all the available addons: failed to list AddonReleaseList: boom");
}

// With a release name given, that release is read directly, and the add-on name and version only
// serve as checks on it. An empty one is not checked; one that differs is an error, even though
// the release was found.
TEST_F(CatalogueTest, FindingOneReleaseByReleaseName) {
  PutRelease("m-1", "metrics", "1.0.0");
  struct Case {
    std::string name, version, release;
    std::string wantError;  // "" = found
  };
  const std::vector<Case> cases = {
      {"", "", "m-1", ""},
      {"metrics", "", "m-1", ""},
      {"", "1.0.0", "m-1", ""},
      {"metrics", "1.0.0", "m-1", ""},
      {"other", "1.0.0", "m-1", "the addonRelease m-1 doesn't match addon name other"},
      {"metrics", "2.0.0", "m-1", "the addonRelease m-1 doesn't match addon version 2.0.0"},
      {"metrics", "1.0.0", "m-2",
       "when getting the addonRelease with name m-2: addonreleases.addons.drel.dev \"m-2\" not "
       "found"},
  };
  for (const auto& tc : cases) {
    auto got = drel_->DescribeAvalAddon({tc.name, tc.version, tc.release, false});
    if (tc.wantError.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->first.metadata.name, "m-1");
    } else {
      ASSERT_FALSE(got.has_value()) << tc.wantError;
      EXPECT_EQ(got.error().Text(), tc.wantError);
    }
  }
  // The reverse of the lookup by name and version: none of the cases, failed ones included, lists
  // the releases.
  EXPECT_EQ(cluster_->Count("list"), 0);
}

// Traces the schema to its lines, which come in key order. The name property is required and has
// no default, so it appears without a value; pullPolicy is optional without a default and is
// dropped. The nullable proxy is left out although its host has a default.
TEST_F(CatalogueTest, WorkedExampleGivesItsFourLineTemplate) {
  PutDefinition("app-def", "defs", kExampleSchema);
  PutRelease("app-1", "app", "1.0.0", DefinitionRef("app-def", "defs"));
  auto got = drel_->DescribeAvalAddon({"app", "1.0.0", "", true});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->first.metadata.name, "app-1");
  EXPECT_EQ(got->second,
            "# image:\n"
            "#   repository: library/app\n"
            "# name:\n"
            "# replicas: 1\n");
  // One list finds the release and one get reads its definition. The counts have to be checked
  // before the second lookup, which adds requests of its own.
  EXPECT_EQ(cluster_->Count("list"), 1);
  EXPECT_EQ(cluster_->Count("get"), 1);

  // The same through the release name.
  auto byRelease = drel_->DescribeAvalAddon({"", "", "app-1", true});
  ASSERT_TRUE(byRelease.has_value()) << byRelease.error().Text();
  EXPECT_EQ(byRelease->second, got->second);
}

// Asking for the template makes the whole call fail when the template can't be made, although the
// release itself was found. The five releases stop at different points: no reference, no such
// definition, no schema in it, no properties, and a property whose items is an array.
TEST_F(CatalogueTest, ExportFailuresReturnNoRelease) {
  const std::string under = "when getting the AddonConfigDefinition ";
  PutRelease("no-ref", "a", "1");
  PutRelease("missing-def", "b", "1", DefinitionRef("gone", "defs"));
  PutRelease("no-schema", "c", "1", DefinitionRef("d-none", "defs"));
  PutDefinition("d-none", "defs", nullptr);
  PutRelease("no-props", "d", "1", DefinitionRef("d-empty", "defs"));
  PutDefinition("d-empty", "defs", {{"type", "object"}});
  PutRelease("bad-schema", "e", "1", DefinitionRef("d-bad", "defs"));
  PutDefinition("d-bad", "defs",
                {{"type", "object"}, {"properties", {{"x", {{"items", Json::array()}}}}}});
  struct Case {
    std::string addon;
    std::string want;  // prefix of the error text
  };
  const std::vector<Case> cases = {
      {"a", "can not get default config values for the addon"},
      {"b", under + "gone under namespace defs: when getting AddonConfigDefinition with name gone: "
                    "addonconfigdefinitions.addons.drel.dev \"gone\" not found"},
      {"c", under + "d-none under namespace defs: AddonConfigDefinition defs/d-none has no schema"},
      {"d", under + "d-empty under namespace defs: no user configurable values"},
      {"e", under + "d-bad under namespace defs: "},
  };
  for (const auto& tc : cases) {
    auto got = drel_->DescribeAvalAddon({tc.addon, "1", "", true});
    ASSERT_FALSE(got.has_value()) << tc.addon;
    // Compares only the start of the text, because the last case leaves open what follows the
    // prefix. A text shorter than the prefix simply compares unequal.
    EXPECT_EQ(got.error().Text().substr(0, tc.want.size()), tc.want) << got.error().Text();
    // Without the export the release is shown.
    EXPECT_TRUE(drel_->DescribeAvalAddon({tc.addon, "1", "", false}).has_value()) << tc.addon;
  }
}

// An optional string without a default adds no line, so the map ends up empty and is printed as
// such. That differs from d-empty above, whose schema has no properties and gives an error.
TEST_F(CatalogueTest, DefinitionWithoutDefaultsGivesAnEmptyMapLine) {
  cluster_->currentNamespace = "ctx-ns";
  PutDefinition("plain", "ctx-ns",
                {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}});
  // An empty namespace in the reference reads from the context's namespace.
  PutRelease("p-1", "p", "1", DefinitionRef("plain", ""));
  auto got = drel_->DescribeAvalAddon({"p", "1", "", true});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->second, "# {}\n");
}

// The caller passes no namespace; the recorded request shows that kPublic was read.
TEST_F(CatalogueTest, GetAddonObjectsWithClientReadsThePublicNamespace) {
  PutAddon("a", nullptr);
  auto a = drel_->GetAddonObjectsWithClient(*client_, "a");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_EQ(cluster_->requests.back().ns, kPublic);
  auto b = drel_->GetAddonObjectsWithClient(*client_, "b");
  ASSERT_FALSE(b.has_value());
  // The text put in front must not hide the kind of error: callers can still tell a missing add-on
  // from a failed request.
  EXPECT_TRUE(util::IsNotFound(b.error()));
  EXPECT_EQ(b.error().Text(),
            "unable to get the addon object b: addons.addons.drel.dev \"b\" not found");
}

}  // namespace
}  // namespace drel::addons
