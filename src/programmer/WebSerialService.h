#pragma once
// The web serial bridge: lends one serial device (the programmer's tunnel to
// the target's UART) to WebSocket clients, one owner at a time. The server,
// its connections and every device access run on one service thread; the
// other operations may be called from any thread. The WebSocket library stays
// inside the implementation file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qrv {

class QrvProgrammer;
class PortInterface;

// What the service lends. Called on the service thread only, one call at a time.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Opens the device at the baud rate; false when refused.
  virtual bool open(std::uint32_t baud) = 0;
  // Closes it; false when refused (the device then stays open).
  virtual bool close() = 0;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
  // Bytes received within `timeout` seconds; empty when none came or on
  // failure. A timeout of 0 never waits: only what the device already holds.
  virtual std::vector<std::uint8_t> read(double timeout) = 0;
  // A descriptor that polls readable when the device has bytes to read, so
  // that the service sleeps on it beside its clients instead of holding its
  // thread in read(); -1 when there is none (the service then reads with a
  // short wait every round).
  virtual int readyDescriptor() const { return -1; }
};

// The programmer's SWD-UART tunnel: open starts it (control flag set), close
// and a lost owner stop the SWD engine, which ends it.
class ProgrammerUartDevice : public SerialDevice {
 public:
  explicit ProgrammerUartDevice(QrvProgrammer& prog) : prog_(prog) {}
  bool open(std::uint32_t baud) override;
  bool close() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> read(double timeout) override;
  int readyDescriptor() const override;

 private:
  QrvProgrammer& prog_;
};

// A serial port of this computer lent as it is (a programmer's own link, for
// instance), so that a remote client drives it exactly as a local one would.
class PortDevice : public SerialDevice {
 public:
  explicit PortDevice(std::unique_ptr<PortInterface> port);
  ~PortDevice() override;
  bool open(std::uint32_t baud) override;
  bool close() override;
  bool write(std::span<const std::uint8_t> bytes) override;
  std::vector<std::uint8_t> read(double timeout) override;
  int readyDescriptor() const override;

 private:
  std::unique_ptr<PortInterface> port_;
};

// True for an Origin header value the bridge serves: none (tools), a page on
// the loopback host, or one listed (comma-separated) in `trusted`.
bool webOriginAllowed(const std::optional<std::string>& origin, const std::string& trusted);

// What the service knows of a client's HTTP request when it decides whether
// to serve it (the page, or the WebSocket upgrade).
struct ClientRequest {
  bool loopback = false;  // the client's address is a loopback one
  bool upgrade = false;   // a WebSocket upgrade request
  std::string target;     // the request target, "/?token=..." for instance
  std::optional<std::string> origin;
  std::string host;          // the Host header
  std::string subprotocols;  // the Sec-WebSocket-Protocol header
};

// The bridge's key: the token, and whether loopback clients need it too
// (they do when the token was fixed by the setting).
struct BridgeKey {
  std::string token;
  bool everyone = false;
};

struct Admission {
  enum class Verdict { Serve, Unauthorized, Forbidden };
  Verdict verdict = Verdict::Serve;
  // The token subprotocol the handshake reply selects; empty for none.
  std::string subprotocol;
  // Why a client is refused, for the debug log.
  std::string why;
};

// The rules, in order: a token presented (query parameter or subprotocol)
// must be the key's; a client off the loopback host, or any client when the
// key binds everyone, must present it; an upgrade must come from an Origin
// that webOriginAllowed accepts, or, with a valid token, from a page on the
// very address the request was sent to (the bridge's own page).
Admission admitClient(const ClientRequest& request, const BridgeKey& key,
                      const std::string& trusted_origins);

// True for an address text of the loopback host (127.0.0.0/8, ::1, and
// IPv4-mapped loopback addresses).
bool isLoopbackAddress(const std::string& address);

