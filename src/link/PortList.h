#pragma once
// Enumeration of this computer's serial ports with their USB identity, for
// alias resolution and for users looking for their programmer.

#include <cstdint>
#include <string>
#include <vector>

namespace qrv {

struct PortRecord {
  std::string name;         // device name, e.g. /dev/ttyACM0
  std::uint16_t vid = 0;    // USB vendor number, 0 for a device that is not USB
  std::uint16_t pid = 0;    // USB product number, 0 for a device that is not USB
  std::string uuid = "-";   // USB serial number, "-" for a device that is not USB
  std::string description;  // USB description, empty otherwise
};

// The serial ports of this computer, sorted by name. Empty when the system
// cannot be asked (the failure is logged).
std::vector<PortRecord> portListLocal();

}  // namespace qrv
