#pragma once
// The silent update check that runs in front of every command with device
// options (except "update" itself).

#include "cli/parse/Args.h"

namespace qrv::cli {

// Runs the update procedure with all console output discarded when a device
// was given and QRV_PROG7_UPDATE_CHECK is not "0". If the procedure ends the
// run (exitRun), the command does not run and nothing of its message shows.
void preCommandUpdateCheck(const ParsedArgs& args);

// True when the check has something to do for these arguments and this
// environment.
bool updateCheckDue(const ParsedArgs& args);

// The update procedure the check runs: the one the "update" command runs,
// connecting with the same -d and -b, without the bootloader-mode prompt and
// without asking before it writes due programmer images.
void silentUpdateProcedure(const ParsedArgs& args);

// Replaces the procedure the check runs (tests observe the check with it);
// returns the one that was installed. Main thread only, before any command runs.
using UpdateProcedure = void (*)(const ParsedArgs&);
UpdateProcedure replaceUpdateProcedure(UpdateProcedure procedure);

}  // namespace qrv::cli