// Bounds that keep clients on the network from taking the bridge away from
// one another or from the programmer: each client holds one descriptor of the
// process, and a web page left open holds it for as long as it likes. The
// constants are the service's bounds; tests pass smaller ones.
struct WebServiceLimits {
  // Clients at once, counted from the accepted connection (upgrade request
  // included). One device has one owner, so this is room for several pages
  // and tools asking for info, far below the usual 1024 descriptors, which
  // leaves the programmer's port and the log file theirs.
  static constexpr std::size_t MAX_CONNECTIONS = 32;
  // A client that does not hold the device and sends nothing for this long is
  // closed: time enough for a person to choose on a page between requests,
  // and a bridge filled with forgotten pages frees itself within a minute.
  static constexpr int CLIENT_IDLE_TIMEOUT_MS = 60000;
  // The upgrade request must come, and the WebSocket handshake end, within this.
  static constexpr int HANDSHAKE_TIMEOUT_MS = 5000;
  // Pause before accepting again after a failed accept (out of descriptors,
  // for instance): such a failure lasts until a descriptor is freed, and an
  // immediate retry fails again at once, round after round.
  static constexpr int ACCEPT_RETRY_MS = 100;

  std::size_t max_connections = MAX_CONNECTIONS;
  int client_idle_ms = CLIENT_IDLE_TIMEOUT_MS;
  int handshake_ms = HANDSHAKE_TIMEOUT_MS;
};

class WebSerialService {
 public:
  static constexpr const char* DEVICE_NAME_DEFAULT = "VIRTUAL";
  static constexpr int PORT_DEFAULT = 8998;
  // Environment variable with the extra trusted web origins.
  static constexpr const char* ORIGINS_ENV = "QRV_PROG7_WEB_ORIGINS";
  // Incoming-data loop: the wait for the device's bytes once they are known
  // to be arriving (or, for a device without a descriptor to sleep on, in
  // every round), and the pause after a round without bytes or without an
  // open device. The wait holds the service thread, so it is short: a
  // client's next request must not queue behind it. A write, and bytes
  // arriving at a device with a descriptor, end the pause at once.
  static constexpr double INCOMING_READ_WAIT = 0.002;
  static constexpr int INCOMING_IDLE_MS = 50;
  // Longest wait for the server to listen (or fail to) in start().
  static constexpr int START_WAIT_MS = 5000;
  // The replies queued for a client that does not read before it is dropped.
  static constexpr std::size_t MAX_QUEUED_MESSAGES = 1024;
  // Event-loop rounds the incoming-data loop gives the owner's writer to
  // send what is queued before its next read.
  static constexpr int FLUSH_ROUNDS = 16;

  // Bytes of a token the service makes for itself.
  static constexpr std::size_t TOKEN_BYTES = 16;

  // `trusted_origins` defaults to the environment variable's value.
  // `token_setting` is the token setting's value (default: the environment's);
  // empty or unset, the service makes a random token that only clients off
  // the loopback host need.
  WebSerialService(std::string bind_address, int port, std::string device_name,
                   SerialDevice& device, std::optional<std::string> trusted_origins = std::nullopt,
                   WebServiceLimits limits = {},
                   std::optional<std::string> token_setting = std::nullopt);
  // Stops the service.
  ~WebSerialService();
  WebSerialService(const WebSerialService&) = delete;
  WebSerialService& operator=(const WebSerialService&) = delete;

  // device name + "@localhost:" + port (the bound port once listening).
  std::string getLocalAdress() const;
  // Starts the service thread and waits (bounded) until it listens or has
  // failed to; false when it already runs.
  bool start();
  // Stops the service thread and waits for it; false when none runs. Safe from
  // any thread but the service thread.
  bool stop();
  bool isRunning() const;
  // The TCP port listened on (useful with port 0); 0 when not listening.
  int boundPort() const;
  // Why the last start() could not listen (the system's text); empty when it
  // listened or has not been started.
  std::string listenError() const;
  // The token clients present, and whether loopback clients need it too.
  const BridgeKey& key() const;
  // The page's address for a browser on `host` (with the port listened on),
  // carrying the token when `with_token` is set.
  std::string pageAddress(const std::string& host, bool with_token) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qrv
