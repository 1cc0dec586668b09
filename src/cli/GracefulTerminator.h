#pragma once
// Signal-driven shutdown for commands that run until the user stops them.
// While one exists, SIGINT and SIGTERM only mark the run as stopped (the
// handler does nothing else that is unsafe in a signal); the command's wait
// loop sees the mark and stops its workers in order on its own thread, and
// the run goes on to its end. The previous handlers (the run's stop handlers,
// link/StopSignal.h) come back when it is destroyed. SIGHUP keeps its
// run-wide meaning: the run stops in order and dies by it.

#include <csignal>

namespace qrv::cli {

class GracefulTerminator {
 public:
  GracefulTerminator();
  ~GracefulTerminator();
  GracefulTerminator(const GracefulTerminator&) = delete;
  GracefulTerminator& operator=(const GracefulTerminator&) = delete;

  // True once a signal came or exit() was called, or the run was stopped by
  // a signal of its own (SIGHUP).
  bool wasStopped() const;
  void exit();

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace qrv::cli
