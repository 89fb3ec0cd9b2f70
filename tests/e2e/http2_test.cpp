// The program over HTTP/2, as real API servers speak it: streams the server
// resets, a server that goes away, a connection dropped under a request, all
// against a server that allows one stream per connection. kubectl, on the
// same kubeconfig and faults, is the reference for what is retried.
#include "e2e/commands_fixture.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kRepositories =
    "/apis/addons.drel.dev/v1alpha1/namespaces/"
    "korvath-system-ostra-public/addonrepositories";

class HTTP2Test : public CommandsTest {
 protected:
  static void SetUpTestSuite() {
    EmulatorOptions o;
    o.maxConcurrentStreams = 1;
    StartSeeded(R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/addons/standard:v1}}
)");
  }
  void SetUp() override {
    CommandsTest::SetUp();
    emu_->ClearFaults();
    emu_->ClearRequests();
  }

  RunResult Kubectl(std::vector<std::string> args) {
    return e2e::Run(e2e::Kubectl(), {.args = std::move(args),
                                     .env = {{"KUBECONFIG", emu_->KubeconfigPath()}},
                                     .home = home_->Path()});
  }

  // The list requests that reached the server, with their protocol.
  std::vector<std::string> Lists() {
    std::vector<std::string> out;
    Json log = emu_->Requests();
    for (const auto& q : log["requests"]) {
      if (q["path"] == kRepositories && q["verb"] == "list") {
        out.push_back(q["protocol"].get<std::string>() + " " +
                      std::to_string(q["code"].get<int>()));
      }
    }
    return out;
  }

  void AddListFault(const Json& fault) {
    Json f = fault;
    f["verb"] = "list";
    f["resource"] = "addonrepositories";
    emu_->AddFault(f);
  }
};

TEST_F(HTTP2Test, EveryRequestTravelsOverHTTP2WithinTheStreamLimit) {
  auto r = Tarn({"install", "list", "--cluster-name", "c1"});
  auto log = emu_->Requests()["requests"];
  ASSERT_GE(log.size(), 2u) << r.err;
  for (const auto& q : log) EXPECT_EQ(q["protocol"], "HTTP/2") << q.dump();
  r = Tarn({"repository", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("registry.example/addons/standard:v1"));
}

// A fault the server answers the list with, and what the program (as kubectl)
// makes of it: the request sent again, or a clear error.
struct FaultCase {
  const char* name;
  Json fault;
  bool retried;
  const char* error;  // what the program's error names when not retried
};

TEST_F(HTTP2Test, StreamResetsAreRetriedOnlyWhenTheServerRefusedTheStream) {
  const std::vector<FaultCase> cases = {
      {"refused stream", {{"action", "reset"}, {"errorCode", "REFUSED_STREAM"}}, true, ""},
      {"internal error",
       {{"action", "reset"}, {"errorCode", "INTERNAL_ERROR"}},
       false,
       "HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR"},
      {"cancelled", {{"action", "reset"}, {"errorCode", "CANCEL"}}, false, "CANCEL"},
  };
  auto clean = Tarn({"repository", "list"});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->ClearRequests();
    AddListFault(c.fault);
    auto r = Tarn({"repository", "list"});
    std::vector<std::string> expected{"HTTP/2 500"};
    if (c.retried) expected.push_back("HTTP/2 200");
    EXPECT_EQ(Lists(), expected);
    if (c.retried) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, clean.out);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr(std::string("Error: unable to get list of AddonRepositories: "
                                               "failed to list AddonRepositoryList: Get \"") +
                                   emu_->URL() + kRepositories + "\": "));
      EXPECT_THAT(r.err, HasSubstr(c.error));
    }
    // kubectl sends the list as often.
    emu_->ClearRequests();
    AddListFault(c.fault);
    auto k = Kubectl({"get", "addonrepositories", "-n", kPublic});
    EXPECT_EQ(Lists(), expected) << k.err;
    EXPECT_EQ(k.exitCode, c.retried ? 0 : 1) << k.err;
    emu_->ClearFaults();
    // The next command finds the server as before.
    EXPECT_EQ(Tarn({"repository", "list"}).out, clean.out);
  }
}

// A server that goes away before it processed the request (a GOAWAY whose
// last stream is an earlier one), and a connection closed under the request:
// kubectl sends the read again on a new connection, and so should the program.
TEST_F(HTTP2Test, ReadsTheServerNeverProcessedAreSentAgain) {
  auto clean = Tarn({"repository", "list"});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  for (const Json& fault : {Json{{"action", "goaway"}}, Json{{"action", "drop"}}}) {
    SCOPED_TRACE(fault.dump());
    emu_->ClearRequests();
    AddListFault(fault);
    auto k = Kubectl({"get", "addonrepositories", "-n", kPublic});
    EXPECT_EQ(k.exitCode, 0) << k.err;
    EXPECT_EQ(Lists(), (std::vector<std::string>{"HTTP/2 500", "HTTP/2 200"}));

    emu_->ClearRequests();
    AddListFault(fault);
    auto r = Tarn({"repository", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(Lists(), (std::vector<std::string>{"HTTP/2 500", "HTTP/2 200"}));
  }
}

}  // namespace
}  // namespace drel::e2e
