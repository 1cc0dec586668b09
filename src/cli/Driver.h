#pragma once

namespace qrv::cli {

// The whole run: console, debug log, command table, parse, pre-command update
// check, handler. Returns the process exit code.
int runMain(int argc, char** argv);

}  // namespace qrv::cli
