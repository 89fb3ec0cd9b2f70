// Fault injection and the request log of the emulator's control API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

// Injects failures through the emulator's control calls and checks what a client then sees, and
// what the request log records. One emulator and one ConfigMap, target in namespace faults, are
// set up before the first test and shared by the whole suite. Before each test Reset(false)
// empties the request log but keeps the stored objects, so a test that changes the shared objects
// has to leave target in place for the others.
class FaultsTest : public EmulatorSuite {
 protected:
  static void SetUpTestSuite() {
    StartEmulator();
    emu_->CreateNamespace("faults");
    emu_->Apply("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: target, namespace: faults}\n");
  }
  void SetUp() override { emu_->Reset(false); }
  // Names a single object, so a GET here has the verb get; without the last segment the same GET
  // is a list.
  const std::string path = "/api/v1/namespaces/faults/configmaps/target";
};

TEST_F(FaultsTest, StatusFaultFailsTheNextNMatchingRequests) {
  emu_->AddFault({{"verb", "get"},
                  {"resource", "configmaps"},
                  {"name", "target"},
                  {"count", 2},
                  {"code", 503},
                  {"reason", "ServiceUnavailable"},
                  {"message", "try later"}});
  // The fault matches on verb and name, so this request passes and leaves its count of 2 untouched
  // for the loop below.
  EXPECT_EQ(emu_->Request("GET", "/api/v1/namespaces/faults/configmaps").status, 200)
      << "a list is not a get";
  for (int i = 0; i < 2; i++) {
    auto r = emu_->Request("GET", path);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.JSON()["reason"], "ServiceUnavailable");
    EXPECT_EQ(r.JSON()["message"], "try later");
    EXPECT_EQ(r.JSON()["details"]["name"], "target");
  }
  // Both counted failures are used up, so the third get is served.
  EXPECT_EQ(emu_->Request("GET", path).status, 200);
}

TEST_F(FaultsTest, WebhookDenialReadsLikeTheAPIServers) {
  emu_->AddFault({{"verb", "create"},
                  {"resource", "configmaps"},
                  {"action", "webhook"},
                  {"webhook", "validate.addons.drel.dev"},
                  {"message", "values are not allowed"}});
  // The answer wraps the fault's message in the webhook's name, and the status is 400 though the
  // fault sets no code.
  auto r = emu_->Request("POST", "/api/v1/namespaces/faults/configmaps",
                         R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"denied"}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.JSON()["message"],
            "admission webhook \"validate.addons.drel.dev\" denied the request: values are not "
            "allowed");
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "faults", "denied")) << "nothing was written";
}

TEST_F(FaultsTest, NonJSONBodyAndDroppedConnection) {
  // Without a count the fault hits one request: the get after it meets the next fault, not this
  // one.
  emu_->AddFault({{"verb", "get"}, {"name", "target"}, {"action", "nonjson"}});
  auto r = emu_->Request("GET", path);
  EXPECT_EQ(r.status, 502);
  EXPECT_THAT(r.headers["content-type"], HasSubstr("text/html"));
  EXPECT_THAT(r.body, HasSubstr("<h1>502 Bad Gateway</h1>"));

  emu_->AddFault({{"verb", "get"}, {"name", "target"}, {"action", "drop"}});
  auto dropped = emu_->Request("GET", path);
  // Status 0 means that no HTTP answer arrived; the reason is in error.
  EXPECT_EQ(dropped.status, 0) << dropped.body;
  EXPECT_FALSE(dropped.error.empty());
  EXPECT_EQ(emu_->Request("GET", path).status, 200) << "the next connection works";
}

