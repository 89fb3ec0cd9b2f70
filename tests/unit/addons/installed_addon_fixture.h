#pragma once

// A management cluster holding one workload cluster and a small catalogue,
// for the tests of installing, updating and deleting add-ons.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "addons/drel_client.h"
#include "api/api.h"
#include "fake_cluster.h"
#include "logging/testing.h"
#include "util/file.h"
#include "util/json.h"

namespace drel::addons {

using util::Json;

class InstalledAddonTest : public ::testing::Test {
 protected:
  static constexpr const char* kNs = "ns1";
  static constexpr const char* kPublic = "korvath-system-ostra-public";

  void SetUp() override {
    // As the commands run it: levels above 0 reach the files only.
    logging::ResetLoggingForTesting();
    logging::SetVerbosity(0);
    dir_ = std::filesystem::temp_directory_path() /
           ("drel-addons-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    kubeconfig_ = File("kubeconfig", R"(apiVersion: v1
kind: Config
clusters:
- name: mgmt
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: u
  user: {token: t}
contexts:
- name: ctx
  context: {cluster: mgmt, user: u, namespace: ns1}
current-context: ctx
)");
    cluster_ = std::make_shared<testing::FakeCluster>();
    cluster_->currentNamespace = kNs;
    factory_ = std::make_shared<testing::FakeFactory>(cluster_);
    drel_ = std::make_unique<DrelClient>(ClusterKubeConfig{kubeconfig_, "ctx"}, factory_);
    client_ = std::make_unique<testing::FakeClient>(cluster_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    logging::ResetLoggingForTesting();
  }

  // A file in the test's directory; returns its path.
  std::string File(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(util::WriteFile(path, content));
    return path;
  }
  std::string Missing() const { return (dir_ / "missing.yaml").string(); }

  // ---- Objects on the management cluster.
  void AddCluster(const std::string& name, const std::string& ns = kNs) {
    cluster_->Put(api::Cluster::kType, Json{{"metadata", {{"name", name}, {"namespace", ns}}}});
  }
  void AddAddon(const std::string& name) {
    cluster_->Put(api::Addon::kType, Json{{"metadata", {{"name", name}, {"namespace", kPublic}}},
                                          {"spec", {{"description", "d"}}}});
  }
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
  void Put(const api::TypeInfo& type, Json obj) { cluster_->Put(type, std::move(obj)); }
  // An AddonInstall with the given spec additions over one selector of cluster.
  Json AddonInstallJSON(const std::string& name, const std::string& addon,
                        const std::string& cluster) {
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

  const Json* Find(const api::TypeInfo& type, const std::string& name,
                   const std::string& ns = kNs) const {
    return cluster_->Find(type, ns, name);
  }

  // The requests that change objects, as "verb resource ns/name".
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& r : cluster_->requests) {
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
      EXPECT_EQ(found, nullptr) << "more than one " << verb << " of " << resource;
      found = &r;
    }
    if (found == nullptr) {
      ADD_FAILURE() << "no " << verb << " of " << resource;
      return nullptr;
    }
    auto j = util::ParseJSON(found->body);
    EXPECT_TRUE(j.has_value()) << found->body;
    return j ? *j : Json();
  }

  std::filesystem::path dir_;
  std::string kubeconfig_;
  std::shared_ptr<testing::FakeCluster> cluster_;
  std::shared_ptr<testing::FakeFactory> factory_;
  std::unique_ptr<DrelClient> drel_;
  std::unique_ptr<testing::FakeClient> client_;
};

}  // namespace drel::addons
