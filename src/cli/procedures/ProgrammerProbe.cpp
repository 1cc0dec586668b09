/*
 * Collects the serial ports that may be a programmer, asks them for board information side by
 * side, and sorts the outcome into states from which one programmer can be chosen. Candidates come
 * from a port listing and, on this computer, from a setting, with duplicates dropped by name and
 * then by device. One thread per candidate works through the speeds against a deadline common to
 * all threads, which a wrapper around the port enforces on its waits. Only for a local port that
 * never opened does the probe go on to check permissions and locks.
 */
#include "cli/procedures/ProgrammerProbe.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "base/Text.h"
#include "link/PortFactory.h"
#include "link/PortNames.h"
#include "link/RemotePort.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

namespace {

constexpr char PORTS_SEPARATOR = ':';
constexpr std::uint64_t VIDPID_MAX = 0xFFFFFFFFu;

// A port whose every wait ends by a deadline: past it, reads return nothing
// and writes fail at once, so the link's retries run out without waiting.
class DeadlinePort final : public PortInterface {
 public:
  // Takes ownership of the inner port but keeps only a reference to the clock, which must outlive
  // this object.
  DeadlinePort(std::unique_ptr<PortInterface> inner, Clock::time_point deadline, Clock& clock)
      : inner_(std::move(inner)), deadline_(deadline), clock_(clock) {}

  const std::string& name() const override { return inner_->name(); }
  bool Open() override { return inner_->Open(); }
  bool isOpened() const override { return inner_->isOpened(); }
  // The time is checked before the write starts; a write already under way is not cut short.
  bool Write(std::span<const std::uint8_t> bytes) override {
    return left() > 0 && inner_->Write(bytes);
  }
  void Flush() override { inner_->Flush(); }
  Bytes Read(std::size_t size, std::optional<double> timeout) override {
    // The shorter of the two waits wins: a timeout of 0.5 s with 0.2 s left waits 0.2 s.
    const double wait = std::min(timeout.value_or(inner_->getReadTimeout()), left());
    if (wait <= 0) return {};
    return inner_->Read(size, wait);
  }
  std::size_t inWaiting() override { return inner_->inWaiting(); }
  bool waitForData(double timeout) override {
    const double wait = std::min(timeout, left());
    return wait > 0 && inner_->waitForData(wait);
  }
  void setBaudrate(int baud) override { inner_->setBaudrate(baud); }
  int getBaudrate() const override { return inner_->getBaudrate(); }
  void setReadTimeout(double seconds) override { inner_->setReadTimeout(seconds); }
  double getReadTimeout() const override { return inner_->getReadTimeout(); }
  void Close(bool silent) override { inner_->Close(silent); }

 private:
  // Seconds until the deadline, negative once it has passed, so callers test for more than zero.
  double left() const { return toSeconds(deadline_ - clock_.now()); }

