#pragma once
// What every command handler shares: the run's console object, the output
// sink and the single way to end the run.

#include "console/Output.h"

namespace qrv {
class QRVProgMessage;
}

namespace qrv::cli {

// Thrown by exitRun and caught in main, so that destructors close ports,
// stop threads and remove temporary folders before the process ends.
struct Exit {
  int code;
};

// Ends the run with the exit code. Nothing else ends the process.
[[noreturn]] void exitRun(int code);

// The one console object of the run (created on first use).
QRVProgMessage& msg();

// Prints an error box for a command whose handler is not part of this build
// and ends the run with NUMBER_ERROR_INVALID_ARG.
[[noreturn]] void notAvailable(const char* command);

}  // namespace qrv::cli
