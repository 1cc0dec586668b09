#pragma once
// The table of ports that may be programmers, shown by "list" and by a device
// command run without -d that found none or several.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/procedures/ProgrammerProbe.h"
#include "console/Events.h"

namespace qrv::cli {

// A programmer's UUID as the reports show it: 16 lower-case hex digits.
std::string programmerUuidText(std::uint64_t uuid);

// The state column's text of one probed port.
std::string probeStateText(const ProbeResult& result);

// The table: port, USB serial and description, and with `probed` the
// programmer's UUID, firmware version and state; under it, in one warning,
// the fix for each port this user may not open.
struct PortListReport {
  ReportTable table;
  std::vector<std::string> fixes;
};
PortListReport portListReport(const std::vector<ProbeResult>& results, bool probed);

// The table as events, and the fixes in one warning when there are any.
std::vector<Event> portListEvents(const PortListReport& report);

// The laid-out text of the events, as a person sees it.
std::string portListText(const std::vector<ProbeResult>& results, bool probed);

}  // namespace qrv::cli
