/*
 * Checks the exchange with an exec credential plugin, from the JSON and environment handed to it
 * through to the token, expiry or error taken from its output. ParseExecCredential, ExecInfo and
 * ExecEnvironment are called directly on fixed values, while ExecCredentialProvider runs small
 * shell scripts written to a temporary directory. Those scripts can leave files behind, which show
 * what the plugin received and how often it ran. Errors and JSON are compared as text, so
 * rewording a message or reordering keys fails a test.
 */
#include "kube/exec_credential.h"

#include <gtest/gtest.h>

#include "tempdir.h"
#include "util/file.h"

namespace drel::kube {
namespace {

using testing::TempDir;

constexpr const char* kV1 = "client.authentication.k8s.io/v1";

// The second argument is the API version the configuration asks for, and the output has to name
// the same one. Accepted output is checked first, then expiries the clock can't hold, then a table
// of rejected outputs.
TEST(ExecCredential, ParseOutput) {
  auto ok = ParseExecCredential(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",
          "status":{"token":"t","expirationTimestamp":"2030-01-02T03:04:05Z"}})",
      kV1);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->token, "t");
  ASSERT_TRUE(ok->expiry);
  // 2030-01-01T00:00:00Z is 1893456000; one day (86400) and 03:04:05 (11045) more give 1893553445.
  // A parser that read the timestamp as local time would miss this value on a machine not set to
  // UTC.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*ok->expiry), 1893553445);

  // Expiries outside the clock's range are its ends: far future never
  // expires, far past has expired.
  using Clock = std::chrono::system_clock;
  // The second timestamp also carries fractional seconds and a numeric offset, so both forms must
  // parse before the range matters.
  for (auto [when, want] : {std::pair{"9999-12-31T23:59:59Z", Clock::time_point::max()},
                            std::pair{"0477-01-02T03:04:05.123+02:00", Clock::time_point::min()}}) {
    auto far = ParseExecCredential(
        std::string(R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)") +
            R"("status":{"token":"t","expirationTimestamp":")" + when + R"("}})",
        kV1);
    ASSERT_TRUE(far) << far.error().Text();
    ASSERT_TRUE(far->expiry);
    EXPECT_EQ(*far->expiry, want) << when;
  }

  // Each output breaks one rule, and want is the start of the message it must give. The last one
  // nests 20000 arrays, far past the limit of 2000, so the depth must be refused with an error
  // rather than exhausting the stack.
  struct Case {
    std::string out, want;
  } cases[] = {
      {"not json", "decoding stdout: "},
      {R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"t"}})",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version client.authentication.k8s.io/v1beta1"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential"})",
       "exec plugin didn't return a status field"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}})",
       "exec plugin didn't return a token or cert/key pair"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"c"}})",
       "exec plugin returned only one of clientCertificateData and clientKeyData"},
      // Members of the wrong type are errors, never an exception.
      {R"({"apiVersion":5,"kind":"ExecCredential","status":{"token":"t"}})",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version (none)"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":[],"status":{"token":"t"}})",
       "decoding stdout: kind must be ExecCredential"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":{}}})",
       "exec plugin didn't return a token or cert/key pair"},
      {std::string(20000, '[') + std::string(20000, ']'),
       "decoding stdout: exceeded max depth of 2000 levels of nesting"},
  };
  for (const auto& c : cases) {
    auto r = ParseExecCredential(c.out, kV1);
    ASSERT_FALSE(r) << c.out;
    // Only the start is compared, which leaves room for parser detail after "decoding stdout: ".
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
}

// The script reports back over three channels: a line appended to runs for each start, the exec
// info it saw written to info, and a token built from its first argument and EXTRA. The
// here-document's EOT is unquoted, so the shell expands $1 and $EXTRA, giving "arg1-env1".
TEST(ExecCredential, RunsThePluginWithArgsEnvAndExecInfo) {
  TempDir dir;
  std::string counter = dir.path() + "/runs";
  std::string script = dir.Write("plugin.sh",
                                 R"(#!/bin/sh
echo run >> ")" + counter + R"("
printf '%s' "$KUBERNETES_EXEC_INFO" > ")" +
                                     dir.path() + R"(/info"
cat <<EOT
{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"$1-$EXTRA"}}
EOT
)",
                                 0700);
  ExecConfig cfg{.apiVersion = kV1,
                 .command = script,
                 .args = {"arg1"},
                 .env = {{"EXTRA", "env1"}},
                 .installHint = "",
                 .provideClusterInfo = true,
                 .interactiveMode = "Never"};
  ExecClusterInfo cluster;
  cluster.server = "https://h:1";
  cluster.caData = "CA";
  ExecCredentialProvider p(cfg, cluster);
  auto c = p.Get();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->token, "arg1-env1");
  // The script prints the variable with '%s' and adds no newline, so the final "\n" belongs to the
  // value itself. The CA data "CA" arrives in base64 as "Q0E=". An unset config is still sent as
  // null, whereas the unset TLS server name and proxy are left out.
  EXPECT_EQ(
      *util::ReadFile(dir.path() + "/info"),
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":{"cluster":{"server":"https://h:1","certificate-authority-data":"Q0E=","config":null},"interactive":false}})"
      "\n");
  // Cached without an expiry; refreshed when asked.
  ASSERT_TRUE(p.Get());
  EXPECT_EQ(*util::ReadFile(counter), "run\n");
  ASSERT_TRUE(p.Get(true));
  EXPECT_EQ(*util::ReadFile(counter), "run\nrun\n");
}

