#pragma once
// The Serial API link: frames a request, waits for the acknowledgement with
// the retry rules of the protocol, and receives the reply frame. One link per
// port, used from one thread; one request is outstanding at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/Clock.h"
#include "link/Frame.h"
#include "link/PortInterface.h"

namespace qrv {

// Receive status: the first element of every receive result.
inline constexpr int RECV_OK = 0;
inline constexpr int RECV_NOACK = 1;
inline constexpr int RECV_INVALIDDATALEN = 2;
inline constexpr int RECV_INVALIDCRC = 3;
inline constexpr int RECV_NOSOF = 5;
inline constexpr int RECV_INVALIDDATALEN_EXT = 6;
inline constexpr int RECV_RETRIES_NAK = 7;
inline constexpr int RECV_RETRIES_CAN = 8;
// A stop signal was recorded (StopSignal.h): nothing was sent, or the wait
// for a frame ended early. The run is ending; the result is a failure that
// is never reported.
inline constexpr int RECV_STOPPED = 9;

// A receive result: the status alone on failure; on RECV_OK for a normal frame
// LEN, TYPE, FUNC, DATA... (checksum removed), for an extended frame 0, LEN
// high, LEN low, TYPE, FUNC, DATA... (CRC removed).
using RecvResult = std::vector<int>;

// A RECV_OK result taken apart.
struct ReceivedFrame {
  bool extended = false;
  unsigned length = 0;  // the LEN byte, or the 16-bit length of an extended frame
  Bytes body;           // TYPE, FUNC, DATA
};
// Nullopt unless the result is RECV_OK with a complete length field.
std::optional<ReceivedFrame> splitReceived(const RecvResult& result);

class SerialAPICommand {
 public:
  static constexpr double RCV_SOF_TIMEOUT_DEFAULT = 3.5;
  // Wait for the acknowledgement byte after each send.
  static constexpr double ACK_TIMEOUT = 0.2;
  // Start-byte wait while draining unsolicited frames.
  static constexpr double DRAIN_SOF_TIMEOUT = 0.1;
  // Remaining attempts: a request goes out at most 7 times without an answer,
  // the 7th NAK and the 101st CAN end it.
  static constexpr int NOACK_RETRIES = 6;
  static constexpr int NAK_RETRIES = 6;
  static constexpr int CAN_RETRIES = 100;
  // Rounds in which a frame or a stray byte arrived instead of the
  // acknowledgement (the request is then sent again). No protocol counter
  // limits them; a box that keeps sending frames, or a line that keeps
  // delivering noise, ends the request as RECV_NOACK after this many.
  static constexpr int MAX_UNCOUNTED_ROUNDS = 1000;
  // Unsolicited frames drained before one request (or after one CAN). A box
  // that never stops sending ends the request as RECV_NOACK.
  static constexpr int MAX_DRAINED_FRAMES = 1000;

  // Creates the port for the name (see PortFactory.h); nothing is opened.
  explicit SerialAPICommand(const std::string& port_name, int baud = 115200, bool dtr = true);
  // Takes an existing port; the clock measures the link's own deadlines.
  explicit SerialAPICommand(std::unique_ptr<PortInterface> port, Clock& clock = systemClock());
  virtual ~SerialAPICommand();
  SerialAPICommand(const SerialAPICommand&) = delete;
  SerialAPICommand& operator=(const SerialAPICommand&) = delete;

  PortInterface& port() { return *port_; }
  Clock& clock() { return *clock_; }

  void setRcvSofTimeout(double seconds) { rcv_sof_timeout_ = seconds; }
  double getRcvSofTimeout() const { return rcv_sof_timeout_; }
  // Sending and receiving of extended frames.
  void enableExtAPI(bool on) { ext_api_ = on; }
  bool isExtAPIEnabled() const { return ext_api_; }

  // Builds and writes one request frame (type 0x00): normal when it fits,
  // else extended when enabled. False when the frame cannot be built (too long
  // for the enabled forms), the write fails or a stop signal was recorded.
  bool sendData(std::uint8_t function, std::span<const std::uint8_t> data);
  void sendAck();
  void sendNack();

  // True when a start byte arrived within the timeout (default: the SOF
  // timeout); other bytes before it are dropped.
  bool waitSOF(std::optional<double> timeout = std::nullopt);

  // Receives one frame, acknowledging a good one and answering a bad one with
  // NAK. Never retries by itself. RECV_STOPPED when a stop signal ended it.
  RecvResult recvIncomingRequest(std::optional<double> sof_timeout = std::nullopt);

  // Sends the request until it is acknowledged and returns the receive result
  // of the frame that follows, or only RECV_NOACK, RECV_RETRIES_NAK or
  // RECV_RETRIES_CAN. After a stop signal (StopSignal.h) nothing more is
  // sent, a wait in progress ends at once, and the result is RECV_STOPPED.
  RecvResult sendCommandUnSz(std::uint8_t function, std::span<const std::uint8_t> data);

  // Receives the unsolicited frames (type 0x00) that arrive around a request:
  // drained before it or in place of its acknowledgement, and returns whether
  // it keeps the frame. A frame between the acknowledgement and the reply is
  // taken as the reply unless the handler keeps it. With a handler, a frame in
  // place of the acknowledgement does not make the request go out again at
  // once: the acknowledgement that may follow it is awaited first, so a
  // request the box has taken is never sent twice. Called on the link's
  // thread, inside sendCommandUnSz.
  using UnsolicitedHandler = std::function<bool(const RecvResult&)>;
  void setUnsolicitedHandler(UnsolicitedHandler handler) { unsolicited_ = std::move(handler); }

  // The label followed by the hex dump, at debug level.
  void printBuffHex(const std::string& label, std::span<const std::uint8_t> bytes);

 private:
  RecvResult receiveFrame(bool sof_consumed, double sof_timeout);
  RecvResult receiveExtended();
  RecvResult receiveNormal(std::uint8_t len);
  // Receives and drops frames while bytes are waiting; false when the bound
  // was reached.
  bool drainUnsolicited();

  // True once a stop signal was recorded (StopSignal.h): the run is ending,
  // and no request goes out any more.
  static bool stoppedBeforeSend();

  // True for a received frame of type 0x00 (not a reply).
  static bool isUnsolicited(const RecvResult& r);

  std::unique_ptr<PortInterface> port_;
  Clock* clock_;
  UnsolicitedHandler unsolicited_;
  double rcv_sof_timeout_ = RCV_SOF_TIMEOUT_DEFAULT;
  bool ext_api_ = false;
};

}  // namespace qrv
