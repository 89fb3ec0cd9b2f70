/*
 * Checks the table that maps an apiVersion and kind to a type's resource name, scope and list
 * kind. The first tests cover registration order, repeated registration and lookups in the default
 * scheme. The last one reads the CustomResourceDefinition files from the source tree and compares
 * each with its registry entry, so a change to a type on one side fails until the other side
 * follows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "api/api.h"
#include "util/file.h"
#include "util/yaml.h"
#include "test_paths.h"

namespace drel::api {
namespace {

// The order is part of the check: each kind is followed directly by its list kind, nine pairs in
// all.
TEST(RegistryTest, AddonKindsInRegistrationOrder) {
  Scheme s;
  AddToScheme(s);
  std::vector<std::string> kinds;
  for (const auto& e : s.Entries()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{
                "Addon", "AddonList", "AddonConfig", "AddonConfigList", "AddonConfigDefinition",
                "AddonConfigDefinitionList", "AddonInstall", "AddonInstallList", "AddonRelease",
                "AddonReleaseList", "AddonRepository", "AddonRepositoryList",
                "AddonRepositoryInstall", "AddonRepositoryInstallList", "ClusterAddon",
                "ClusterAddonList", "ServiceAccountExport", "ServiceAccountExportList"}));
  // Registering twice changes nothing.
  AddToScheme(s);
  EXPECT_EQ(s.Entries().size(), kinds.size());
}

TEST(RegistryTest, DefaultSchemeKnowsEveryKindTheOperationsUse) {
  const Scheme& s = DefaultScheme();
  EXPECT_TRUE(s.Recognizes<Addon>());
  EXPECT_TRUE(s.Recognizes<Secret>());
  EXPECT_TRUE(s.Recognizes<ConfigMap>());
  EXPECT_TRUE(s.Recognizes<ServiceAccount>());
  EXPECT_TRUE(s.Recognizes<Namespace>());
  EXPECT_TRUE(s.Recognizes<ClusterRole>());
  EXPECT_TRUE(s.Recognizes<ClusterRoleBinding>());
  EXPECT_TRUE(s.Recognizes<PackageInstall>());
  EXPECT_TRUE(s.Recognizes<Cluster>());
  // Lookup needs the exact version as well as the kind: v1beta2 is found, v1beta1 is not. A list
  // entry has its list flag set but shares the resource name of its items, "clusters".
  const auto* list = s.Lookup("cluster.x-k8s.io/v1beta2", "ClusterList");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->list);
  EXPECT_EQ(list->type.resource, "clusters");
  EXPECT_EQ(s.Lookup("cluster.x-k8s.io/v1beta1", "Cluster"), nullptr);
  EXPECT_EQ(s.Lookup("v1", "Pod"), nullptr);
  const auto* crb = s.Lookup("rbac.authorization.k8s.io/v1", "ClusterRoleBinding");
  ASSERT_NE(crb, nullptr);
  EXPECT_FALSE(crb->type.namespaced);
}

// This set is kept by hand and is the expected value for the status checks below. A kind that
// gains or loses a status must be changed here as well as in its definition file.
bool HasStatus(const TypeInfo& t) {
  static const std::set<std::string> withStatus = {
      "AddonRepository", "AddonRepositoryInstall", "AddonInstall", "AddonConfig", "ClusterAddon",
      "Cluster",         "PackageInstall"};
  return withStatus.contains(std::string(t.kind));
}

// The CustomResourceDefinitions shipped for clusters and the emulator agree
// with the registry: group, version, kind, resource, scope and status.
TEST(RegistryTest, CustomResourceDefinitionsMatchTheRegistry) {
  std::string dir = std::string(test_paths::SourceDir()) + "/deploy/crds";
  std::set<std::string> seen;
  // Every entry in the directory is read as a definition, so an unrelated file placed there fails
  // the test.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto text = util::ReadFile(entry.path().string());
    ASSERT_TRUE(text) << text.error().Text();
    auto crd = util::YAMLToJSON(*text, true);
    ASSERT_TRUE(crd) << entry.path() << ": " << crd.error().Text();
    const auto& spec = (*crd)["spec"];
    std::string group = spec["group"];
    std::string kind = spec["names"]["kind"];
    // Only versions[0] is compared below, so a second version would go unchecked without this.
    ASSERT_EQ(spec["versions"].size(), 1u) << kind;
    const auto& version = spec["versions"][0];
    // Joins the group and version into the form Lookup expects, for example
    // "cluster.x-k8s.io/v1beta2".
    std::string apiVersion = group + "/" + version["name"].get<std::string>();
    const auto* e = DefaultScheme().Lookup(apiVersion, kind);
    ASSERT_NE(e, nullptr) << apiVersion << " " << kind;
    EXPECT_EQ(spec["names"]["plural"], e->type.resource) << kind;
    EXPECT_EQ(spec["names"]["listKind"], e->type.ListKind()) << kind;
    // Kubernetes requires a definition to be named plural.group, as in clusters.cluster.x-k8s.io.
    EXPECT_EQ((*crd)["metadata"]["name"], std::string(e->type.resource) + "." + group) << kind;
    EXPECT_EQ(spec["scope"], e->type.namespaced ? "Namespaced" : "Cluster") << kind;
    // Status has to agree in two places: the subresource, which gives it its own endpoint, and the
    // schema property checked next.
    EXPECT_EQ(version.contains("subresources"), HasStatus(e->type)) << kind;
    const auto& props = version["schema"]["openAPIV3Schema"]["properties"];
    EXPECT_EQ(props.contains("status"), HasStatus(e->type)) << kind;
    EXPECT_EQ(props["metadata"]["type"], "object") << kind;
    seen.insert(kind);
  }
  // The loop only proves that the files found are right. This catches a missing one, and using a
  // set makes the directory's unspecified order irrelevant.
  EXPECT_EQ(seen, (std::set<std::string>{"Addon", "AddonRelease", "AddonRepository",
                                         "AddonRepositoryInstall", "AddonInstall", "AddonConfig",
                                         "AddonConfigDefinition", "ClusterAddon",
                                         "ServiceAccountExport", "Cluster", "PackageInstall"}));
}

}  // namespace
}  // namespace drel::api