  std::unique_ptr<PortInterface> inner_;
  Clock::time_point deadline_;
  Clock& clock_;
};

// Whether another process holds the device: it refuses a second opener
// (exclusive mode) or keeps a lock on it.
bool heldByAnother(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the device
  // from becoming this process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Only EBUSY counts as held; a missing device or a refused permission gives false.
  if (fd < 0) return errno == EBUSY;
  // LOCK_NB makes the test return at once. If the lock is obtained, the close below gives it back.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Gives the group's name, its number as text when no name is found, or an empty string when the
// device cannot be examined.
std::string groupOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Probes run side by side: the reentrant form.
  group entry{};
  group* found = nullptr;
  char buf[4096];
  if (::getgrgid_r(st.st_gid, &entry, buf, sizeof buf, &found) == 0 && found) return found->gr_name;
  return std::to_string(st.st_gid);
}

// One candidate: the board information, else why there is none.
ProbeResult probeOne(const PortCandidate& candidate, const std::vector<int>& speeds,
                     Clock::time_point deadline) {
  ProbeResult result{candidate, ProbeState::NoAnswer, std::nullopt, std::nullopt, {}};
  const BoardInfoProbe found =
      boardInfoWithin([&](int speed) { return createPort(candidate.name, speed, /*dtr=*/false); },
                      speeds, deadline);
  ProbeFacts facts;
  facts.answered = found.info.has_value();
  // A port that opened is this process's for the probe: neither held by
  // another nor closed to this user. A bridge's port tells no more.
  if (!found.opened && !isRemotePortName(candidate.name)) {
    const std::string path = localPortName(candidate.name).value_or(candidate.name);
    // Only EACCES counts as a denial, so a device that has vanished is not reported as a
    // permission problem.
    facts.permission_denied = ::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    result.holder = readPortLockOwner(path);
    // The attempt to open the device is made only when no lock owner is recorded.
    facts.held = result.holder.has_value() || heldByAnother(path);
    if (facts.permission_denied) result.group = groupOf(path);
  }
  result.state = probeState(facts);
  if (result.state == ProbeState::Ready) result.info = found.info;
  // A holder may have been read although the permission decided the state; it is dropped so that
  // the result does not contradict itself.
  if (result.state != ProbeState::InUse) result.holder.reset();
  return result;
}

}  // namespace

