#include "link/SerialAPICommand.h"

#include <fmt/format.h>

#include "link/DebugLog.h"
#include "link/PortFactory.h"
#include "link/StopSignal.h"

namespace qrv {

std::optional<ReceivedFrame> splitReceived(const RecvResult& result) {
  if (result.size() < 2 || result[0] != RECV_OK) return std::nullopt;
  ReceivedFrame f;
  std::size_t body_start = 2;
  if (result[1] == 0) {
    if (result.size() < 4) return std::nullopt;
    f.extended = true;
    f.length = static_cast<unsigned>(result[2]) * 256u + static_cast<unsigned>(result[3]);
    body_start = 4;
  } else {
    f.length = static_cast<unsigned>(result[1]);
  }
  f.body.reserve(result.size() - body_start);
  for (std::size_t i = body_start; i < result.size(); ++i) {
    f.body.push_back(static_cast<std::uint8_t>(result[i]));
  }
  return f;
}

SerialAPICommand::SerialAPICommand(const std::string& port_name, int baud, bool dtr)
    : port_(createPort(port_name, baud, dtr)), clock_(&systemClock()) {}

SerialAPICommand::SerialAPICommand(std::unique_ptr<PortInterface> port, Clock& clock)
    : port_(std::move(port)), clock_(&clock) {}

SerialAPICommand::~SerialAPICommand() = default;

void SerialAPICommand::printBuffHex(const std::string& label, std::span<const std::uint8_t> bytes) {
  dlog::debug(label + dlog::bytesText(bytes));
}

bool SerialAPICommand::sendData(std::uint8_t function, std::span<const std::uint8_t> data) {
  if (stopRequested()) return false;
  const Bytes frame = buildHostFrame(REQUEST_CODE, function, data, ext_api_);
  if (frame.empty()) {
    dlog::error(fmt::format("!!!Request of {} data bytes does not fit in a frame (extended {})",
                            data.size(), ext_api_ ? "on" : "off"));
    return false;
  }
  // LEN is at least 3 in a normal frame, so a zero there marks the extended form.
  const bool extended = frame[1] == 0x00;
  printBuffHex(extended ? ">> (E):" : ">> ", frame);
  const bool written = port_->Write(frame);
  if (!extended) port_->Flush();
  return written;
}

void SerialAPICommand::sendAck() {
  const std::uint8_t b = ACK_CODE;
  port_->Write(std::span(&b, 1));
  port_->Flush();
  dlog::debug(">> ACK");
}

void SerialAPICommand::sendNack() {
  const std::uint8_t b = NACK_CODE;
  port_->Write(std::span(&b, 1));
  port_->Flush();
  dlog::debug(">> NACK");
}

bool SerialAPICommand::waitSOF(std::optional<double> timeout) {
  const auto deadline = clock_->now() + toDuration(timeout.value_or(rcv_sof_timeout_));
  while (clock_->now() < deadline) {
    if (port_->inWaiting() == 0) {
      // Sleep in the port until a byte arrives; false means the deadline
      // passed or the port cannot deliver anything (closed).
      if (!port_->waitForData(toSeconds(deadline - clock_->now()))) return false;
      continue;
    }
    dlog::debug(">> SOF RD");
    const Bytes b = port_->Read(1);
    if (!b.empty() && b[0] == SOF_CODE) return true;
  }
  return false;
}

RecvResult SerialAPICommand::recvIncomingRequest(std::optional<double> sof_timeout) {
  RecvResult r = receiveFrame(false, sof_timeout.value_or(rcv_sof_timeout_));
  // Not RECV_NOSOF ("nothing yet"): a caller that polls for a report would
  // only ask again.
  if (r.front() != RECV_OK && stopRequested()) return {RECV_STOPPED};
  return r;
}

RecvResult SerialAPICommand::receiveFrame(bool sof_consumed, double sof_timeout) {
  if (!sof_consumed && !waitSOF(sof_timeout)) return {RECV_NOSOF};
  const Bytes len = port_->Read(1);
  if (len.empty()) return {RECV_NOSOF};
  if (len[0] == 0x00) {
    if (ext_api_) return receiveExtended();
    sendNack();
    return {RECV_INVALIDDATALEN};
  }
  return receiveNormal(len[0]);
}

RecvResult SerialAPICommand::receiveExtended() {
  const Bytes lb = port_->Read(2);
  if (lb.size() < 2) {
    sendNack();
    return {RECV_INVALIDDATALEN_EXT};
  }
  const std::size_t len = static_cast<std::size_t>(lb[0]) * 256 + lb[1];
  if (len < 3) {
    sendNack();
    return {RECV_INVALIDDATALEN_EXT};
  }
  // The box counts TYPE, FUNC, DATA and the two CRC bytes as LEN - 1.
  const Bytes body = port_->Read(len - 1);
  Bytes logged{SOF_CODE, 0x00, lb[0], lb[1]};
  logged.insert(logged.end(), body.begin(), body.end());
  printBuffHex("<< (E):", logged);
  if (body.size() < len - 1) {
    sendNack();
    return {RECV_INVALIDDATALEN_EXT};
  }
  const std::size_t n = body.size() - 2;
  const std::uint16_t crc = calcSigmaCRC16(CRC_AFTER_MARKER, std::span(body).first(n));
  const std::uint16_t sent = static_cast<std::uint16_t>((body[n] << 8) | body[n + 1]);
  if (crc != sent) {
    sendNack();
    return {RECV_INVALIDCRC};
  }
  sendAck();
  RecvResult r;
  r.reserve(n + 4);
  r.push_back(RECV_OK);
  r.push_back(0);
  r.push_back(lb[0]);
  r.push_back(lb[1]);
  r.insert(r.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

RecvResult SerialAPICommand::receiveNormal(std::uint8_t len) {
  const Bytes body = port_->Read(len);
  Bytes logged{SOF_CODE, len};
  logged.insert(logged.end(), body.begin(), body.end());
  printBuffHex("<< ", logged);
  if (body.size() < len) {
    sendNack();
    return {RECV_INVALIDDATALEN};
  }
  // Checksum over LEN and every byte but the last, which carries it.
  const std::uint8_t expected = Checksum(std::span(logged).subspan(1, len));
  if (expected != body.back()) {
    sendNack();
    return {RECV_INVALIDCRC};
  }
  sendAck();
  RecvResult r;
  r.reserve(len + 1u);
  r.push_back(RECV_OK);
  r.push_back(len);
  r.insert(r.end(), body.begin(), body.end() - 1);
  return r;
}

bool SerialAPICommand::drainUnsolicited() {
  if (port_->inWaiting() == 0) return true;
  for (int drained = 0; drained < MAX_DRAINED_FRAMES; ++drained) {
    const RecvResult r = receiveFrame(false, DRAIN_SOF_TIMEOUT);
    if (r.front() != RECV_OK) return true;
    if (unsolicited_) unsolicited_(r);
  }
  dlog::error(fmt::format("!!!Programmer keeps sending frames: {} dropped, request abandoned",
                          MAX_DRAINED_FRAMES));
  return false;
}

RecvResult SerialAPICommand::sendCommandUnSz(std::uint8_t function,
                                             std::span<const std::uint8_t> data) {
  const std::size_t len = data.size() + 3;
  if (len > 0xFFFF || (len > 0xFF && !ext_api_)) {
    // Nothing can be sent; repeating would only wait out the counters.
    dlog::error(fmt::format("!!!Request of {} data bytes does not fit in a frame (extended {})",
                            data.size(), ext_api_ ? "on" : "off"));
    return {RECV_NOACK};
  }
  if (stoppedBeforeSend()) return {RECV_STOPPED};
  if (!drainUnsolicited()) return {RECV_NOACK};
  int nak_left = NAK_RETRIES;
  int can_left = CAN_RETRIES;
  int noack_left = NOACK_RETRIES;
  int uncounted = 0;
  // False right after a frame came in place of the acknowledgement while a
  // handler keeps such frames: the acknowledgement may still follow it.
  bool send_next = true;
  for (;;) {
    // Every round may send the request again: none goes out after a stop.
    if (stoppedBeforeSend()) return {RECV_STOPPED};
    if (noack_left < 0) return {RECV_NOACK};
    if (nak_left < 0) return {RECV_RETRIES_NAK};
    if (can_left < 0) return {RECV_RETRIES_CAN};
    if (uncounted >= MAX_UNCOUNTED_ROUNDS) {
      dlog::error(fmt::format(
          "!!!No acknowledgement: {} frames or stray bytes arrived in its place", uncounted));
      return {RECV_NOACK};
    }
    if (send_next) sendData(function, data);
    const bool after_frame = !send_next;
    send_next = true;
    const Bytes b = port_->Read(1, ACK_TIMEOUT);
    if (b.empty()) {
      // Nothing after a frame: the request was not taken; send it again
      // without counting this wait.
      if (!after_frame) --noack_left;
      continue;
    }
    switch (b[0]) {
      case SOF_CODE: {
        // A frame from the box instead of the acknowledgement: take it (it is
        // acknowledged) and send the request again, or, when frames are kept,
        // first wait for the acknowledgement that may follow it.
        const RecvResult r = receiveFrame(true, rcv_sof_timeout_);
        ++uncounted;
        if (unsolicited_ && r.front() == RECV_OK) {
          unsolicited_(r);
          send_next = false;
        }
        continue;
      }
      case ACK_CODE:
        break;
      case CAN_CODE:
        dlog::warning("!!!CANCODE");
        if (!drainUnsolicited()) return {RECV_NOACK};
        --can_left;
        continue;
      case NACK_CODE:
        dlog::debug("<< NACK");
        --nak_left;
        continue;
      default:
        ++uncounted;
        continue;
    }
    break;
  }
  dlog::debug("<< ACK");
  RecvResult reply = receiveFrame(false, rcv_sof_timeout_);
  for (int kept = 0;
       unsolicited_ && kept < MAX_DRAINED_FRAMES && isUnsolicited(reply) && unsolicited_(reply);
       ++kept)
    reply = receiveFrame(false, rcv_sof_timeout_);
  if (reply.front() != RECV_OK && stopRequested()) return {RECV_STOPPED};
  return reply;
}

bool SerialAPICommand::stoppedBeforeSend() {
  if (!stopRequested()) return false;
  dlog::info("Request not sent: the run was stopped by a signal");
  return true;
}

bool SerialAPICommand::isUnsolicited(const RecvResult& r) {
  const auto frame = splitReceived(r);
  return frame && !frame->body.empty() && frame->body[0] == REQUEST_CODE;
}

}  // namespace qrv
