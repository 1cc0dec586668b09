#pragma once
// SIGINT, SIGTERM and SIGHUP as an orderly end of the run. While a
// StopSignalHandlers object lives, such a signal only records its number; the
// link sees the record (a wait in progress returns at once, no new request
// goes out), the failed request ends the run silently, the stack unwinds so
// that destructors remove temporary folders and files and close ports, and
// the driver then ends the process by the same signal, as the default
// disposition would have at once. Standard input is swapped for /dev/null by
// the handler, so that no console prompt holds a stopped run.
//
// The handler is reset to the default by the first signal of a kind, so a
// second one of that kind kills at once (a run that hangs while unwinding
// can still be stopped). Only the first signal recorded counts.

#include <signal.h>

namespace qrv {

// The signals handled: the interrupt key, a polite kill, a lost terminal.
inline constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// A shell reports death by signal N as 128 + N; a run that a stop ended
// carries that exit code until the process dies by the signal.
inline constexpr int SIGNAL_EXIT_BASE = 128;

// Installs the handlers for the life of the object and forgets any stop
// recorded before. A signal ignored on entry stays ignored (a run started
// with nohup keeps running when its terminal goes). The dispositions found
// come back when it is destroyed.
class StopSignalHandlers {
 public:
  StopSignalHandlers();
  ~StopSignalHandlers();
  StopSignalHandlers(const StopSignalHandlers&) = delete;
  StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

 private:
  struct sigaction previous_[sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]]{};
  bool installed_[sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]]{};
};

// The signal recorded since the handlers were installed; 0 when none.
// Safe on any thread.
int stopSignal();
inline bool stopRequested() {
  return stopSignal() != 0;
}

// Ends the process by `sig` with its default disposition (the parent sees
// death by that signal). Never returns.
[[noreturn]] void dieBySignal(int sig);

// Blocks the stop signals on the calling thread for the life of the object.
// A thread started meanwhile inherits the mask, so that the signals reach the
// main thread, whose waits they interrupt, and never a worker.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace qrv
