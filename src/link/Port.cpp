#include "link/Port.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "link/DebugLog.h"
#include "link/Frame.h"
#include "link/PortFactory.h"
#include "link/PortList.h"
#include "link/PortLock.h"
#include "link/StopSignal.h"

namespace qrv {

namespace {

struct BaudEntry {
  int rate;
  speed_t code;
};

constexpr BaudEntry kBaudTable[] = {
    {1200, B1200},       {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool baudCode(int rate, speed_t& code) {
  for (const auto& e : kBaudTable) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

using SteadyClock = std::chrono::steady_clock;

// A wait ended by a stop signal (see StopSignal.h): the run is ending, so
// the operation fails at once instead of waiting out its deadline. Not an
// error of the port: logged as information.
void logStopped(const char* label) {
  dlog::info(fmt::format("{}: stopped by a signal", label));
}

// Milliseconds for poll(), rounded up so that a wait never ends before its
// deadline; negative values mean "do not wait".
int pollMillis(SteadyClock::duration left) {
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

Port::Port(const std::string& name, int baud, bool dtr) : given_(name), baud_(baud), dtr_(dtr) {
  name_ = resolvePortName(name).value_or(std::string());
  dlog::debug(fmt::format("Port: Init serial:{} baud:{}", name_, baud_));
}

Port::~Port() {
  Close(/*silent=*/true);
}

bool Port::isSupportedBaudrate(int baud) {
  speed_t code;
  return baudCode(baud, code);
}

void Port::fail(const char* label, const std::string& what) {
  dlog::error(fmt::format("***Exception {}:{}", label, what));
}

bool Port::Open() {
  if (isOpened()) return true;
  open_failure_ = PortOpenFailure{};
  if (name_.empty()) {
    // An alias that matched nothing: the user needs to see what there is.
    open_failure_.kind = PortOpenFailureKind::NoMatch;
    open_failure_.device = given_;
    for (const PortRecord& r : portListLocal()) open_failure_.ports.push_back(r.name);
    fail("Port.Open", fmt::format("no port matches {}", given_));
    return false;
  }
  const int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // EBUSY: another process holds the device exclusively (TIOCEXCL).
    fail("Port.Open", err == EBUSY
                          ? inUseText()
                          : fmt::format("could not open port {}: {}", name_, std::strerror(err)));
    recordOpenErrno(err);
    return false;
  }
  fd_ = fd;
  if (!takeOwnership() || !applyLineSettings()) {
    Close(/*silent=*/true);
    return false;
  }
  applyDtr();
  writePortLockRecord(fd_);
  return true;
}

void Port::recordOpenErrno(int err) {
  PortOpenFailure& f = open_failure_;
  f.device = name_;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      f.kind = PortOpenFailureKind::NotFound;
      break;
    case EACCES:
    case EPERM: {
      f.kind = PortOpenFailureKind::NoPermission;
      struct stat st {};
      if (::stat(name_.c_str(), &st) == 0) {
        const group* g = ::getgrgid(st.st_gid);
        f.group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
      }
      break;
    }
    case EBUSY:
    case EWOULDBLOCK:
      f.kind = PortOpenFailureKind::InUse;
      f.owner = readPortLockOwner(name_);
      break;
    case ENOTTY:
      f.kind = PortOpenFailureKind::NotSerial;
      break;
    default:
      f.kind = PortOpenFailureKind::System;
      f.detail = std::strerror(err);
      break;
  }
}

std::string Port::inUseText() const {
  return fmt::format("port {} is in use by another process", name_);
}

bool Port::takeOwnership() {
  // One process per programmer: two of them would interleave their frames.
  // The lock goes with the descriptor, so a crashed owner never blocks the
  // port.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      fail("Port.Open", inUseText());
      recordOpenErrno(EWOULDBLOCK);
      return false;
    }
    dlog::debug(fmt::format("Port: no lock on {}: {}", name_, std::strerror(errno)));
  }
  // TIOCEXCL also keeps out programs that take no lock. Not on
  // pseudo-terminals: their other side keeps the terminal alive, so the flag
  // would outlive a crashed owner and shut every later run out.
  struct stat st {};
  const bool pty = ::fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) &&
                   major(st.st_rdev) >= kPtySlaveMajorFirst &&
                   major(st.st_rdev) <= kPtySlaveMajorLast;
  if (!pty && ::ioctl(fd_, TIOCEXCL) == 0) exclusive_ = true;
  return true;
}

bool Port::applyLineSettings() {
  speed_t code;
  if (!baudCode(baud_, code)) {
    fail("Port.Open", fmt::format("unsupported baud rate {} for {}", baud_, name_));
    open_failure_.kind = PortOpenFailureKind::System;
    open_failure_.device = name_;
    open_failure_.detail = fmt::format("unsupported baud rate {}", baud_);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    const int err = errno;
    fail("Port.Open", fmt::format("could not configure port {}: {}", name_, std::strerror(err)));
    recordOpenErrno(err);
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  // Reads never block: VMIN 0 / VTIME 0 with O_NONBLOCK; waits use poll().
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, code) != 0 || ::cfsetospeed(&tio, code) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int err = errno;
    fail("Port.Open",
         fmt::format("could not set {} baud on {}: {}", baud_, name_, std::strerror(err)));
    recordOpenErrno(err);
    return false;
  }
  return true;
}

