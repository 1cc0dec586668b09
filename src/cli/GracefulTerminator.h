#pragma once
// Signal-driven shutdown for commands that run until the user stops them.
// While one exists, SIGINT and SIGTERM only mark the run as stopped (the
// handler does nothing else that is unsafe in a signal); the command's wait
// loop sees the mark and stops its workers in order on its own thread. The
// previous handlers come back when it is destroyed.

#include <csignal>

namespace qrv::cli {

class GracefulTerminator {
 public:
  GracefulTerminator();
  ~GracefulTerminator();
  GracefulTerminator(const GracefulTerminator&) = delete;
  GracefulTerminator& operator=(const GracefulTerminator&) = delete;

  // True once a signal came or exit() was called.
  bool wasStopped() const;
  void exit();

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace qrv::cli
