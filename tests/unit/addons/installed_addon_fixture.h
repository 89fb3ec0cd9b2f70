/*
 * Puts catalogue and cluster objects on the test cluster and reads its request log back, so that a
 * test can assert what a call changed. The Add helpers store their object at once, while
 * ClusterAddonJSON and AddonInstallJSON only return one for the caller to store or compare. Writes
 * and Body both read cluster_->requests, which nothing here clears, so earlier requests of the
 * same test count too unless the test empties the log.
 */
#pragma once

// A management cluster holding one workload cluster and a small catalogue,
// for the tests of installing, updating and deleting add-ons.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "read_fixture.h"
#include "util/json.h"

namespace drel::addons {

class InstalledAddonTest : public ReadOpsTest {
 protected:
  static constexpr const char* kNs = "ns1";

  void SetUp() override {
    ReadOpsTest::SetUp();
    cluster_->currentNamespace = kNs;
  }

  std::string Missing() const { return (dir_ / "missing.yaml").string(); }

  // ---- Objects on the management cluster.
  void AddCluster(const std::string& name, const std::string& ns = kNs) {
    cluster_->Put(api::Cluster::kType, Json{{"metadata", {{"name", name}, {"namespace", ns}}}});
  }
  void AddAddon(const std::string& name) {
    // Add-ons and their releases go to kPublic, not to kNs, so a lookup in the current namespace
    // does not find them.
    cluster_->Put(api::Addon::kType, Json{{"metadata", {{"name", name}, {"namespace", kPublic}}},
                                          {"spec", {{"description", "d"}}}});
  }
  // Only spec.addonRef ties the release to its add-on; the name is not derived from the add-on or
  // the version, so the caller must pass three values that agree.
  void AddRelease(const std::string& name, const std::string& addon, const std::string& version) {
    cluster_->Put(api::AddonRelease::kType,
                  Json{{"metadata", {{"name", name}, {"namespace", kPublic}}},
                       {"spec", {{"addonRef", {{"name", addon}}}, {"version", version}}}});
  }
  static Json ClusterSelectorFor(const std::string& cluster) {
    return Json{{"selector", {{"matchLabels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}}};
  }
  // The ClusterAddon "<cluster>-<addon>" that the controllers keep for an
  // installed add-on; ready gives its Ready condition ("" for none).
  Json ClusterAddonJSON(const std::string& addon, const std::string& cluster,
                        const std::string& activeInstall, const std::string& configName = "",
                        const std::string& ready = "True") {
    // An empty argument leaves its key out instead of writing an empty value, so with all three
    // empty the status is {} and not null.
    Json status = Json::object();
    if (!ready.empty())
      status["conditions"] = Json::array({{{"type", "Ready"}, {"status", ready}}});
    if (!activeInstall.empty()) {
      status["activeAddonInstall"] = {{"name", activeInstall}, {"namespace", kNs}};
    }
    if (!configName.empty()) status["addonConfigName"] = configName;
    return Json{{"metadata", {{"name", cluster + "-" + addon}, {"namespace", kNs}}},
                {"spec", {{"clusterName", cluster}, {"addonRef", {{"name", addon}}}}},
                {"status", status}};
  }
  // An AddonInstall with the given spec additions over one selector of cluster.
  Json AddonInstallJSON(const std::string& name, const std::string& addon,
                        const std::string& cluster) {
    // The single selector by cluster name is the form that CheckAddonInstallSelectors accepts for
    // that cluster.
    return Json{{"metadata", {{"name", name}, {"namespace", kNs}}},
                {"spec",
                 {{"addonRef", {{"name", addon}}},
                  {"clusters", Json::array({ClusterSelectorFor(cluster)})},
                  {"crossNamespaceSelection", "Blocked"}}}};
  }
  void AddAddonConfig(const std::string& name, const Json& values) {
    cluster_->Put(api::AddonConfig::kType,
                  Json{{"metadata", {{"name", name}, {"namespace", kNs}, {"labels", {{"k", "v"}}}}},
                       {"spec",
                        {{"addonConfigDefinitionRef", {{"name", "def"}, {"namespace", kPublic}}},
                         {"clusterName", "c1"},
                         {"values", values}}}});
  }

  // The requests that change objects, as "verb resource ns/name".
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& r : cluster_->requests) {
      // Each verb but get and list counts as a change, and the order of sending is kept.
      if (r.verb == "get" || r.verb == "list") continue;
      out.push_back(r.verb + " " + r.resource + " " + r.ns + "/" + r.name);
    }
    return out;
  }
  // The body of the only request with this verb and resource.
  Json Body(const std::string& verb, const std::string& resource) const {
    const testing::Request* found = nullptr;
    for (const auto& r : cluster_->requests) {
      if (r.verb != verb || r.resource != resource) continue;
      // A second match fails the test but does not stop it; the later body is then the one
      // returned.
      EXPECT_EQ(found, nullptr) << "more than one " << verb << " of " << resource;
      found = &r;
    }
    if (found == nullptr) {
      // ASSERT macros need a function returning void, so a miss records a failure here and yields
      // null for the caller's own checks to meet.
      ADD_FAILURE() << "no " << verb << " of " << resource;
      return nullptr;
    }
    auto j = util::ParseJSON(found->body);
    EXPECT_TRUE(j.has_value()) << found->body;
    return j ? *j : Json();
  }
};

}  // namespace drel::addons