void Port::applyDtr() {
  int bits = TIOCM_DTR;
  // Pseudo-terminals have no modem lines: the request fails there and the
  // port works without it.
  if (::ioctl(fd_, dtr_ ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    dlog::debug(fmt::format("Port: DTR not supported on {}: {}", name_, std::strerror(errno)));
  }
}

bool Port::Write(std::span<const std::uint8_t> bytes) {
  if (!isOpened()) return false;
  // The bytes are logged once, by the frame layer above (SerialAPICommand).
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Transmit buffer full: wait until the device takes more. A device
      // that takes nothing for the whole read timeout is treated as gone.
      pollfd p{fd_, POLLOUT, 0};
      const int timeout_ms = pollMillis(std::chrono::duration_cast<SteadyClock::duration>(
          std::chrono::duration<double>(std::max(read_timeout_, 1.0))));
      if (stopRequested()) {
        logStopped("Port.Write");
        return false;
      }
      const int r = ::poll(&p, 1, timeout_ms);
      if (r > 0 && (p.revents & POLLOUT)) continue;
      if (r < 0 && errno == EINTR) continue;  // a stop ends the next round
      fail("Port.Write", r == 0 ? std::string("write timeout") : std::strerror(errno));
      return false;
    }
    fail("Port.Write", n < 0 ? std::strerror(errno) : std::string("nothing written"));
    return false;
  }
  return true;
}

void Port::Flush() {
  if (!isOpened()) return;
  while (::tcdrain(fd_) != 0) {
    if (errno == EINTR && !stopRequested()) continue;
    // Pseudo-terminals may not support draining; nothing is lost by that.
    break;
  }
}

Bytes Port::Read(std::size_t size, std::optional<double> timeout) {
  Bytes out;
  if (!isOpened() || size == 0) return out;
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                               std::chrono::duration<double>(timeout.value_or(read_timeout_)));
  out.reserve(size);
  std::uint8_t buf[4096];
  bool failed = false;
  while (out.size() < size) {
    const std::size_t want = std::min(size - out.size(), sizeof buf);
    const ssize_t n = ::read(fd_, buf, want);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      fail("Port.Read", std::strerror(errno));
      failed = true;
      break;
    }
    // Nothing buffered: sleep in poll() until data arrives or the deadline.
    const int ms = pollMillis(deadline - SteadyClock::now());
    if (ms == 0) break;
    if (stopRequested()) {
      logStopped("Port.Read");
      failed = true;
      break;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) {
      fail("Port.Read", std::strerror(errno));
      failed = true;
      break;
    }
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
      fail("Port.Read", "device reports an error");
      failed = true;
      break;
    }
    // POLLHUP without data (the other side of a pseudo-terminal closed):
    // the next read() reports the error, or the deadline ends the loop.
    if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
      if (SteadyClock::now() >= deadline) break;
      ::poll(nullptr, 0, std::min(ms, 10));
    }
  }
  if (failed) out.clear();
  return out;
}

std::size_t Port::inWaiting() {
  if (!isOpened()) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) {
    fail("Port.inWaiting", std::strerror(errno));
    return 0;
  }
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool Port::waitForData(double timeout) {
  if (!isOpened()) return false;
  if (inWaiting() > 0) return true;
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeout));
  for (;;) {
    const int ms = pollMillis(deadline - SteadyClock::now());
    if (ms == 0) return inWaiting() > 0;
    if (stopRequested()) {
      logStopped("Port.Read");
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      fail("Port.Read", std::strerror(errno));
      return false;
    }
    if (r > 0 && (p.revents & POLLIN)) return true;
    if (r > 0) {
      // Hang-up or error without data: nothing will arrive; let the caller's
      // deadline run out without spinning.
      ::poll(nullptr, 0, ms);
      return inWaiting() > 0;
    }
  }
}

void Port::setBaudrate(int baud) {
  baud_ = baud;
  if (isOpened()) applyLineSettings();
}

void Port::Close(bool silent) {
  if (!isOpened()) return;
  removePortLockRecord(fd_);
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  exclusive_ = false;
  if (::close(fd_) != 0 && errno != EINTR) fail("Port.Close", std::strerror(errno));
  fd_ = -1;
  if (!silent) dlog::info(fmt::format("Port {} has been closed!", name_));
}

}  // namespace qrv
