#pragma once

#include <chrono>

namespace drel::kube {

// Durations follow the Kubernetes tooling convention of nanosecond precision.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Time as the cluster client sees it. Waits and the rate limiter read the time
// and sleep only through this interface, so tests replace it with a fake whose
// Sleep advances Now and returns at once.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
};

// The process's real monotonic clock; shared, stateless.
Clock& SystemClock();

}  // namespace drel::kube
