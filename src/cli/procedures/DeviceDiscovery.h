#pragma once
// Device commands run without -d: the programmer is looked for among the
// ports that may be one (ProgrammerProbe.h) and used when it is the only one
// that answers. A given -d is used as it is, and nothing else is probed.

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/parse/Args.h"

namespace qrv::cli {

// True when there is a port to look for a programmer on, so that -d may be
// left out. Otherwise -d stays required as the parser reports it.
bool programmerMayBeFound();

// The host-link speeds the probe tries: -b alone when given, else the three
// speeds with the remembered one first.
std::vector<int> probeSpeeds(std::optional<std::int64_t> requested);

// `args` as given when they name a device; else with the device of the only
// programmer that answers the probe, announced in one line. With none or
// several the run ends with exit 1 and the list of the ports.
ParsedArgs withFoundProgrammer(const ParsedArgs& args);

}  // namespace qrv::cli
