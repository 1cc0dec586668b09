#pragma once
// The box's serial side: it parses the host's frames (host length convention),
// answers ACK or NAK, has the Box carry out each request, and schedules the
// reply frame, unsolicited reports and restarts on an output timeline. Wire
// throttling and fault injection live here too.
//
// The engine does no I/O and never sleeps: the caller feeds it received bytes
// with their arrival time, asks for the output that is due, and waits until
// nextDue(). Not thread-safe; the server serialises calls.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "packages/PackageBytes.h"
#include "sim/Box.h"
#include "sim/Faults.h"

namespace qrv::sim {

enum class WrongSpeedMode {
  Silent,   // bytes at a wrong line speed are lost; nothing comes back
  Garbage,  // ... and the box's answers arrive as noise
};

struct EngineOptions {
  // Pace every frame at baud/10 bytes per second in both directions.
  bool throttle = false;
  // Time the box takes for each request before it acknowledges it.
  std::chrono::microseconds turnaround{0};
  WrongSpeedMode wrong_speed = WrongSpeedMode::Silent;
  // How long the box is deaf while it restarts.
  std::chrono::milliseconds restart_time{50};
  // The same for a restart into its bootloader, when that takes longer (a
  // box slow to come back after the switch); none: restart_time.
  std::optional<std::chrono::milliseconds> bootloader_restart_time;
  // A frame whose next byte does not come within this time is dropped.
  std::chrono::milliseconds byte_timeout{1500};
  // Oldest entries of the request log are dropped beyond this many.
  std::size_t request_log_limit = 10000;
};

// One request frame the box received intact (checksum good).
struct RequestRecord {
  std::uint8_t func = 0;
  Bytes data;  // frame data; for function 0xFB it starts with the subcommand
  SteadyTime at{};
  bool answered = true;  // false when a fault swallowed or refused it
  int sub() const { return func == PROGRAMMER_EXTENSION_CMD && !data.empty() ? data[0] : -1; }
};

class Engine {
 public:
  // Largest frame body the box accepts (a 2048-byte write plus headroom).
  static constexpr std::size_t kMaxFrameData = 4096;

  explicit Engine(BoxState state, EngineOptions options = {});

  // Bytes from the host that arrived at `now`. `line_speed` is the rate the
  // host set on the line (none: unknown, taken as matching).
  void receive(ByteView bytes, SteadyTime now, std::optional<int> line_speed = std::nullopt);
  // Output whose time has come, in order.
  Bytes takeDue(SteadyTime now);
  // When the next output is due; none when nothing is pending.
  std::optional<SteadyTime> nextDue() const;
  // True once a Vanish fault fired: the port must disappear.
  bool vanished() const { return vanished_; }
  // The box loses power and starts again (plugged back in after it vanished,
  // say): pending output, a half-received frame and everything a restart
  // drops are gone; it listens at once and starts where power-up takes it
  // (Box::powerUp).
  void powerCycle();

  // Sends an unsolicited report at `now` + its delay (after pending output).
  void sendReport(const Report& report, SteadyTime now);

  void addFault(FaultRule rule) { faults_.push_back(rule); }
  void clearFaults() { faults_.clear(); }
  const std::vector<FaultRule>& faults() const { return faults_; }

  Box& box() { return box_; }
  BoxState& state() { return box_.state(); }
  EngineOptions& options() { return opt_; }
  const std::deque<RequestRecord>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }

 private:
  enum class ParseState { Idle, Length, ExtLength, Body };
  struct Pending {
    SteadyTime due;
    Bytes bytes;
  };

  void onByte(std::uint8_t b, SteadyTime now);
  void onFrame(std::uint8_t type, std::uint8_t func, Bytes data, SteadyTime arrived);
  void resetParser() {
    parse_ = ParseState::Idle;
    body_.clear();
  }
  // Queues bytes to leave no earlier than `earliest`; returns when they are delivered.
  SteadyTime schedule(Bytes bytes, SteadyTime earliest);
  std::chrono::microseconds wireTime(std::size_t n) const;
  Bytes replyFrame(const Outcome& o) const;
  Bytes reportFrame(const Report& r) const;
  FaultRule* firingFault(std::uint8_t func, int sub);

  Box box_;
  EngineOptions opt_;
  std::vector<FaultRule> faults_;
  std::deque<RequestRecord> requests_;
  std::deque<Pending> out_;
  SteadyTime line_free_{};
  SteadyTime deaf_until_{};
  bool vanished_ = false;
  std::uint32_t noise_ = 0x2545F491;

  ParseState parse_ = ParseState::Idle;
  bool extended_ = false;
  std::size_t expected_ = 0;  // body bytes still to come
  Bytes len_bytes_;
  Bytes body_;
  SteadyTime frame_start_{};
  SteadyTime last_byte_{};
};

}  // namespace qrv::sim
