#pragma once
// The byte pipe under the Serial API link. A local serial device, a device lent
// by a web serial bridge and the test fakes all implement it, so everything
// above works unchanged on each of them. Time is part of the contract: reads
// and waits take their own deadlines, so an implementation decides how it
// waits (poll on a descriptor, a condition on a network buffer, a fake clock).
//
// Failures are values: Open and Write return false, Read returns fewer bytes
// (possibly none), inWaiting returns 0; the implementation logs the cause.
// One port belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "link/PortLock.h"

namespace qrv {

// Why Open failed, as far as the port can tell; the command layer turns it
// into words.
enum class PortOpenFailureKind {
  None,          // no failure recorded (or the port cannot tell)
  NotFound,      // no device of that name
  NoMatch,       // an alias (uuid:, vidpid:) that matched no port
  NoPermission,  // the device node refuses this user
  InUse,         // another process holds the device
  NotSerial,     // the name opens, but it is no serial device (/dev/null)
  System,        // any other refusal of the system
  // A remote port (device@host) through a bridge:
  BridgeUnreachable,  // no connection to the bridge (the system's text in detail)
  BridgeKey,          // the bridge wants its key, or another one
  BridgeRefused,      // the bridge could not open the device
  BridgeSilent,       // the bridge did not answer the open request
};

struct PortOpenFailure {
  PortOpenFailureKind kind = PortOpenFailureKind::None;
  std::string device;                  // the device (or alias) as the port knows it
  std::string detail;                  // the system's own text (System, BridgeUnreachable)
  std::string host;                    // Bridge*: the bridge's host:port
  std::string group;                   // NoPermission: the device node's group
  std::optional<PortLockOwner> owner;  // InUse: the holder, when known
  std::vector<std::string> ports;      // NoMatch: the serial ports that exist
};

class PortInterface {
 public:
  virtual ~PortInterface() = default;

  // The resolved device name; empty when the given name resolved to nothing
  // (such a port cannot be opened).
  virtual const std::string& name() const = 0;

  virtual bool Open() = 0;
  // The cause of the last failed Open; kind None when Open succeeded or the
  // implementation cannot tell.
  virtual PortOpenFailure openFailure() const { return {}; }
  virtual bool isOpened() const = 0;

  // Writes all bytes; false on a port that is not open or on a device failure.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Returns once written bytes have left the host's transmit buffer.
  virtual void Flush() = 0;

  // Up to `size` bytes: returns as soon as `size` bytes are there, otherwise
  // whatever has arrived when the timeout (default: the read timeout) ends.
  // A port may return nothing instead of a partial read (the remote half
  // does); callers treat any shortfall alike. Size 0 returns at once.
  virtual Bytes Read(std::size_t size, std::optional<double> timeout = std::nullopt) = 0;
  // Received bytes waiting to be read; 0 on a port that is not open.
  virtual std::size_t inWaiting() = 0;
  // Waits until at least one byte is waiting or the timeout ends, without
  // consuming anything. True when bytes are waiting.
  virtual bool waitForData(double timeout) = 0;
  // A descriptor that polls readable while received bytes wait, for a caller
  // that waits on the port and on other sources in one event loop; -1 when
  // the port has none (waitForData is then the only way to wait).
  virtual int readyDescriptor() const { return -1; }

  // Stored; on an open local port applied at once.
  virtual void setBaudrate(int baud) = 0;
  virtual int getBaudrate() const = 0;
  virtual void setReadTimeout(double seconds) = 0;
  virtual double getReadTimeout() const = 0;

  // Closes the device; logs "Port %s has been closed!" unless silent. Does
  // nothing on a port that is not open.
  virtual void Close(bool silent = false) = 0;
};

}  // namespace qrv
