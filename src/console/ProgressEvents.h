#pragma once
// Progress of one job as events for the JSON stream: at most ten a second,
// and the last one (done == total) always, so that a script sees the end.

#include <chrono>
#include <cstdint>
#include <string>

#include "console/Output.h"

namespace qrv {

class ProgressEvents {
 public:
  // Shortest gap between two progress events.
  static constexpr std::chrono::milliseconds MIN_GAP{100};

  ProgressEvents(Output& out, std::string stage) : out_(out), stage_(std::move(stage)) {}

  // Emits when MIN_GAP has passed since the last event, or the job is done.
  void update(std::uint64_t done, std::uint64_t total,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  Output& out_;
  std::string stage_;
  bool any_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace qrv
