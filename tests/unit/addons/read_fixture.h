/*
 * Prepares a client whose requests end in an in-memory cluster instead of a server. SetUp writes a
 * kubeconfig into a directory of the test's own, then builds the cluster, the factory and the
 * client on top of each other. The helpers seed and read that same cluster, or set a hook that
 * makes its requests fail, so a test observes the client's effects directly.
 */
#pragma once

// A DrelClient on the in-memory cluster, with helpers to seed the add-on kinds
// as JSON and to capture the warnings the operations log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "addons/drel_client.h"
#include "api/api.h"
#include "fake_cluster.h"
#include "logging/testing.h"
#include "util/file.h"

namespace drel::addons {

using util::Json;

class ReadOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::ResetLoggingForTesting();
    logging::SetVerbosity(0);  // as the command layer runs it: progress reaches files only
    // Process id and test name keep tests that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("drel-addons-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    kubeconfig_ = (dir_ / "kubeconfig").string();
    // The context name ctx has to match the one passed to DrelClient below.
    ASSERT_TRUE(util::WriteFile(kubeconfig_, R"(apiVersion: v1
kind: Config
clusters:
- name: mgmt
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: u
  user: {token: t}
contexts:
- name: ctx
  context: {cluster: mgmt, user: u}
current-context: ctx
)"));
    // Made first, as the factory and both clients share it.
    cluster_ = std::make_shared<testing::FakeCluster>();
    factory_ = std::make_shared<testing::FakeFactory>(cluster_);
    drel_ = std::make_unique<DrelClient>(ClusterKubeConfig{kubeconfig_, "ctx"}, factory_);
    client_ = std::make_unique<testing::FakeClient>(cluster_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string WriteTemp(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // Not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(util::WriteFile(path, content));
    return path;
  }

  // Makes every request fail with err while it is set.
  void FailAll(util::Error err) {
    // FailAll and FailOn set the same hook, so the later call replaces the earlier one.
    cluster_->fail = [err](const testing::Request&) { return std::optional<util::Error>(err); };
  }
  // Makes requests of this verb and resource fail with err.
  void FailOn(std::string verb, std::string resource, util::Error err) {
    // Captures by copy, because the hook outlives the arguments.
    cluster_->fail = [=](const testing::Request& r) -> std::optional<util::Error> {
      if (r.verb == verb && r.resource == resource) return err;
      return std::nullopt;
    };
  }
  // Fails in the factory, before any request can be made.
  void FailClientCreation() { factory_->fail = util::Errorf("dial tcp: connection refused"); }

  static Json Meta(const std::string& name, const std::string& ns, Json labels = nullptr) {
    Json m = {{"name", name}, {"namespace", ns}};
    // Without labels the key is left out, not stored as null.
    if (!labels.is_null()) m["labels"] = std::move(labels);
    return m;
  }
  static Json ReadyConditions(const std::string& status) {
    // Ready appears twice after an unrelated entry, so a reader must match the type and take the
    // first match.
    return Json::array({{{"type", "Other"}, {"status", "False"}},
                        {{"type", "Ready"}, {"status", status}},
                        {{"type", "Ready"}, {"status", "Shadowed"}}});
  }
  template <typename T>
  void Put(Json obj) {
    cluster_->Put(T::kType, std::move(obj));
  }
  template <typename T>
  const Json* Find(const std::string& ns, const std::string& name) const {
    return cluster_->Find(T::kType, ns, name);
  }

  inline static const std::string kPublic{api::PublicNamespace};

  std::filesystem::path dir_;
  std::string kubeconfig_;
  std::shared_ptr<testing::FakeCluster> cluster_;
  std::shared_ptr<testing::FakeFactory> factory_;
  std::unique_ptr<DrelClient> drel_;
  std::unique_ptr<testing::FakeClient> client_;
};

}  // namespace drel::addons