TEST_F(FaultsTest, LostAnswerAppliesTheWriteThenCutsTheConnection) {
  emu_->AddFault({{"verb", "create"}, {"resource", "configmaps"}, {"action", "lose"}});
  auto lost =
      emu_->Request("POST", "/api/v1/namespaces/faults/configmaps",
                    R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"landed"}})");
  EXPECT_EQ(lost.status, 0) << "no answer: " << lost.body;
  EXPECT_FALSE(lost.error.empty());
  auto landed = emu_->Get("v1", "ConfigMap", "faults", "landed");
  ASSERT_TRUE(landed) << "the write was applied: " << landed.error().Text();
  // SetUp emptied the log and entries stand in order of arrival, so the create is entry 0, ahead
  // of the Get above.
  Json log = emu_->Requests()["requests"];
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["verb"], "create");
  EXPECT_EQ(log[0]["code"], 201) << "the log shows what the server did";

  emu_->AddFault({{"verb", "patch"}, {"name", "target"}, {"action", "lose"}});
  auto patched =
      emu_->Request("PATCH", path, R"({"data":{"k":"lost"}})", "application/merge-patch+json");
  EXPECT_EQ(patched.status, 0);
  auto target = emu_->Get("v1", "ConfigMap", "faults", "target");
  ASSERT_TRUE(target);
  EXPECT_EQ((*target)["data"]["k"], "lost");
  EXPECT_EQ(emu_->Request("GET", path).status, 200) << "the next connection works";
  // Reset(false) keeps objects, so landed would otherwise stay for later tests.
  ASSERT_TRUE(emu_->Delete("v1", "ConfigMap", "faults", "landed"));
}

TEST_F(FaultsTest, DelayHoldsTheRequestThenServesIt) {
  emu_->AddFault({{"verb", "get"}, {"name", "target"}, {"action", "delay"}, {"delayMs", 300}});
  auto start = std::chrono::steady_clock::now();
  auto r = emu_->Request("GET", path);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 200);
  // Only a lower bound, so a slow machine can't fail it. The cast rounds down: 299.9 ms would
  // count as 299 and fail.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 300);
}

TEST_F(FaultsTest, AlwaysFaultsAndClearing) {
  // A count of -1 lasts until ClearFaults. No verb is given, and the namespace keeps the list in
  // default below unaffected.
  emu_->AddFault(
      {{"resource", "configmaps"}, {"namespace", "faults"}, {"count", -1}, {"code", 500}});
  for (int i = 0; i < 3; i++) EXPECT_EQ(emu_->Request("GET", path).status, 500);
  EXPECT_EQ(emu_->Request("GET", "/api/v1/namespaces/default/configmaps").status, 200);
  emu_->ClearFaults();
  EXPECT_EQ(emu_->Request("GET", path).status, 200);
  // An unknown action is refused when the fault is posted, not when a request would meet it.
  auto bad = emu_->Request("POST", "/emulator/v1/faults", R"({"action":"explode"})");
  EXPECT_EQ(bad.status, 400);
}

TEST_F(FaultsTest, RequestLogCountsPerVerbAndPath) {
  emu_->ClearRequests();
  emu_->Request("GET", path);
  emu_->Request("GET", path);
  emu_->Request("GET", "/api/v1/namespaces/faults/configmaps?labelSelector=a%3Db");
  emu_->Request("PATCH", path, R"({"data":{"k":"v"}})", "application/merge-patch+json");
  EXPECT_EQ(emu_->RequestCount("get", path), 2);
  // The count goes by the bare path; the query is logged in a field of its own, still
  // percent-encoded.
  EXPECT_EQ(emu_->RequestCount("list", "/api/v1/namespaces/faults/configmaps"), 1);
  EXPECT_EQ(emu_->RequestCount("patch", path), 1);
  Json log = emu_->Requests()["requests"];
  ASSERT_EQ(log.size(), 4u) << "control requests are not logged";
  EXPECT_EQ(log[2]["query"], "labelSelector=a%3Db");
  EXPECT_EQ(log[3]["code"], 200);
  emu_->Reset(false);
  EXPECT_EQ(emu_->Requests()["requests"].size(), 0u);
}

TEST_F(FaultsTest, ResetRestoresTheObjectsPresentAtStart) {
  emu_->Apply("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: later, namespace: default}\n");
  // Reset(true) goes back to the state at start, which also removes the namespace and target made
  // in SetUpTestSuite.
  emu_->Reset(true);
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "default", "later"));
  EXPECT_FALSE(emu_->Get("v1", "Namespace", "", "faults")) << "created after start";
  // Puts the suite's shared objects back, since tests that run after this one read target.
  emu_->CreateNamespace("faults");
  emu_->Apply("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: target, namespace: faults}\n");
}

}  // namespace
}  // namespace drel::e2e
