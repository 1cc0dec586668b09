/*
 * Runs a protocol engine behind a pseudo-terminal from one background thread. start() opens both
 * pty sides, a wake pipe and the optional symbolic link, then launches loop(), which sleeps in
 * ppoll until the host writes, the engine has something due or another thread pokes the pipe. Host
 * bytes go from the master side into the engine together with the line speed read at that moment;
 * what the engine releases passes through a local buffer back to the master. The mutex guards the
 * engine, not the writes to the pty. stop() joins the thread before it closes the wake pipe, and
 * replug() is a stop, a power cycle and a start.
 */
#include "sim/VirtualProgrammer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrv::sim {

namespace {

std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace {
struct Rate {
  speed_t constant;
  int baud;
};
// Termios speed constants are codes that need not equal the rate they stand for, so baudOf() looks
// up by code and isStandardRate() by number in this one table.
const Rate kRates[] = {
    {B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
    {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
    {B230400, 230400},   {B460800, 460800},   {B500000, 500000},   {B576000, 576000},
    {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};
}  // namespace

std::optional<int> VirtualProgrammer::baudOf(unsigned c) {
  for (const auto& r : kRates)
    if (r.constant == c) return r.baud;
  return std::nullopt;
}

bool VirtualProgrammer::isStandardRate(int baud) {
  for (const auto& r : kRates)
    if (r.baud == baud) return true;
  return false;
}

// engine_ is declared before options_, so options.engine is read before options is moved from. The
// body must therefore use options_, not the parameter.
VirtualProgrammer::VirtualProgrammer(BoxState state, SimOptions options)
    : engine_(std::move(state), options.engine), options_(std::move(options)) {
  if (options_.speed) engine_.state().uart_speed = *options_.speed;
  for (const auto& f : options_.faults) engine_.addFault(f);
}

VirtualProgrammer::~VirtualProgrammer() {
  stop();
}

bool VirtualProgrammer::start(std::string* error) {
  // The caller builds the message first, so errno is read before closePty() can change it.
  // closeFd() skips descriptors still at -1, so the cleanup fits whichever step failed.
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    closePty();
    return false;
  };
  if (thread_.joinable()) return fail("already started");
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail(errnoText("posix_openpt"));
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail(errnoText("grantpt"));
  char name[256];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail(errnoText("ptsname"));
  slave_name_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail(errnoText("open pty"));
  // Raw, and at a rate no host uses, until a host sets its own.
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Non-blocking at both ends: the drain loop in loop() ends when the pipe is empty, and wake()
  // never stalls its caller.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errnoText("pipe"));

  if (!options_.link.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link left by an earlier run is found and
    // replaced too; stat would report it as missing and symlink would then fail.
    if (::lstat(options_.link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return fail(options_.link + " exists and is not a symbolic link");
      ::unlink(options_.link.c_str());
    }
    if (::symlink(slave_name_.c_str(), options_.link.c_str()) != 0)
      return fail(errnoText(("symlink " + options_.link).c_str()));
  }
  // Reset before the thread exists: after an earlier stop() the flag is still true and loop()
  // would return at once.
  stop_ = false;
  serving_ = true;
  thread_ = std::thread([this] { loop(); });
  return true;
}

// The flag is set before the wake, so the woken thread sees it. After a vanished port the thread
// has ended but is still joinable, and the join here is what allows another start().
void VirtualProgrammer::stop() {
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  closePty();
}

bool VirtualProgrammer::replug(std::string* error) {
  stop();
  {
    // The serving thread is gone by now, but other threads may still be inside withEngine() or
    // withState().
    std::lock_guard<std::mutex> lock(mu_);
    engine_.powerCycle();
  }
  return start(error);
}

// Called by the serving thread when it ends on its own, and otherwise through closePty(). It
// leaves the wake pipe open, since wake() may be writing to it from another thread.
void VirtualProgrammer::closeLine() {
  serving_ = false;
  if (!options_.link.empty() && !slave_name_.empty()) {
    // Remove the link only while it is still ours.
    char target[256];
    // readlink adds no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink(options_.link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_name_)
      ::unlink(options_.link.c_str());
  }
  closeFd(master_);
  closeFd(slave_);
}

void VirtualProgrammer::closePty() {
  closeLine();
  closeFd(wake_[0]);
  closeFd(wake_[1]);
}

void VirtualProgrammer::wake() {
  if (wake_[1] >= 0) {
    const char c = 1;
    // A full pipe may refuse the byte; that does no harm, because the unread ones already wake the
    // poll.
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
  }
}

std::optional<int> VirtualProgrammer::lineSpeed() const {
  termios tio{};
  if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) return std::nullopt;
  // A rate the table does not know is no rate the box runs at: report 0.
  return baudOf(::cfgetospeed(&tio)).value_or(0);
}

std::vector<RequestRecord> VirtualProgrammer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, so the caller can walk it while the thread records more
  // requests.
  return {engine_.requests().begin(), engine_.requests().end()};
}

void VirtualProgrammer::clearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  engine_.clearRequests();
}

void VirtualProgrammer::addFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  engine_.addFault(rule);
}