std::vector<std::string> portsSetting(const char* text) {
  std::vector<std::string> names;
  if (text == nullptr) return names;
  const std::string_view all(text);
  std::size_t start = 0;
  // The test includes all.size() so that the text after the last separator is handled too; "a:"
  // gives "a" and an empty entry that is dropped. Setting start to end + 1 then ends the loop.
  while (start <= all.size()) {
    std::size_t end = all.find(PORTS_SEPARATOR, start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view name = trimBlanks(all.substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

std::uint32_t vidpidSetting(const char* text) {
  if (text == nullptr) return PROGRAMMER_VIDPID_DEFAULT;
  const auto n = parseNumber(trimBlanks(text), NumberPrefixes::Hex);
  // The range is checked before the cast, which would otherwise cut a larger number down to a
  // wrong but plausible one.
  if (!n || *n > VIDPID_MAX) return PROGRAMMER_VIDPID_DEFAULT;
  return static_cast<std::uint32_t>(*n);
}

std::vector<PortCandidate> selectCandidates(const std::vector<PortRecord>& listing,
                                            const std::vector<std::string>& extra,
                                            std::uint32_t vidpid, bool all, bool bridge) {
  std::vector<PortCandidate> out;
  std::set<std::string> seen;
  for (const auto& r : listing) {
    // Vendor in the upper 16 bits, product in the lower: 0x10C4 and 0xEA60 give 0x10C4EA60.
    const std::uint32_t id = static_cast<std::uint32_t>(r.vid) << 16 | r.pid;
    const bool lent = bridge && id == 0;
    // The name is recorded only if the port passes the filter. A listed port that was filtered out
    // can therefore still come in through the extra names, which are not checked against `vidpid`.
    if ((all || id == vidpid || lent) && seen.insert(r.name).second)
      out.push_back({r.name, r.uuid, r.description});
  }
  for (const auto& name : extra)
    if (seen.insert(name).second) out.push_back({name, "-", ""});
  return out;
}

std::vector<PortCandidate> candidatePorts(bool all, const std::string& host) {
  const std::uint32_t vidpid = vidpidSetting(std::getenv(VIDPID_ENV));
  if (!host.empty()) {
    // The ports setting is left out here, as it names ports of this computer.
    std::vector<PortCandidate> out = selectCandidates(portList(host), {}, vidpid, all, true);
    // The host is appended after the selection, which compares the names as the bridge lists them.
    for (auto& c : out) c.name += "@" + host;
    return out;
  }
  std::vector<PortCandidate> out =
      selectCandidates(portListLocal(), portsSetting(std::getenv(PORTS_ENV)), vidpid, all, false);
  // A setting's name may be a link to a listed port: one device is probed
  // once, or the second probe would find it held by the first.
  std::set<std::filesystem::path> devices;
  // A name that cannot be resolved is kept, and its probe finds out the state. Of two names for
  // one device the earlier stays, so a listed port wins over the setting's link to it.
  std::erase_if(out, [&](const PortCandidate& c) {
    std::error_code ec;
    const auto device = std::filesystem::canonical(c.name, ec);
    return !ec && !devices.insert(device).second;
  });
  return out;
}

ProbeState probeState(const ProbeFacts& facts) {
  // The order of the tests matters: an answer outweighs everything else, and a port both denied
  // and held is reported as NoPermission.
  if (facts.answered) return ProbeState::Ready;
  // The user can mend a permission; a holder is someone else's business.
  if (facts.permission_denied) return ProbeState::NoPermission;
  if (facts.held) return ProbeState::InUse;
  return ProbeState::NoAnswer;
}

BoardInfoProbe boardInfoWithin(const ProbePortMaker& make, const std::vector<int>& speeds,
                               Clock::time_point deadline, Clock& clock) {
  BoardInfoProbe found;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    const Clock::duration left = deadline - clock.now();
    if (left <= Clock::duration::zero()) break;
    // Time one speed leaves unused passes to the next. With 2000 ms and three speeds the first
    // gets 666 ms; if it gives up after 100 ms, the second gets 1900 / 2 = 950 ms.
    const auto share = left / static_cast<Clock::duration::rep>(speeds.size() - i);
    auto port = std::make_unique<DeadlinePort>(make(speeds[i]), clock.now() + share, clock);
    // `prog` owns the port and is destroyed at the end of each pass, before a port for the next
    // speed is made on the same device.
    QrvProgrammer prog(std::make_unique<QrvProgrammerSapi>(std::move(port), clock));
    if (!prog.connect()) {
      // A port that does not open at one speed opens at none.
      if (!found.opened) break;
      continue;
    }
    found.opened = true;
    BoardInfoResult reply = prog.getBoardInfo();
    if (reply.ok() && reply.info) {
      found.info = std::move(reply.info);
      break;
    }
  }
  return found;
}

std::vector<ProbeResult> probeProgrammers(const std::vector<PortCandidate>& candidates,
                                          const std::vector<int>& speeds,
                                          std::chrono::milliseconds bound) {
  // Sized in full beforehand: each thread writes only its own element, so no lock is needed as
  // long as the vector is not resized while they run.
  std::vector<ProbeResult> results(candidates.size());
  // One deadline for all threads, so the bound does not grow with the number of candidates.
  const Clock::time_point deadline = systemClock().now() + bound;
  {
    // The inner block matters: leaving it joins the threads, so the results are complete before
    // they are returned. The threads also refer to the caller's vectors, which stay valid until
    // then.
    std::vector<std::jthread> probes;
    probes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      probes.emplace_back([&, i] { results[i] = probeOne(candidates[i], speeds, deadline); });
  }
  return results;
}

// NoAnswer is only a placeholder here, since no port was asked.
std::vector<ProbeResult> unprobed(const std::vector<PortCandidate>& candidates) {
  std::vector<ProbeResult> results;
  for (const auto& c : candidates) results.push_back({c, ProbeState::NoAnswer, {}, {}, {}});
  return results;
}

ProgrammerChoice chooseProgrammer(const std::vector<ProbeResult>& results) {
  ProgrammerChoice choice;
  std::size_t ready = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i].state != ProbeState::Ready) continue;
    if (ready++ == 0) choice.index = i;
  }
  choice.kind = ready == 0   ? ProgrammerChoice::Kind::None
                : ready == 1 ? ProgrammerChoice::Kind::One
                             : ProgrammerChoice::Kind::Several;
  // With several ready the index of the first was noted; it is reset so that it cannot pass for a
  // choice.
  if (choice.kind != ProgrammerChoice::Kind::One) choice.index = 0;
  return choice;
}

}  // namespace qrv::cli
