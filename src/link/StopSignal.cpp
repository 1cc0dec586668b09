#include "link/StopSignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace qrv {

namespace {

// Written by the handler, read by the main thread and by workers (a bridge's
// link): a lock-free atomic is safe in a handler and between threads alike,
// which a volatile sig_atomic_t is not.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr std::size_t kCount = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// A console prompt reached after the stop (or waiting when it came) must not
// hold the run: standard input is swapped for /dev/null, so that a read
// started later sees the end of the input, which every prompt takes as a
// refusal. open, dup2 and close are async-signal-safe.
void detachConsoleInput() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd > STDIN_FILENO) {
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  // fd == 0: standard input was closed and is /dev/null now.
}

void onStopSignal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_stop.compare_exchange_strong(none, sig);
  detachConsoleInput();
  errno = saved_errno;
}

void fillStopSet(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
}

}  // namespace

StopSignalHandlers::StopSignalHandlers() {
  g_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking wait (poll, a console read) returns with EINTR
  // at once. SA_RESETHAND: the next signal of the kind kills.
  sa.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (::sigaction(STOP_SIGNALS[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(STOP_SIGNALS[i], &sa, nullptr) == 0;
  }
}

StopSignalHandlers::~StopSignalHandlers() {
  for (std::size_t i = 0; i < kCount; ++i)
    if (installed_[i]) ::sigaction(STOP_SIGNALS[i], &previous_[i], nullptr);
}

int stopSignal() {
  return g_stop.load(std::memory_order_relaxed);
}

void dieBySignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Not reached for the stop signals, whose default is to terminate.
  ::_exit(SIGNAL_EXIT_BASE + sig);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t set;
  fillStopSet(set);
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace qrv