void VirtualProgrammer::sendReport(const Report& report) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    engine_.sendReport(report, std::chrono::steady_clock::now());
  }
  // The thread may be sleeping towards a later due time, or without one; the wake makes it ask the
  // engine again.
  wake();
}

void VirtualProgrammer::loop() {
  Bytes pending;  // output the pty did not take yet
  std::uint8_t buf[65536];
  while (!stop_) {
    std::optional<SteadyTime> due;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A report queued after this lock is released is not missed: its byte waits in the wake pipe
      // and ends the ppoll below at once.
      due = engine_.nextDue();
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    // POLLOUT is asked for only while output is left over; a pty with room is always writable and
    // the loop would spin.
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {wake_[0], POLLIN, 0}};
    // Wait to the exact due time: rounding to whole milliseconds would make
    // every ACK and reply up to 1 ms late and distort the throttled timing.
    timespec ts{};
    // A null timeout waits without limit, used when nothing is due. A due time already past leaves
    // ts at zero, so ppoll returns at once.
    const timespec* tsp = nullptr;
    if (due) {
      tsp = &ts;
      if (*due > now) {
        // Waits are cut to 60 seconds; waking early only repeats the loop. A wait of 1,500,000,000
        // ns becomes 1 s and 500,000,000 ns.
        const auto ns = std::min<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now).count(),
            60'000'000'000LL);
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
    }
    const int rc = ::ppoll(fds, 2, tsp, nullptr);
    if (rc < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stop_) break;

    bool vanished = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
          engine_.receive(ByteView(buf, static_cast<std::size_t>(n)),
                          std::chrono::steady_clock::now(), lineSpeed());
        }
      }
      // Runs on every pass, whatever ended the wait, with the clock read again because time went
      // by in ppoll.
      const Bytes out = engine_.takeDue(std::chrono::steady_clock::now());
      pending.insert(pending.end(), out.begin(), out.end());
      vanished = engine_.vanished();
    }
    // Leaves before the write below, so output collected in this pass is dropped with the port.
    if (vanished) break;
    while (!pending.empty()) {
      const ssize_t n = ::write(master_, pending.data(), pending.size());
      if (n > 0) {
        // The pty may take only part: with 100 bytes pending and 60 taken, the other 40 move to
        // the front and are tried again.
        pending.erase(pending.begin(), pending.begin() + n);
        continue;
      }
      break;  // EAGAIN: the host has not read yet; POLLOUT tells when to go on
    }
  }
  // When stop() asked for the end, it closes the line itself after the join.
  if (!stop_) {
    // The port vanished: unplugged, as far as the host can tell. The wake
    // pipe stays until stop() has joined this thread.
    closeLine();
  }
  serving_ = false;
}

}  // namespace qrv::sim
