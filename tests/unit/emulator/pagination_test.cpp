// Continue tokens of paged lists.
#include "pagination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "types.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

// Checks that a token gives back the version and start key it was made from, and that version 0 is
// kept as a value of its own.
TEST(ContinueTokenTest, RoundTripsAndRejectsForeignTokens) {
  auto t = DecodeContinue(EncodeContinue({42, "ns/name"}));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->rv, 42u);
  EXPECT_EQ(t->start, "ns/name");
  auto latest = DecodeContinue(EncodeContinue({0, "/cluster-scoped"}));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->rv, 0u) << "a token for the current state";
  // Empty text, text that is not base64, and a token with only a version tag all count as client
  // errors.
  for (const char* bad :
       {"", "!!!", "eyJ2IjoibWV0YS5rOHMuaW8vdjEifQ==" /* {"v":"meta.k8s.io/v1"} */}) {
    auto r = DecodeContinue(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, 400);
    EXPECT_THAT(r.error().message, ::testing::StartsWith("invalid continue token")) << bad;
  }
  APIError expired = ExpiredContinue({7, "ns/b"});
  EXPECT_EQ(expired.code, 410);
  EXPECT_EQ(expired.reason, "Expired");
  // The fresh token resumes at "ns/b" with version 0 in place of the expired 7.
  auto fresh = DecodeContinue(expired.ToStatus()["metadata"]["continue"]);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->start, "ns/b");
  EXPECT_EQ(fresh->rv, 0u);
}

}  // namespace
}  // namespace drel::emulator
