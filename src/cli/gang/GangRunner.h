#pragma once
// A device command on several programmers at once: each box gets a run of
// its own (this same program with that one port and --json), all started
// together; their JSON Lines are read here and shown as one line per box
// (redrawn in place on a terminal, plain port-prefixed lines in a pipe), then
// a summary table and each box's own messages. With --json the boxes' events
// are passed on with the port added, then one summary event.
//
// One box's failure never stops the others, unless --fail-fast asks for it;
// then, as on a stop signal to this run, every box still running is asked to
// stop with SIGINT and ends as a single run would.

#include <string>
#include <vector>

#include "cli/parse/Args.h"
#include "cli/parse/Parser.h"

namespace qrv::cli {

// Runs `parsed` (the command line `args` as given, without --json, whose -d
// names a list of ports or "all") on every box and returns the exit code of
// the whole: 0 when every box succeeded, NUMBER_ERROR_GANG_FAILED otherwise.
// A list the command cannot take ends the run (failError) before any port is
// opened. `argv0` is the name the boxes' runs are started with.
int runGang(const char* argv0, const std::vector<std::string>& args, const ParsedArgs& parsed,
            const ArgumentParser& parser);

}  // namespace qrv::cli
