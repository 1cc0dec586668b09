#pragma once
// The remote half of the port: a device lent by a web serial bridge, reached
// as "device@host" over ws://host. A connection thread owns the WebSocket;
// the caller's thread shares with it the received bytes, the replies and the
// socket's state, each under its own lock. Every wait is bounded, so a bridge
// that vanishes shows up as a failed open or write, or reads that time out.
// Also: port-name aliases ("vidpid:", "uuid:") for local and remote devices.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/PortInterface.h"
#include "link/PortList.h"

namespace qrv {

class RemotePort : public PortInterface {
 public:
  static constexpr double READ_TIMEOUT_DEFAULT = 3.0;
  // Wait for a reply to one request.
  static constexpr double RESPONSE_TIMEOUT_DEFAULT = 2.0;
  // Wait for the connection to the bridge before a request.
  static constexpr double CONNECT_TIMEOUT = 3.0;
  // Bound of a listing exchange with a bridge.
  static constexpr double LIST_TIMEOUT = 3.0;
  // Received bytes kept until read; past this the bridge is sending faster
  // than anyone reads and further bytes are dropped, as a serial driver does.
  static constexpr std::size_t MAX_INPUT_BYTES = 1024 * 1024;
  // Replies kept for the one request in flight.
  static constexpr std::size_t MAX_PENDING_REPLIES = 16;

  // `name` is "device@host"; the device part may be an alias resolved among
  // the bridge's ports (when it matches nothing, the port cannot be opened).
  explicit RemotePort(const std::string& name, int baud = 115200);
  ~RemotePort() override;
  RemotePort(const RemotePort&) = delete;
  RemotePort& operator=(const RemotePort&) = delete;

  const std::string& name() const override;
  const std::string& host() const;
  bool Open() override;
  PortOpenFailure openFailure() const override;
  bool isOpened() const override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override {}
  Bytes Read(std::size_t size, std::optional<double> timeout = std::nullopt) override;
  std::size_t inWaiting() override;
  bool waitForData(double timeout) override;
  void setBaudrate(int baud) override;
  int getBaudrate() const override;
  void setReadTimeout(double seconds) override;
  double getReadTimeout() const override;
  void setNetworkResponseTimeout(double seconds);
  void Close(bool silent = false) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The ports of this computer (host empty) or of the bridge at host, optionally
// only those with vendor × 65536 + product = vidpid. Empty on any failure.
std::vector<PortRecord> portList(const std::string& host = {},
                                 std::optional<std::uint32_t> vidpid = std::nullopt);
// The ports of the bridge at host; nullopt when no bridge answered there (no
// connection, no reply in time, or a reply that is no port listing), so that
// a silent bridge is told from one that lends nothing.
std::optional<std::vector<PortRecord>> bridgePortList(const std::string& host);
// "vidpid:N[#i]" and "uuid:TEXT[#i]" resolved among the ports of this computer
// or of the bridge at host; nullopt when nothing matches. Any other text is
// returned unchanged.
std::optional<std::string> portNameFromAlias(const std::string& alias,
                                             const std::string& host = {});

}  // namespace qrv
