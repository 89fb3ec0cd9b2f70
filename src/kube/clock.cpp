/*
 * Backs the Clock interface with the steady clock, which changes to the wall time do not move.
 */
#include "kube/clock.h"

#include <thread>

namespace drel::kube {
namespace {

class systemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

Clock& SystemClock() {
  // Built on first use, which C++ makes thread-safe.
  static systemClock clock;
  return clock;
}

}  // namespace drel::kube
