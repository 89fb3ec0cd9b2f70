#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "kube/clock.h"
#include "util/error.h"

namespace drel::kube {

// The interval and time limit of one wait. Where an operation takes an
// optional PollOptions, std::nullopt means a single attempt.
struct PollOptions {
  Duration Interval{};
  Duration Timeout{};
};

// The poller's own timeout text; PollImmediateWithGetter never shows it.
inline constexpr std::string_view kWaitTimeoutText = "timed out waiting for the condition";

// A wait condition: true when done, false to try again, an error to stop.
using ConditionFunc = std::function<util::Result<bool>()>;
// One attempt of a retried step; an error means "not yet" (or a denial).
using GetterFunc = std::function<util::Status()>;
// One attempt of an unbounded wait: `first` true means waiting longer cannot
// help (it comes with an error); false with no error means done.
using InfiniteGetterFunc = std::function<std::pair<bool, util::Status>()>;

// How the time between two attempts of a wait ended when it was spent
// following the waited-for object (a watch) rather than sleeping.
enum class Follow {
  kChanged,       // something changed: the next attempt starts at once
  kReachedNext,   // nothing changed until the time of the next attempt
  kNotFollowing,  // the object cannot be followed now: sleep until then
};
// Follows the object until `next` at the latest; `tick` is to be called at
// least once a second meanwhile (it keeps the wait's status line current).
using FollowFunc = std::function<Follow(TimePoint next, const std::function<void()>& tick)>;

// Runs waits and retries: the condition runs at once, then once per interval;
// no attempt starts once the timeout has passed, and a running attempt is not
// interrupted. Every sleep and time reading goes through the poller's Clock.
class Poller {
 public:
  virtual ~Poller() = default;

  // Until the condition is done (ok), fails (its error) or the timeout passes
  // (an error with kWaitTimeoutText).
  virtual util::Status PollImmediate(Duration interval, Duration timeout,
                                     const ConditionFunc& condition) = 0;
  virtual util::Status PollImmediateInfinite(Duration interval, const ConditionFunc& condition) = 0;

  // Calls the getter until it succeeds, fails with an admission denial
  // (util::IsDeniedRequestError) or an error no wait heals
  // (IsUnhealableByWaiting: 401, 403, a certificate), or the timeout
  // passes; other failures are
  // logged at level 6 as "<error>, retrying". On failure returns the getter's
  // last error, never the poller's timeout error.
  virtual util::Status PollImmediateWithGetter(Duration interval, Duration timeout,
                                               const GetterFunc& getter) = 0;

  // PollImmediateWithGetter whose pauses between attempts are spent in
  // `follow`: an attempt starts at once when it reports a change, and at
  // the interval in any case. A poller that cannot follow just polls.
  virtual util::Status PollImmediateWithGetterFollowing(Duration interval, Duration timeout,
                                                        const GetterFunc& getter,
                                                        const FollowFunc& follow) {
    (void)follow;
    return PollImmediateWithGetter(interval, timeout, getter);
  }

  // Calls the getter until it reports done (false, no error), gives up (true,
  // with an error; logged at level 6), is denied or fails as no wait heals;
  // other failures are logged
  // as "<error>, retrying". Returns the getter's last error.
  virtual util::Status PollImmediateInfiniteWithGetter(Duration interval,
                                                       const InfiniteGetterFunc& getter) = 0;
};

// The standard poller over a clock (the system clock by default). It has no
// state of its own and may be shared.
std::shared_ptr<Poller> NewPoller(Clock& clock = SystemClock());

// PollImmediateWithGetter for a getter that produces a value: returns the
// value of the successful attempt, or the last attempt's error.
template <typename T>
util::Result<T> PollWithGetter(Poller& poller, Duration interval, Duration timeout,
                               const std::function<util::Result<T>()>& getter) {
  std::optional<T> last;
  util::Status st = poller.PollImmediateWithGetter(interval, timeout, [&]() -> util::Status {
    last.reset();
    util::Result<T> r = getter();
    if (!r) return util::Fail(std::move(r.error()));
    last.emplace(std::move(*r));
    return {};
  });
  if (!st) return util::Fail(std::move(st.error()));
  return std::move(*last);
}

}  // namespace drel::kube
