#pragma once
// Time as the link sees it. The link measures its deadlines through a Clock so
// that tests can run the retry and time-out rules against a fake clock that
// the fake port advances, without real waiting.

#include <chrono>

namespace qrv {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() = 0;
  // Blocks the calling thread for the duration (a fake clock only advances).
  virtual void sleepFor(duration d) = 0;
};

// The monotonic clock of the machine; shared, thread-safe.
Clock& systemClock();

// Seconds as the protocol states them, converted to the clock's duration.
inline Clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
inline double toSeconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace qrv
