/*
 * Turns received bytes into request frames and the Box's outcomes into timed output. Bytes pass
 * through receive() and the state machine in onByte(); a frame with a good checksum reaches
 * onFrame(), which applies at most one fault rule, asks the Box for the outcome and queues ACK,
 * reply and reports. Everything sent goes through schedule(), which keeps one shared line in time
 * order, and takeDue() hands out what has come due. Time comes only from the caller, so the calls
 * should carry times that do not run backwards.
 */
#include "sim/Engine.h"

#include <algorithm>

#include "link/Frame.h"

namespace qrv::sim {

namespace {
const Bytes kStrayText = {'s', 't', 'r', 'a', 'y'};
}

Engine::Engine(BoxState state, EngineOptions options) : box_(std::move(state)), opt_(options) {}

// Zero means no pacing, which also covers an unset speed that would divide by zero. At 115200
// baud, 1152 bytes take 100000 us.
std::chrono::microseconds Engine::wireTime(std::size_t n) const {
  const int baud = box_.state().uart_speed;
  if (!opt_.throttle || baud <= 0) return std::chrono::microseconds{0};
  // 10 bits a byte on an 8N1 line.
  return std::chrono::microseconds{static_cast<long long>(n) * 10'000'000LL / baud};
}

SteadyTime Engine::schedule(Bytes bytes, SteadyTime earliest) {
  // Output never overtakes output queued earlier: it starts when the line is free, even if it was
  // wanted sooner. Due times in the queue therefore never decrease, and takeDue() and nextDue()
  // need to look only at the front.
  const SteadyTime start = std::max(earliest, line_free_);
  const SteadyTime due = start + wireTime(bytes.size());
  line_free_ = due;
  out_.push_back({due, std::move(bytes)});
  return due;
}

Bytes Engine::takeDue(SteadyTime now) {
  Bytes all;
  while (!out_.empty() && out_.front().due <= now) {
    all.insert(all.end(), out_.front().bytes.begin(), out_.front().bytes.end());
    out_.pop_front();
  }
  return all;
}

std::optional<SteadyTime> Engine::nextDue() const {
  if (out_.empty()) return std::nullopt;
  return out_.front().due;
}

void Engine::powerCycle() {
  vanished_ = false;
  out_.clear();
  // Without this, new output would still wait behind the output just thrown away. Fault rules and
  // the request log are not touched by a power cycle.
  line_free_ = {};
  deaf_until_ = {};
  resetParser();
  box_.powerUp();
}

void Engine::sendReport(const Report& report, SteadyTime now) {
  schedule(reportFrame(report), now + report.delay);
}

void Engine::receive(ByteView bytes, SteadyTime now, std::optional<int> line_speed) {
  if (vanished_ || bytes.empty()) return;
  if (now < deaf_until_) {  // restarting: the UART is not listening
    // A frame cut off by the restart must not be completed by bytes that arrive after it.
    resetParser();
    return;
  }
  if (line_speed && *line_speed != box_.state().uart_speed) {
    // A UART at another rate sees framing errors, not frames.
    resetParser();
    // Noise is about a quarter of the input, at least one byte: 10 bytes received give 10 / 4 + 1
    // = 3. The generator starts from a fixed value, so a run can be repeated exactly.
    if (opt_.wrong_speed == WrongSpeedMode::Garbage) {
      Bytes noise;
      for (std::size_t i = 0; i < bytes.size() / 4 + 1; ++i) {
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        std::uint8_t b = static_cast<std::uint8_t>(noise_ | 0x80);  // never a control byte
        noise.push_back(b);
      }
      schedule(std::move(noise), now);
    }
    return;
  }
  for (std::uint8_t b : bytes) {
    onByte(b, now);
    // A Vanish fault may fire in the middle of the buffer; the bytes after that frame are lost.
    if (vanished_) return;
  }
}

void Engine::onByte(std::uint8_t b, SteadyTime now) {
  // The gap is measured from the previous byte, not from the frame start, so a long frame may take
  // longer in total than byte_timeout. The late byte itself is then parsed as if the line had been
  // idle.
  if (parse_ != ParseState::Idle && now - last_byte_ > opt_.byte_timeout) resetParser();
  last_byte_ = now;
  auto nak = [&] {
    schedule({NACK_CODE}, now);
    resetParser();
  };
  switch (parse_) {
    case ParseState::Idle:
      // ACK, NAK and CAN for the box's own frames, and line noise, end here.
      if (b == SOF_CODE) {
        parse_ = ParseState::Length;
        frame_start_ = now;
        body_.clear();
      }
      return;
    case ParseState::Length:
      // A zero length byte announces the extended form, with a two-byte length next. Lengths 1 and
      // 2 cannot hold type, function and checksum, so they are refused.
      if (b == 0) {
        extended_ = true;
        len_bytes_.clear();
        parse_ = ParseState::ExtLength;
      } else if (b < 3) {
        nak();
      } else {
        extended_ = false;
        len_bytes_ = {b};
        expected_ = b;  // type, function, data, checksum
        parse_ = ParseState::Body;
      }
      return;
    case ParseState::ExtLength: {
      len_bytes_.push_back(b);
      if (len_bytes_.size() < 2) return;
      // High byte first. Example: 0x01 0x03 is 259, which means 256 data bytes and 260 body bytes
      // to collect.
      const std::size_t len = (std::size_t{len_bytes_[0]} << 8) | len_bytes_[1];
      if (len < 3 || len - 3 > kMaxFrameData) {
        nak();
        return;
      }
      // Host convention: LEN = data + 3; type, function, data and the two CRC
      // bytes follow, LEN + 1 bytes in all.
      expected_ = len + 1;
      parse_ = ParseState::Body;
      return;
    }
    case ParseState::Body: {
      body_.push_back(b);
      // expected_ is the full body size, compared with everything collected so far.
      if (body_.size() < expected_) return;
      bool good;
      std::size_t data_end;
      if (extended_) {
        data_end = body_.size() - 2;
        // The CRC covers type, function and data but not the length bytes. The short form's
        // checksum, below, does include its length byte.
        const std::uint16_t crc = calcSigmaCRC16(CRC_AFTER_MARKER, ByteView(body_).first(data_end));
        good = crc == ((std::uint16_t{body_[data_end]} << 8) | body_[data_end + 1]);
      } else {
        data_end = body_.size() - 1;
        Bytes covered = len_bytes_;
        covered.insert(covered.end(), body_.begin(), body_.begin() + data_end);
        good = Checksum(covered) == body_.back();
      }
      if (!good) {
        nak();
        return;
      }
      const std::size_t frame_len = (extended_ ? 4 : 2) + body_.size();
      // With throttling on, the frame counts as arrived no sooner than its bytes could have
      // crossed the wire, even if the caller delivered them at once. The 4 or 2 added above are
      // the start byte and the length bytes.
      const SteadyTime arrived = std::max(now, frame_start_ + wireTime(frame_len));
      const std::uint8_t type = body_[0], func = body_[1];
      // The data is copied out first because resetParser() clears body_.
      Bytes data(body_.begin() + 2, body_.begin() + data_end);
      resetParser();
      onFrame(type, func, std::move(data), arrived);
      return;
    }
  }
}

// The first rule that matches and fires wins. Rules after it do not see this request, so their
// skip counts do not advance.
FaultRule* Engine::firingFault(std::uint8_t func, int sub) {
  for (auto& f : faults_)
    if (f.matches(func, sub) && f.fire()) return &f;
  return nullptr;
}

Bytes Engine::replyFrame(const Outcome& o) const {
  return buildDeviceFrame(RESPONSE_CODE, o.func, o.data);
}

Bytes Engine::reportFrame(const Report& r) const {
  Bytes data{r.sub, r.status};
  if (r.seq) data.push_back(*r.seq);
  data.insert(data.end(), r.data.begin(), r.data.end());
  return buildDeviceFrame(REQUEST_CODE, PROGRAMMER_EXTENSION_CMD, data);
}

void Engine::onFrame(std::uint8_t type, std::uint8_t func, Bytes data, SteadyTime arrived) {
  // Logged before the type check and the faults, so requests that get no answer are recorded too.
  // The faults that swallow or refuse one clear the answered flag through rec.
  requests_.push_back({func, data, arrived, true});
  if (requests_.size() > opt_.request_log_limit) requests_.pop_front();
  RequestRecord& rec = requests_.back();
  const SteadyTime t = arrived + opt_.turnaround;

  if (type != REQUEST_CODE) {
    // Only requests are served; anything else is acknowledged and dropped.
    schedule({ACK_CODE}, t);
    return;
  }
  const int sub = rec.sub();
  FaultRule* fault = firingFault(func, sub);
  // The fallback value has no effect, since each use of kind also tests fault.
  const FaultKind kind = fault ? fault->kind : FaultKind::NoAck;
  Report stray;
  stray.sub = SUBCMD_SWD_UART_READ;
  stray.data = kStrayText;

  // These faults end the request before the Box sees it, so its state does not change. The other
  // kinds fall through to the normal path and alter single steps there.
  if (fault) {
    switch (kind) {
      case FaultKind::Vanish:
        vanished_ = true;
        out_.clear();
        rec.answered = false;
        return;
      case FaultKind::NoAck:
        rec.answered = false;
        return;
      case FaultKind::Nak:
        schedule({NACK_CODE}, t);
        rec.answered = false;
        return;
      case FaultKind::Can:
        schedule({CAN_CODE}, t);
        rec.answered = false;
        return;
      case FaultKind::StrayBeforeAck:
        schedule(reportFrame(stray), t);
        rec.answered = false;
        return;
      default:
        break;
    }
  }

  const SteadyTime acked = schedule({ACK_CODE}, t);
  Outcome o;
  if (fault && kind == FaultKind::Refuse) {
    rec.answered = false;
    o.func = func;
    if (func == PROGRAMMER_EXTENSION_CMD && sub >= 0) {
      o = box_.refuse(static_cast<std::uint8_t>(sub), fault->status);
    } else if (func == FUNC_ID_QRV_SERIAL_API_OPTIONS) {
      // Refusals of these functions are a nonzero result byte after the echo.
      o.data = {data.empty() ? std::uint8_t{0} : data[0],
                static_cast<std::uint8_t>(std::max<std::uint32_t>(fault->status & 0xFF, 1))};
    } else if (func == FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER) {
      o.data = {0};
    } else {
      o.reply = false;
    }
  } else {
    o = box_.handle(func, data, arrived);
  }

  // The work time counts from the moment the ACK has left the line, not from the arrival of the
  // request.
  SteadyTime reply_at = acked + o.work;
  if (fault && kind == FaultKind::Slow) reply_at += fault->delay;
  if (fault && kind == FaultKind::StrayBeforeReply) schedule(reportFrame(stray), acked);
  SteadyTime end = reply_at;
  if (o.reply && !(fault && kind == FaultKind::NoReply)) {
    Bytes frame = replyFrame(o);
    // Flipping the last byte spoils the frame's check value and leaves its length and contents
    // intact.
    if (fault && kind == FaultKind::CorruptReply) frame.back() ^= 0xFF;
    end = schedule(std::move(frame), reply_at);
  }
  // Report delays count from the end of the reply, or from the time it would have started when
  // none is sent.
  if (!(fault && kind == FaultKind::NoReport))
    for (const Report& r : o.reports) schedule(reportFrame(r), end + r.delay);
  // Done last, so the frames above are built and timed before the restart changes the Box. The
  // deaf period begins once the reply is out; output already queued is still delivered.
  if (o.restart != Restart::None) {
    box_.restart(o.restart);
    deaf_until_ = end + (o.restart == Restart::Bootloader
                             ? opt_.bootloader_restart_time.value_or(opt_.restart_time)
                             : opt_.restart_time);
    resetParser();
  }
}

}  // namespace qrv::sim
