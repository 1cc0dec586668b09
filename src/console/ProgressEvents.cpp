/*
 * Thins a job's progress calls out to events at least MIN_GAP apart, and falls silent after the
 * final one.
 */
#include "console/ProgressEvents.h"

namespace qrv {

void ProgressEvents::update(std::uint64_t done, std::uint64_t total,
                            std::chrono::steady_clock::time_point now) {
  if (ended_) return;
  const bool end = done >= total;
  // The first call and the final one skip the gap.
  if (!end && any_ && now - last_ < MIN_GAP) return;
  // An overshoot is cut to the total; a total of 0 ends the job at once.
  out_.emit(ProgressEvent{stage_, end ? total : done, total});
  any_ = true;
  ended_ = end;
  last_ = now;
}

}  // namespace qrv
