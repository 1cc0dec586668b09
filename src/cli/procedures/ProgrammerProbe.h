#pragma once
// Looking for programmers: the serial ports that may be one (USB ports with
// the box's vendor and product number, ports named in QRV_PROG7_PORTS, or a
// bridge's ports) and a short probe of each, all at once, for its board
// information. Used by "list" and by device commands run without -d.
//
// Nothing here prints or ends the run; the probe's threads are its own and
// have ended when a function returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/Clock.h"
#include "link/PortInterface.h"
#include "link/PortList.h"
#include "link/PortLock.h"
#include "programmer/Records.h"

namespace qrv::cli {

// Extra ports to consider, colon-separated: links the system does not list
// (pseudo-terminals, the virtual programmer).
inline constexpr const char* PORTS_ENV = "QRV_PROG7_PORTS";
// The box's USB vendor × 65536 + product number.
inline constexpr const char* VIDPID_ENV = "QRV_PROG7_VIDPID";
inline constexpr std::uint32_t PROGRAMMER_VIDPID_DEFAULT = 0x10C4EA60;

// The whole probe, all ports at once: a box at the right speed answers in a
// few milliseconds, so this leaves each of the three speeds several
// acknowledgement rounds, and a person waits for "list" no longer than for
// any other command to connect.
inline constexpr std::chrono::milliseconds PROBE_BOUND{2000};

struct PortCandidate {
  std::string name;         // as it is opened: a device path, or device@host
  std::string serial;       // USB serial number, "-" when none
  std::string description;  // USB description, empty when none
};

// The ports named by the setting's text (nullptr: not set), in order, empty
// entries dropped.
std::vector<std::string> portsSetting(const char* text);
// The vendor × 65536 + product number the setting's text names (decimal,
// 0x hex); the default when it is not set or does not read as one.
std::uint32_t vidpidSetting(const char* text);

// The candidates among a listing: the ports with `vidpid` (every port with
// `all`; on a bridge also the ports it lends without a USB identity), then
// the extra names, each name once, in that order.
std::vector<PortCandidate> selectCandidates(const std::vector<PortRecord>& listing,
                                            const std::vector<std::string>& extra,
                                            std::uint32_t vidpid, bool all, bool bridge);

// The candidates of this computer (host empty: its serial ports and the
// setting's ports) or of the bridge at host (named device@host).
std::vector<PortCandidate> candidatePorts(bool all, const std::string& host = {});

enum class ProbeState { Ready, InUse, NoPermission, NoAnswer };

// What the probe found out about one port.
struct ProbeFacts {
  bool answered = false;           // board information at one of the speeds
  bool permission_denied = false;  // this user may not open the device
  bool held = false;               // another process holds it
};
ProbeState probeState(const ProbeFacts& facts);

struct ProbeResult {
  PortCandidate port;
  ProbeState state = ProbeState::NoAnswer;
  std::optional<BoardInfo> info;        // Ready
  std::optional<PortLockOwner> holder;  // InUse, when the holder is known
  std::string group;                    // NoPermission: the device's group
};

// A port for the probe at one speed (not yet open).
using ProbePortMaker = std::function<std::unique_ptr<PortInterface>(int speed)>;

struct BoardInfoProbe {
  bool opened = false;  // the port opened at least once
  std::optional<BoardInfo> info;
};

// Asks for the board information at each speed in turn, on a port made for
// it, until one answers or the deadline passes; each speed gets an equal
// share of the time left, so a silent port costs the deadline and no more.
BoardInfoProbe boardInfoWithin(const ProbePortMaker& make, const std::vector<int>& speeds,
                               Clock::time_point deadline, Clock& clock = systemClock());

// Probes every candidate at once, each at the speeds in order, within `bound`.
// Results are in the order of the candidates.
std::vector<ProbeResult> probeProgrammers(const std::vector<PortCandidate>& candidates,
                                          const std::vector<int>& speeds,
                                          std::chrono::milliseconds bound = PROBE_BOUND);

// The results without a probe: every port as listed, no state found out.
std::vector<ProbeResult> unprobed(const std::vector<PortCandidate>& candidates);

// Which programmer a device command without -d uses: the only ready one.
struct ProgrammerChoice {
  enum class Kind { One, None, Several };
  Kind kind = Kind::None;
  std::size_t index = 0;  // One: the ready result
};
ProgrammerChoice chooseProgrammer(const std::vector<ProbeResult>& results);

}  // namespace qrv::cli
