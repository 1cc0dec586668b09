/*
 * Gives the link real monotonic time through one shared, stateless clock built at first use; zero
 * or negative sleeps return at once.
 */
#include "link/Clock.h"

#include <thread>

namespace qrv {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(duration d) override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qrv
