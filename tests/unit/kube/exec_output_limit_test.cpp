#include <gtest/gtest.h>

#include <chrono>

#include "kube/exec_credential.h"
#include "tempdir.h"

namespace drel::kube {
namespace {

// A plugin that prints without end (or far more than any credential) is
// stopped with a clear error instead of filling the memory.
TEST(ExecCredential, EndlessOutputIsCutOff) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"endless.sh", "#!/bin/sh\nexec yes '{\"apiVersion\":\"x\"}'\n"},
      // Ignores the closed pipe and keeps going: only killing it ends it.
      {"stubborn.sh",
       "#!/bin/sh\ntrap '' PIPE\nwhile :; do echo xxxxxxxxxxxxxxxx; done 2>/dev/null\n"},
      {"big.sh", "#!/bin/sh\nhead -c 1048577 /dev/zero\n"},
  };
  for (const auto& c : cases) {
    ExecConfig cfg{.apiVersion = "client.authentication.k8s.io/v1",
                   .command = dir.Write(c.name, c.script, 0700),
                   .args = {},
                   .env = {},
                   .installHint = "",
                   .provideClusterInfo = false,
                   .interactiveMode = "Never"};
    auto r = ExecCredentialProvider(cfg, {}).Get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(),
              "exec: executable " + cfg.command + " printed more than 1 MiB of output");
  }
}

// Hostile plugin output is a clear error, never an exception or a read past
// the end of a timestamp.
TEST(ExecCredential, MalformedOutputIsAnError) {
  struct Case {
    const char* out;
    const char* want;
  } cases[] = {
      {R"({"apiVersion":5,"kind":"ExecCredential"})",
       "exec plugin is configured to use API version client.authentication.k8s.io/v1, plugin "
       "returned version (none)"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":[]})",
       "decoding stdout: kind must be ExecCredential"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2026-01-02T03:04:05+1:2"}})",
       "exec plugin returned an invalid expirationTimestamp (not an RFC 3339 time)"},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2026-01-02T03:04:05+"}})",
       "exec plugin returned an invalid expirationTimestamp (not an RFC 3339 time)"},
  };
  for (const auto& c : cases) {
    auto r = ParseExecCredential(c.out, "client.authentication.k8s.io/v1");
    ASSERT_FALSE(r) << c.out;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  auto ok = ParseExecCredential(
      R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"t","expirationTimestamp":"2026-01-02T03:04:05-01:30"}})",
      "client.authentication.k8s.io/v1");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*ok->expiry), 1767323045 + 5400);
}

}  // namespace
}  // namespace drel::kube
