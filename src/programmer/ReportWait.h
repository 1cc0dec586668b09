#pragma once
// Waiting for the completion report of a numbered programmer job (production
// flashing, flashing a stored file): one wait after another while the
// programmer has not reported yet, up to an overall bound, so that a
// programmer that never reports cannot keep the host waiting forever. Time is
// measured on the link's clock, so tests run the bound on a fake one.

#include <cstddef>
#include <functional>
#include <optional>

#include "link/Clock.h"
#include "programmer/Result.h"

namespace qrv {

// Called before each wait with the number of waits done so far (the console
// redraws its waiting indicator).
using ReportWaitTick = std::function<void(std::size_t waits_done)>;

// Calls `wait` (one bounded wait for the report) until it returns anything
// but ERRCODE_PROCESS_WAIT and returns that result; none when `bound` passed
// on `clock` without a report.
template <class Wait>
auto waitForReport(Clock& clock, Clock::duration bound, Wait&& wait,
                   const ReportWaitTick& on_tick = {}) -> std::optional<decltype(wait())> {
  const Clock::time_point deadline = clock.now() + bound;
  for (std::size_t i = 0;; ++i) {
    if (on_tick) on_tick(i);
    auto r = wait();
    if (r.errcode != ERRCODE_PROCESS_WAIT) return r;
    if (clock.now() >= deadline) return std::nullopt;
  }
}

}  // namespace qrv
