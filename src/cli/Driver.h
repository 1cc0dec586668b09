#pragma once

#include <functional>

#include "cli/Constants.h"

namespace qrv::cli {

// The whole run: console, debug log, command table, parse, pre-command update
// check, handler. Returns the process exit code. The maintenance commands are
// registered in developer builds (a test program asks for them explicitly).
// SIGINT, SIGTERM and SIGHUP end the run in order (link/StopSignal.h): once
// it has unwound, runMain does not return but ends the process by that
// signal, so the parent sees what the default disposition would have shown.
int runMain(int argc, char** argv, bool developerCommands = DEVELOPER_BUILD);

// Runs body and returns its code. An Exit ends it with its code; any other
// exception ends it with one error line and NUMBER_ERROR_FAIL_VALUE, so that
// no failure (out of memory, say) aborts the process without a word. After a
// stop signal the code is 128 + the signal, and an exception shows nothing.
int runGuarded(const std::function<int()>& body);

}  // namespace qrv::cli
