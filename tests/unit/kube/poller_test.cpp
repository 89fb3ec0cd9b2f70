/*
 * Checks when the poller attempts a condition, when it gives up and which error it returns. Time
 * comes from a fake clock that moves only when the poller sleeps or a condition advances it, so
 * elapsed times can be compared exactly. Plain polls take a condition that returns done, not done
 * or an error; the getter variants treat an error as a reason to retry and log it.
 */
#include "kube/poller.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace drel::kube {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LogCapture;

TEST(Poller, FirstAttemptAtOnceThenOncePerIntervalUntilTimeout) {
  FakeClock clock;
  auto poller = NewPoller(clock);
  std::vector<Duration> attempts;
  auto st = poller->PollImmediate(1s, 3s, [&]() -> util::Result<bool> {
    attempts.push_back(clock.Elapsed());
    return false;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kWaitTimeoutText);
  // The third sleep ends at 3 s, which is the limit itself, so no fourth attempt is made.
  EXPECT_EQ(attempts, (std::vector<Duration>{0s, 1s, 2s}));  // none at or after 3 s
  EXPECT_EQ(clock.Elapsed(), 3s);
}

TEST(Poller, IntervalLongerThanTimeoutStillMakesTheFirstAttemptOnly) {
  FakeClock clock;
  int n = 0;
  auto st = NewPoller(clock)->PollImmediate(10s, 3s, [&]() -> util::Result<bool> {
    ++n;
    return false;
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(n, 1);
  // The sleep is cut to the time left: the wait ends after 3 s, not after the interval of 10 s.
  EXPECT_EQ(clock.Elapsed(), 3s);
}

TEST(Poller, SlowAttemptsDoNotStartAfterTheTimeout) {
  FakeClock clock;
  int n = 0;
  auto st = NewPoller(clock)->PollImmediate(1s, 3s, [&]() -> util::Result<bool> {
    ++n;
    // The first attempt ends at 2.5 s with the one due at 1 s overdue, so the second starts at
    // once and ends at 5 s, past the limit.
    clock.now += 2500ms;  // the attempt itself takes 2.5 s
    return false;
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(n, 2);  // at 0 s and, overdue, at once at 2.5 s; none after 3 s
}

TEST(Poller, ConditionDoneOrErrorEndsTheWait) {
  FakeClock clock;
  int n = 0;
  EXPECT_TRUE(
      NewPoller(clock)->PollImmediate(1s, 10s, [&]() -> util::Result<bool> { return ++n == 3; }));
  // True on the third attempt ends the wait with success, long before the limit.
  EXPECT_EQ(n, 3);
  // For a plain poll an error is final: it comes back unchanged and ends even a wait without a
  // limit.
  auto st = NewPoller(clock)->PollImmediateInfinite(
      1s, [&]() -> util::Result<bool> { return util::Failf("boom"); });
  EXPECT_EQ(st.error().Text(), "boom");
}

TEST(Poller, WithGetterReturnsTheLastErrorAndLogsRetries) {
  FakeClock clock;
  LogCapture logs;
  int n = 0;
  auto st = NewPoller(clock)->PollImmediateWithGetter(
      1s, 3s, [&]() -> util::Status { return util::Failf("attempt {} failed", ++n); });
  ASSERT_FALSE(st);
  // On a timeout the last error of the getter is returned in place of the general timeout text.
  EXPECT_EQ(st.error().Text(), "attempt 3 failed");
  // One line for each failed attempt, at 0, 1 and 2 s. The last also says retrying, although the
  // time runs out before another.
  ASSERT_EQ(logs.lines.size(), 3u);
  EXPECT_EQ(logs.lines[0].level, 6);
  EXPECT_EQ(logs.lines[2].text, "attempt 3 failed, retrying");
}

TEST(Poller, WithGetterStopsAtOnceOnADeniedRequestInAnyCase) {
  FakeClock clock;
  LogCapture logs;
  int n = 0;
  auto st = NewPoller(clock)->PollImmediateWithGetter(1s, 30s, [&]() -> util::Status {
    ++n;
    // The capitals show that the match ignores case; the error returned keeps its own spelling.
    return util::Failf("admission webhook \"x\" DENIED THE REQUEST: no");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(st.error().Text(), "admission webhook \"x\" DENIED THE REQUEST: no");
  // A denial is not retried, so no retry line is logged.
  EXPECT_TRUE(logs.lines.empty());
}

TEST(Poller, PollWithGetterGivesTheValueOfTheSuccessfulAttempt) {
  FakeClock clock;
  auto poller = NewPoller(clock);
  int n = 0;
  auto r = PollWithGetter<int>(*poller, 1s, 10s, [&]() -> util::Result<int> {
    // Attempts 1 and 2 fail and the third returns 3 * 10, so the result is 30.
    if (++n < 3) return util::Failf("not yet");
    return n * 10;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 30);
}

TEST(Poller, InfiniteWithGetterRules) {
  FakeClock clock;
  auto poller = NewPoller(clock);
  {  // done after retries
    // Captures the log for this block only, so the counts of the next block start from zero.
    LogCapture logs;
    int n = 0;
    auto st = poller->PollImmediateInfiniteWithGetter(1s, [&]() -> std::pair<bool, util::Status> {
      if (++n < 4) return {false, util::Failf("still {}", n)};
      // An OK status ends the wait even with false in the first place; that flag only says whether
      // to give up on an error.
      return {false, {}};
    });
    EXPECT_TRUE(st);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(logs.lines.size(), 3u);
    EXPECT_EQ(logs.lines[0].text, "still 1, retrying");
  }
  {  // true gives up with the error, logged without ", retrying"
    LogCapture logs;
    auto st = poller->PollImmediateInfiniteWithGetter(1s, [&]() -> std::pair<bool, util::Status> {
      return {true, util::Failf("hopeless")};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "hopeless");
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0].text, "hopeless");
    EXPECT_EQ(logs.lines[0].level, 6);
  }
  {  // denial stops
    int n = 0;
    auto st = poller->PollImmediateInfiniteWithGetter(1s, [&]() -> std::pair<bool, util::Status> {
      ++n;
      // The flag asks for a retry, but the denial in the text overrules it.
      return {false, util::Failf("webhook denied the request")};
    });
    EXPECT_FALSE(st);
    EXPECT_EQ(n, 1);
  }
}

}  // namespace
}  // namespace drel::kube
