#include "kube/poller.h"

#include <algorithm>

#include "kube/api_errors.h"
#include "kube/log.h"
#include "kube/progress.h"

namespace drel::kube {
namespace {

class standardPoller final : public Poller {
 public:
  explicit standardPoller(Clock& clock) : clock_(clock) {}

  util::Status PollImmediate(Duration interval, Duration timeout,
                             const ConditionFunc& condition) override {
    return poll(interval, timeout, true, nullptr, condition);
  }

  util::Status PollImmediateInfinite(Duration interval, const ConditionFunc& condition) override {
    return poll(interval, Duration::zero(), false, nullptr, condition);
  }

  util::Status PollImmediateWithGetter(Duration interval, Duration timeout,
                                       const GetterFunc& getter) override {
    return PollImmediateWithGetterFollowing(interval, timeout, getter, nullptr);
  }

  util::Status PollImmediateWithGetterFollowing(Duration interval, Duration timeout,
                                                const GetterFunc& getter,
                                                const FollowFunc& follow) override {
    std::optional<util::Error> last;
    util::Status st = poll(interval, timeout, true, follow, [&]() -> util::Result<bool> {
      util::Status r = getter();
      if (r) {
        last.reset();
        return true;
      }
      last = r.error();
      if (stopsTheWait(r.error())) return util::Fail(r.error());
      LogV(6, r.error().Text() + ", retrying");
      return false;
    });
    if (st) return {};
    if (last) return util::Fail(std::move(*last));
    return st;
  }

  util::Status PollImmediateInfiniteWithGetter(Duration interval,
                                               const InfiniteGetterFunc& getter) override {
    std::optional<util::Error> last;
    util::Status st = PollImmediateInfinite(interval, [&]() -> util::Result<bool> {
      auto [stop, r] = getter();
      if (r) {
        last.reset();
      } else {
        last = r.error();
      }
      if (stop) {
        util::Error e = last ? *last : util::Error("the wait was given up");
        LogV(6, e.Text());
        return util::Fail(std::move(e));
      }
      if (r) return true;
      if (stopsTheWait(r.error())) return util::Fail(r.error());
      LogV(6, r.error().Text() + ", retrying");
      return false;
    });
    if (st) return {};
    if (last) return util::Fail(std::move(*last));
    return st;
  }

 private:
  // Shows a labelled wait on the process's progress reporter, if there is
  // one, and clears it when the wait ends however it ends.
  class Shown {
   public:
    Shown(Clock& clock, Duration limit)
        : clock_(clock),
          progress_(GetWaitProgress()),
          what_(WaitLabel::Current()),
          limit_(limit),
          start_(clock.Now()) {}
    ~Shown() {
      if (shown_) progress_->Clear();
    }
    bool Active() const { return progress_ != nullptr && !what_.empty(); }
    // Brings the line up to date, at most once a second.
    void Tick() {
      if (!Active()) return;
      TimePoint now = clock_.Now();
      if (shown_ && now - lastUpdate_ < std::chrono::seconds(1)) return;
      progress_->Update(what_, now - start_, limit_);
      shown_ = true;
      lastUpdate_ = now;
    }
    // Sleeps until `until`, updating the line once a second on the way.
    void SleepUntil(TimePoint until) {
      for (TimePoint now = clock_.Now(); now < until; now = clock_.Now()) {
        progress_->Update(what_, now - start_, limit_);
        shown_ = true;
        lastUpdate_ = now;
        clock_.Sleep(std::min<Duration>(until - now, std::chrono::seconds(1)));
      }
    }

   private:
    Clock& clock_;
    WaitProgress* progress_;
    std::string what_;
    Duration limit_;
    TimePoint start_;
    TimePoint lastUpdate_{};
    bool shown_ = false;
  };

  // An admission denial, and what no wait can heal (credentials refused,
  // access forbidden, a certificate that fails), end a wait at once;
  // anything else (5xx, 429, a refused connection, a timeout) is retried.
  static bool stopsTheWait(const util::Error& e) {
    return util::IsDeniedRequestError(e) || IsUnhealableByWaiting(e);
  }

  util::Status poll(Duration interval, Duration timeout, bool bounded, const FollowFunc& follow,
                    const ConditionFunc& condition) {
    const TimePoint deadline = clock_.Now() + timeout;
    Shown shown(clock_, bounded ? timeout : Duration::zero());
    for (;;) {
      // Attempts start once per interval, counted from the start of the
      // previous one; an attempt that took longer is followed at once.
      const TimePoint started = clock_.Now();
      util::Result<bool> done = condition();
      if (!done) return util::Fail(std::move(done.error()));
      if (*done) return {};
      TimePoint next = started + std::max(interval, Duration::zero());
      TimePoint now = clock_.Now();
      if (bounded) {
        if (now >= deadline) return util::Fail(util::Error(std::string(kWaitTimeoutText)));
        next = std::min(next, deadline);
      }
      if (next > now && follow) {
        // Between the attempts the object is followed; an attempt starts
        // early when it changed. Sleeping is left for when it cannot be.
        Follow f = follow(next, [&] { shown.Tick(); });
        now = clock_.Now();
        if (f == Follow::kChanged) next = now;
      }
      if (next > now) {
        if (shown.Active()) {
          shown.SleepUntil(next);
        } else {
          clock_.Sleep(next - now);
        }
      }
      if (bounded && clock_.Now() >= deadline) {
        return util::Fail(util::Error(std::string(kWaitTimeoutText)));
      }
    }
  }

  Clock& clock_;
};

}  // namespace

std::shared_ptr<Poller> NewPoller(Clock& clock) { return std::make_shared<standardPoller>(clock); }

}  // namespace drel::kube