TEST(ExecCredential, KubeconfigEnvironmentReplacesInheritedVariables) {
  std::string a = "AWS_PROFILE=dev", b = "HOME=/home/u", c = "KUBERNETES_EXEC_INFO=stale";
  // ExecEnvironment takes the inherited block in the form of environ: mutable "NAME=value" strings
  // ended by a null pointer. The array only points into a, b and c, so they must outlive the call.
  char* inherited[] = {a.data(), b.data(), c.data(), nullptr};
  // The inherited AWS_PROFILE and the stale exec info are dropped rather than left beside the new
  // entries, since programs differ in which duplicate they read. HOME passes through, the later X
  // wins, and the exec info comes last.
  auto env = ExecEnvironment(inherited, {{"AWS_PROFILE", "prod"}, {"X", "1"}, {"X", "2"}}, "{}");
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/u", "AWS_PROFILE=prod", "X=2",
                                           "KUBERNETES_EXEC_INFO={}"}));
}

TEST(ExecCredential, ExecInfoCarriesTheWholeClusterWhenAsked) {
  ExecConfig cfg{.apiVersion = kV1,
                 .command = "p",
                 .args = {},
                 .env = {},
                 .installHint = "",
                 .provideClusterInfo = true,
                 .interactiveMode = "Never"};
  ExecClusterInfo cluster{.server = "https://h:1",
                          .tlsServerName = "api.internal",
                          .insecureSkipTLSVerify = true,
                          .caData = "",
                          .proxyURL = "socks5://p:1080",
                          .config = util::Json{{"audience", "a"}}};
  // The interactive flag follows the third argument: it is true here although interactiveMode is
  // "Never".
  EXPECT_EQ(util::MarshalJSON(ExecInfo(cfg, cluster, true)),
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":)"
            R"({"cluster":{"server":"https://h:1","tls-server-name":"api.internal",)"
            R"("insecure-skip-tls-verify":true,"proxy-url":"socks5://p:1080",)"
            R"("config":{"audience":"a"}},"interactive":true}})");
  // Without provideClusterInfo the cluster key is left out entirely, even though a filled cluster
  // is passed.
  cfg.provideClusterInfo = false;
  EXPECT_EQ(util::MarshalJSON(ExecInfo(cfg, cluster, false)),
            R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","spec":)"
            R"({"interactive":false}})");
}

// Error text may end up in logs or on a terminal, so it must not quote the output around the
// fault. The secret is placed in the token, the version, the expiry and where a key belongs,
// because each reaches a different check.
TEST(ExecCredential, MalformedOutputNeverShowsTheToken) {
  const std::string secret = "SECRET-tok-4711";
  std::string head = R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)";
  std::string outputs[] = {
      head + R"("status":{"token":")" + secret + "\n" + R"("}})",       // raw line break
      head + R"("status":{"token":")" + secret + R"(\q"}})",            // bad escape
      head + R"("status":{"token":")" + secret,                         // cut short
      head + R"("status":{"token":)" + secret + "}}",                   // unquoted
      R"({"apiVersion":")" + secret + R"(","kind":"ExecCredential"})",  // odd version
      head + R"("status":{"token":"x","expirationTimestamp":")" + secret + R"("}})",
      head + R"("status":{"token":"x"},)" + secret + "}",
  };
  for (const auto& out : outputs) {
    auto r = ParseExecCredential(out, kV1);
    ASSERT_FALSE(r) << out;
    // Both ends of the secret are searched for, so an excerpt that cuts it short at one end is
    // still caught.
    EXPECT_EQ(r.error().Text().find("SECRET"), std::string::npos) << r.error().Text();
    EXPECT_EQ(r.error().Text().find("4711"), std::string::npos) << r.error().Text();
  }
  auto r = ParseExecCredential(outputs[0], kV1);
  EXPECT_TRUE(
      r.error().Text().starts_with("decoding stdout: invalid JSON at line 2, column 0: syntax "
                                   "error while parsing value - invalid string: control character"))
      << r.error().Text();
}

// Each step builds a new provider from the changed cfg, so no result carries over from the step
// before.
TEST(ExecCredential, FailuresAreClear) {
  TempDir dir;
  std::string failing = dir.Write("fail.sh", "#!/bin/sh\necho oops >&2\nexit 3\n", 0700);
  ExecConfig cfg{.apiVersion = kV1,
                 .command = failing,
                 .args = {},
                 .env = {},
                 .installHint = "",
                 .provideClusterInfo = false,
                 .interactiveMode = "Never"};
  auto r = ExecCredentialProvider(cfg, {}).Get();
  ASSERT_FALSE(r);
  // The whole message is compared, so the script's "oops" on stderr must not become part of it.
  EXPECT_EQ(r.error().Text(), "exec: executable " + failing + " failed with exit code 3");

  cfg.command = "no-such-plugin-anywhere";
  cfg.installHint = "install it with: apt install plugin";
  r = ExecCredentialProvider(cfg, {}).Get();
  ASSERT_FALSE(r);
  // The install hint follows the not-found message after a blank line.
  EXPECT_EQ(
      r.error().Text(),
      "exec: executable no-such-plugin-anywhere not found\n\ninstall it with: apt install plugin");

  // This script exits with 0, so the failure comes from parsing. The provider puts the command in
  // front of the parser's message, which tells the user which plugin misbehaved.
  cfg.command = dir.Write("garbage.sh", "#!/bin/sh\necho hello\n", 0700);
  r = ExecCredentialProvider(cfg, {}).Get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("exec plugin " + cfg.command + ": decoding stdout"))
      << r.error().Text();
}

}  // namespace
}  // namespace drel::kube
