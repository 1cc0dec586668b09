#pragma once
// The JSON Lines each box's run writes, read back by the run that started it:
// what a line says (to show it again to a person, or to follow the box's
// progress), the line passed on with the box's port added, and the summary
// event that closes a run on several programmers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/Events.h"

namespace qrv::cli {

// What one line of a box's output says.
struct ChildLine {
  enum class Kind { Start, Shown, Progress, Waiting, Result, Other, Invalid };
  Kind kind = Kind::Invalid;
  bool block = false;                 // Shown: a report block (consecutive ones belong together)
  std::optional<Event> shown;         // Shown: the event as the box's run said it
  std::string error;                  // an error message: its text
  std::string stage;                  // Progress, Waiting
  std::uint64_t done = 0, total = 0;  // Progress
  int exit_code = 0;                  // Result
  std::string name;                   // Result: the exit code's name
  std::string programmer_uuid;        // a board report's UUID
  std::string chip_uuid;              // a chip report's UUID
};

// Reads one line; Invalid when it is no JSON object with a known type.
ChildLine readChildLine(const std::string& line);

// The line with a "device" member naming `port` (replacing one it had);
// empty when the line is no JSON object.
std::string withDevice(const std::string& line, const std::string& port);

struct BoxSummary {
  std::string device;
  int exit_code = 0;
  std::string name;  // the exit code's name
  double elapsed_s = 0;
};

// {"type":"summary","boxes":[{"device","exit_code","name","elapsed_s"},...]}
std::string summaryJson(const std::vector<BoxSummary>& boxes);

}  // namespace qrv::cli
