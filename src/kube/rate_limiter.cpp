#include "kube/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace drel::kube {

RateLimiter::RateLimiter(double qps, int burst, Clock& clock)
    : qps_(qps), burst_(std::max(1, burst)), tokens_(burst_), last_(clock.Now()), clock_(clock) {}

void RateLimiter::Wait() {
  if (qps_ <= 0) return;  // no limit
  TimePoint now = clock_.Now();
  double elapsed = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(burst_, tokens_ + elapsed * qps_);
  last_ = now;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return;
  }
  double wait = (1 - tokens_) / qps_;
  clock_.Sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait)));
  // The token earned while sleeping is the one this request spends.
  tokens_ = 0;
  last_ = clock_.Now();
}

}  // namespace drel::kube
