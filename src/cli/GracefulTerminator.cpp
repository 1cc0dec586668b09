#include "cli/GracefulTerminator.h"

#include "link/StopSignal.h"

namespace qrv::cli {

namespace {

volatile std::sig_atomic_t g_stopped = 0;

void onSignal(int) {
  g_stopped = 1;
}

}  // namespace

GracefulTerminator::GracefulTerminator() {
  g_stopped = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
}

GracefulTerminator::~GracefulTerminator() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

bool GracefulTerminator::wasStopped() const {
  return g_stopped != 0 || stopRequested();
}

void GracefulTerminator::exit() {
  g_stopped = 1;
}

}  // namespace qrv::cli
