/*
 * Builds a DrelClient on a small kubeconfig written for the test and checks how the current region
 * context is read from it. The names and the path come from the file, and both failures are
 * checked by their full error text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "addons/drel_client.h"
#include "fake_cluster.h"
#include "util/file.h"

namespace drel::addons {
namespace {

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directory apart from those of other tests and of
    // test processes running at the same time, because TearDown removes the whole tree.
    dir_ = std::filesystem::temp_directory_path() /
           ("drel-region-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    kubeconfig_ = (dir_ / "kubeconfig").string();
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
  context: {cluster: mgmt, user: u, namespace: ns1}
current-context: ctx
)"));
    cluster_ = std::make_shared<testing::FakeCluster>();
    factory_ = std::make_shared<testing::FakeFactory>(cluster_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string kubeconfig_;
  std::shared_ptr<testing::FakeCluster> cluster_;
  std::shared_ptr<testing::FakeFactory> factory_;
};

TEST_F(RegionTest, NamesTheManagementCluster) {
  DrelClient c(ClusterKubeConfig{kubeconfig_, "ctx"}, factory_);
  auto rc = c.GetCurrentRegionContext();
  ASSERT_TRUE(rc.has_value()) << rc.error().Text();
  EXPECT_EQ(rc->ClusterName, "mgmt");
  EXPECT_EQ(rc->ContextName, "ctx");
  EXPECT_EQ(rc->SourceFilePath, kubeconfig_);
}

TEST_F(RegionTest, FailuresReadFromTheOutsideIn) {
  DrelClient none(std::nullopt, factory_);
  auto a = none.ListAddonRepositories();
  ASSERT_FALSE(a.has_value());
  // With no kubeconfig the text is this single sentence, with no cause after it.
  EXPECT_EQ(none.GetCurrentRegionContext().error().Text(),
            "error while getting current management cluster context");

  DrelClient missing(ClusterKubeConfig{kubeconfig_, "nope"}, factory_);
  auto rc = missing.GetCurrentRegionContext();
  ASSERT_FALSE(rc.has_value());
  // The file exists but has no context "nope", so the cluster lookup fails. The outer step comes
  // first in the text, then the cause with the path.
  EXPECT_EQ(rc.error().Text(),
            "error while getting clustername from kubeconfig: unable to find cluster name from "
            "kubeconfig file: \"" +
                kubeconfig_ + "\"");
  // Both clients share the factory, so zero covers the refused list call as well as the context
  // lookups.
  EXPECT_EQ(factory_->clientsMade, 0);
}

}  // namespace
}  // namespace drel::addons
