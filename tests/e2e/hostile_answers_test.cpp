// The built tarn-addon against a hostile API server: every broken or malicious
// answer ends with a clear error (or escaped output) and exit status 1, within
// a few seconds, in bounded memory and without a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "e2e/commands_fixture.h"
#include "e2e/harness/harness.h"
#include "e2e/harness/hostile_server.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  RunResult result;
  double seconds = 0;
};

class HostileAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TempDir>("drel-hostile");
    std::string kubeconfig = home_->Write("kubeconfig", server_.Kubeconfig());
    home_->Write(".config/tarn/config.yaml", HostConfig(kubeconfig, "hostile"));
  }

  // Runs `repository list` (one list request after the version check) against
  // the answer and checks the bounds every hostile answer must stay within.
  Outcome List(HostileResponse answer, std::vector<std::string> extra = {}) {
    server_.Set(std::move(answer));
    std::vector<std::string> args = {"repository", "list"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto start = std::chrono::steady_clock::now();
    Outcome o;
    o.result = e2e::Run(TarnAddon(), {.args = args,
                                      .env = {{"TARN_CONFIG", std::nullopt}},
                                      .home = home_->Path(),
                                      .cwd = home_->Path(),
                                      .timeout = std::chrono::seconds(60)});
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(o.result.timedOut);
    EXPECT_LT(o.result.exitCode, 128) << "killed by a signal\n" << o.result.err;
    // A few seconds on an idle machine; the bound leaves room for a loaded one
    // and still fails a hang or a full read of an endless body.
    EXPECT_LT(o.seconds, kSanitized ? 60 : 30);
    if (!kSanitized) {
      // The largest resident size of any child waited for so far: every run of
      // this program, as no other child runs here.
      rusage usage{};
      getrusage(RUSAGE_CHILDREN, &usage);
      EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kilobytes";
    }
    EXPECT_THAT(o.result.err, Not(HasSubstr("terminate called")));
    return o;
  }

  static std::string ListOf(const std::string& item) {
    return R"({"kind":"AddonRepositoryList","apiVersion":"addons.drel.dev/v1alpha1","metadata":{},"items":[)" +
           item + "]}";
  }

  HostileServer server_;
  std::unique_ptr<TempDir> home_;
};

TEST_F(HostileAnswersTest, EndlessBodyIsCutOff) {
  auto o = List({.status = 200,
                 .contentType = "application/json",
                 .body = "",
                 .fillerBytes = 0,
                 .endless = true});
  EXPECT_EQ(o.result.exitCode, 1);
  EXPECT_THAT(o.result.err, StartsWith("Error: "));
  EXPECT_THAT(o.result.err,
              HasSubstr("the response body is larger than 128 MiB; refusing to read it"));
}

TEST_F(HostileAnswersTest, OversizedBodyIsRefusedFromItsLength) {
  auto o = List({.status = 200,
                 .contentType = "application/json",
                 .body = "",
                 .fillerBytes = uint64_t(1) << 30,
                 .endless = false});
  EXPECT_EQ(o.result.exitCode, 1);
  EXPECT_THAT(o.result.err,
              HasSubstr("the response body is larger than 128 MiB; refusing to read it"));
  EXPECT_LT(o.seconds, kSanitized ? 60 : 10);
}

TEST_F(HostileAnswersTest, ControlCharactersInNamesAreEscaped) {
  std::string item =
      R"({"metadata":{"name":"evil\u001b[2J\u0007\r\n  forged  line","namespace":"ns\u009b1m"},"spec":{"version":"v1"}})";
  auto o = List({.status = 200,
                 .contentType = "application/json",
                 .body = ListOf(item),
                 .fillerBytes = 0,
                 .endless = false});
  ASSERT_EQ(o.result.exitCode, 0) << o.result.err;
  EXPECT_THAT(o.result.out, HasSubstr("evil\\x1b[2J\\a\\r"));
  EXPECT_THAT(o.result.out, HasSubstr("ns\\u009b1m"));
  EXPECT_THAT(o.result.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(o.result.out, Not(HasSubstr("\r")));
  EXPECT_THAT(o.result.out, Not(HasSubstr("\a")));

  o = List({.status = 200,
            .contentType = "application/json",
            .body = ListOf(item),
            .fillerBytes = 0,
            .endless = false},
           {"-o", "listtable"});
  ASSERT_EQ(o.result.exitCode, 0) << o.result.err;
  EXPECT_THAT(o.result.out, HasSubstr("evil\\x1b[2J\\a\\r\\n  forged  line"));
  EXPECT_THAT(o.result.out, Not(HasSubstr("\x1b")));
  // One line per header: nothing forged.
  EXPECT_EQ(std::count(o.result.out.begin(), o.result.out.end(), '\n'), 3) << o.result.out;
}

// Broken bodies in the places a decoder meets them: an error Status, a list
// item, one huge object. Each ends quickly with a clear error (or the list).
TEST_F(HostileAnswersTest, MalformedBodiesEndWithAClearError) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string manyKeys;
  for (int i = 0; i < 50000; ++i) {
    manyKeys += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":\"v\"");
  }
  struct Case {
    std::string name;
    int status;
    std::string body;
    int exitCode;
    std::string err;  // a part of stderr
    double seconds;   // on an idle machine it is a fraction of this
  };
  const std::vector<Case> cases = {
      {"status kind of the wrong type", 404, R"({"kind":5})", 1,
       "404 Not Found and a body that is not a Kubernetes Status", 10},
      {"status kind an array", 404, R"({"kind":[],"code":"x"})", 1,
       "404 Not Found and a body that is not a Kubernetes Status", 10},
      {"status code of the wrong type", 500, R"({"kind":"Status","code":"500","message":7})", 1,
       "the status code 500 but did not return more information", 10},
      {"deep list item", 200,
       ListOf(R"({"metadata":{"name":"a"},"spec":{"version":"v1","x":)" + deep + "}}"), 1,
       "exceeded max depth", 10},
      {"fifty thousand keys in one object", 200,
       ListOf(R"({"metadata":{"name":"many","annotations":{)" + manyKeys +
              R"(}},"spec":{"version":"v1"}})"),
       0, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = List({.status = c.status, .body = c.body});
    EXPECT_EQ(o.result.exitCode, c.exitCode) << o.result.err;
    EXPECT_THAT(o.result.err, HasSubstr(c.err));
    if (c.exitCode == 0) {
      EXPECT_THAT(o.result.out, HasSubstr("many"));
    }
    if (!kSanitized) {
      EXPECT_LT(o.seconds, c.seconds);
    }
  }
}

}  // namespace
}  // namespace drel::e2e
