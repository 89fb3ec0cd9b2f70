#pragma once

#include "kube/clock.h"

namespace drel::kube {

// A token bucket: up to `burst` requests at once, then `qps` per second.
// Wait blocks (through the clock) until the next request may start.
class RateLimiter {
 public:
  RateLimiter(double qps, int burst, Clock& clock = SystemClock());
  void Wait();

 private:
  double qps_;
  double burst_;
  double tokens_;
  TimePoint last_;
  Clock& clock_;
};

}  // namespace drel::kube
