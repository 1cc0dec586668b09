#pragma once
// The table of ports that may be programmers, shown by "list" and by a device
// command run without -d that found none or several.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/procedures/ProgrammerProbe.h"

namespace qrv::cli {

// A programmer's UUID as the reports show it: 16 lower-case hex digits.
std::string programmerUuidText(std::uint64_t uuid);

// The state column's text of one probed port.
std::string probeStateText(const ProbeResult& result);

// The laid-out table: port, USB serial and description, and with `probed`
// the programmer's UUID, firmware version and state; under it, the fix for
// each port this user may not open.
std::string portListText(const std::vector<ProbeResult>& results, bool probed);

}  // namespace qrv::cli
