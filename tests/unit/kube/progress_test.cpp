/*
 * Checks the status line shown on a terminal while a labelled wait runs. A wait is drawn only when
 * two things are in place: a reporter set for the process and a WaitLabel in scope. The tests run
 * the real poller on a fake clock with the reporter writing to a string, so the exact bytes can be
 * compared.
 */
#include "kube/progress.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes.h"
#include "kube/poller.h"

namespace drel::kube {
namespace {

using std::chrono::seconds;
using testing::FakeClock;

// A terminal status line on a string stream for the length of a test.
struct StatusLine {
  // Declared before the reporter that writes to it, because members are built in this order.
  std::ostringstream out;
  std::shared_ptr<WaitProgress> previous = SetWaitProgress(NewTerminalStatusLine(out));
  // Puts the former reporter back while out still exists, since members are destroyed only after
  // this body has run.
  ~StatusLine() { SetWaitProgress(previous); }
};

// A condition that is done on the given attempt.
ConditionFunc DoneOnAttempt(int n) {
  // Held by a shared pointer, so copies of the returned function go on with the same count.
  auto calls = std::make_shared<int>(0);
  return [calls, n]() -> util::Result<bool> { return ++*calls >= n; };
}

TEST(WaitProgressTest, LabelledWaitShowsElapsedSecondsAndErasesTheLine) {
  FakeClock clock;
  StatusLine line;
  {
    WaitLabel label("Waiting for AddonInstall a-c1 to be deleted");
    ASSERT_TRUE(NewPoller(clock)->PollImmediate(seconds(2), seconds(60), DoneOnAttempt(3)));
  }
  // A carriage return moves to the start of the line and the escape sequence clears it, so each
  // redraw replaces the text before.
  const std::string w = "\r\x1b[KWaiting for AddonInstall a-c1 to be deleted ";
  // Attempts run at 0, 2 and 4 s, but the line is redrawn each second. The attempt at 4 s
  // succeeds, so 3 s is the last time shown before the line is erased.
  EXPECT_EQ(line.out.str(), w + "(0s of 1m0s)" + w + "(1s of 1m0s)" + w + "(2s of 1m0s)" + w +
                                "(3s of 1m0s)" + "\r\x1b[K");
  // The wait itself is unchanged: attempts two seconds apart.
  EXPECT_EQ(clock.Elapsed(), seconds(4));
}

TEST(WaitProgressTest, FailedOrTimedOutWaitsEraseToo) {
  FakeClock clock;
  StatusLine line;
  WaitLabel label("Waiting for AddonRepository r");
  // With one attempt a second and a limit of 2 s, the hundredth is out of reach and the wait times
  // out.
  auto st = NewPoller(clock)->PollImmediate(seconds(1), seconds(2), DoneOnAttempt(100));
  ASSERT_FALSE(st);
  // The bracket closes the last time shown; nothing but the erase sequence may follow it.
  EXPECT_TRUE(line.out.str().ends_with(")\r\x1b[K")) << line.out.str();
}

TEST(WaitProgressTest, NothingWithoutALabelOrAReporter) {
  {
    FakeClock clock;
    StatusLine line;
    ASSERT_TRUE(NewPoller(clock)->PollImmediate(seconds(10), seconds(60), DoneOnAttempt(2)));
    // First half: a reporter is set but no label is in scope, so nothing is drawn.
    EXPECT_EQ(line.out.str(), "");
  }
  FakeClock clock;
  // Second half: a label but no reporter, as the one above was withdrawn at the end of its block.
  WaitLabel label("Waiting for AddonRepository r");
  ASSERT_TRUE(NewPoller(clock)->PollImmediate(seconds(10), seconds(60), DoneOnAttempt(2)));
  // Without a reporter the poller sleeps exactly as before: once per interval.
  EXPECT_EQ(clock.sleeps, std::vector<Duration>{seconds(10)});
}

TEST(WaitProgressTest, WaitsWithoutALimitShowOnlyTheElapsedTime) {
  FakeClock clock;
  StatusLine line;
  WaitLabel label("Waiting for r");
  ASSERT_TRUE(NewPoller(clock)->PollImmediateInfinite(seconds(1), DoneOnAttempt(2)));
  // The second attempt, at 1 s, succeeds before a redraw, so only 0s appears.
  EXPECT_EQ(line.out.str(), "\r\x1b[KWaiting for r (0s)\r\x1b[K");
}

TEST(WaitProgressTest, LimitsReadAsGoDurations) {
  using std::chrono::milliseconds;
  // Smaller units stay once a larger one is shown, so 3600 s reads 1h0m0s. Fractions lose their
  // trailing zeros, and less than a second is given in ms.
  const std::vector<std::pair<Duration, std::string>> cases = {
      {seconds(600), "10m0s"},     {seconds(25), "25s"},          {seconds(3600), "1h0m0s"},
      {seconds(5430), "1h30m30s"}, {milliseconds(500), "500ms"},  {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},      {milliseconds(2050), "2.05s"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(FormatLimit(limit), text);
}

TEST(WaitProgressTest, LabelsNest) {
  WaitLabel outer("outer");
  {
    WaitLabel inner("inner");
    EXPECT_EQ(WaitLabel::Current(), "inner");
  }
  // The end of the inner label brings the outer one back instead of clearing it.
  EXPECT_EQ(WaitLabel::Current(), "outer");
}

}  // namespace
}  // namespace drel::kube
