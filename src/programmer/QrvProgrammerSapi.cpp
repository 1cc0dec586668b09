/*
 * Builds the request bytes for a programmer box on a serial link and turns its replies into
 * SapiResult values. Synchronous 0xFB operations run from Args through sendProgCmd to exchange,
 * which checks the echoes before it accepts status and data. Asynchronous ones put a sequence
 * number first in sendAsync; the matching wait method takes the start result and lets
 * recvIncomingRequest and decodeIncoming compare that number. UART reports that arrive around
 * other requests land in kept_uart_ through the link's handler, and swdUartRead empties that queue
 * before it waits on the line. connect must succeed before requests are sent, and methods that
 * change a link or port timeout put the old value back.
 */
#include "programmer/QrvProgrammerSapi.h"

#include <algorithm>

#include "link/DebugLog.h"

namespace qrv {

// Fills from the low byte up: value 0x1234 with n = 4 gives 34 12 00 00, and 0x1FF with n = 1
// gives FF.
Bytes qrv_int_toarr(std::uint64_t value, std::size_t n) {
  Bytes out(n, 0);
  // The bound of 8 keeps the shift below 64 bits, beyond which it is undefined; later bytes keep
  // the 0 they were created with.
  for (std::size_t i = 0; i < n && i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

std::uint64_t qrv_costruct_int(std::span<const std::uint8_t> bytes, std::size_t n) {
  std::uint64_t v = 0;
  // The smallest of the three limits wins, so a short span is never read past its end: bytes 01 02
  // with n = 4 give 0x0201.
  const std::size_t count = std::min({n, bytes.size(), std::size_t{8}});
  // The cast comes before the shift because a byte would otherwise be promoted to int, too narrow
  // for shifts of 32 and more.
  for (std::size_t i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return v;
}

Bytes intToBytearrayLsbMsb(std::uint64_t value, std::size_t size) {
  return qrv_int_toarr(value, size);
}

Bytes intToBytearrayMsbLsb(std::uint64_t value, std::size_t size) {
  // Padding and cutting happen before the reversal, so zeros end up in front and the low bytes
  // survive a cut: 0x1234 in 4 bytes becomes 00 00 12 34.
  Bytes out = qrv_int_toarr(value, size);
  std::reverse(out.begin(), out.end());
  return out;
}

// Tolerates a short record: with 6 bytes the first field is complete, the second is built from 2
// bytes, and the last two are 0.
LastStatus decodeLastStatus(std::span<const std::uint8_t> data) {
  auto field = [&](std::size_t offset) {
    // Clamping the offset to the size yields an empty span instead of an out-of-range subspan
    // call, which would be undefined.
    return static_cast<std::uint32_t>(
        qrv_costruct_int(data.subspan(std::min(offset, data.size())), 4));
  };
  return LastStatus{field(0), field(4), field(8), field(12)};
}

namespace {

// Argument bytes in the order of the request table.
class Args {
 public:
  // Keeps only the low byte, so callers must pass values in 0..255 or limit them first, as
  // resetSlot does.
  Args& u8(std::uint64_t v) { return put(qrv_int_toarr(v, 1)); }
  Args& u32(std::uint64_t v) { return put(qrv_int_toarr(v, 4)); }
  Args& u64(std::uint64_t v) { return put(qrv_int_toarr(v, 8)); }
  // For the few fields sent most significant byte first; u32 and u64 use the opposite order.
  Args& be(std::uint64_t v, std::size_t n) { return put(intToBytearrayMsbLsb(v, n)); }
  Args& bytes(std::span<const std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // The span points into this object. Passing a temporary Args straight to a send method works
  // because it lives until the full call ends; a span stored from it would dangle.
  operator std::span<const std::uint8_t>() const { return bytes_; }
  const Bytes& get() const { return bytes_; }

 private:
  Args& put(const Bytes& b) { return bytes(b); }
  Bytes bytes_;
};

Bytes concat(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> tail) {
  Bytes out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Does nothing when data is absent or empty, so it can be called without a check.
void dropFirst(SapiResult& r) {
  if (r.data && !r.data->empty()) r.data->erase(r.data->begin());
}

}  // namespace

QrvProgrammerSapi::QrvProgrammerSapi(const std::string& port_name, int baud)
    : link_(std::make_unique<SerialAPICommand>(port_name, baud, /*dtr=*/false)) {
  // The handler captures this, so the object must stay where it is; the deleted copy operations
  // also rule out moves. Its return value tells the link whether the frame was kept.
  link_->setUnsolicitedHandler([this](const RecvResult& f) { return keepUnsolicited(f); });
}

QrvProgrammerSapi::QrvProgrammerSapi(std::unique_ptr<PortInterface> port, Clock& clock)
    : link_(std::make_unique<SerialAPICommand>(std::move(port), clock)) {
  link_->setUnsolicitedHandler([this](const RecvResult& f) { return keepUnsolicited(f); });
}

// Selects by function and subcommand byte only, after making sure both exist. The TYPE and status
// bytes are judged later, when swdUartRead decodes the frame.
bool QrvProgrammerSapi::keepUnsolicited(const RecvResult& frame) {
  const auto f = splitReceived(frame);
  // Only target bytes matter later; other reports keep being dropped.
  if (!f || f->body.size() < 3 || f->body[1] != PROGRAMMER_EXTENSION_CMD ||
      f->body[2] != SUBCMD_SWD_UART_READ)
    return false;
  // Room is made before the new frame goes in, so the queue never exceeds the limit: at 4096
  // entries the oldest goes, leaving 4095, and the push brings it back to 4096.
  if (kept_uart_.size() >= MAX_KEPT_UART_REPORTS) {
    dlog::error("!!!UART reports kept aside overflow: oldest dropped");
    kept_uart_.pop_front();
  }
  // The whole raw frame is stored, so it later passes through the same decoding as one read
  // directly from the line.
  kept_uart_.push_back(frame);
  return true;
}

QrvProgrammerSapi::~QrvProgrammerSapi() = default;

bool QrvProgrammerSapi::connect() {
  if (!link_->port().Open()) return false;
  // Reached only after a successful open, so a failed connect leaves the link's frame setting as
  // it was.
  link_->enableExtAPI(true);
  return true;
}

// Closes the port only. Kept UART reports and the next sequence number carry over to a later
// connect on the same object.
void QrvProgrammerSapi::disconnect() {
  link_->port().Close();
}

// ---------------------------------------------------------------------------
// Send path

SapiResult QrvProgrammerSapi::exchange(std::uint8_t subcmd, std::span<const std::uint8_t> args) {
  SapiResult r;
  // cmd_list records the request from the function byte on and stays in the result even when the
  // exchange fails, as does the raw reply.
  r.cmd_list = concat({PROGRAMMER_EXTENSION_CMD, subcmd}, args);
  // The link takes the function byte as a separate argument, so the payload starts at the
  // subcommand.
  const Bytes data(r.cmd_list.begin() + 1, r.cmd_list.end());
  r.raw = link_->sendCommandUnSz(PROGRAMMER_EXTENSION_CMD, data);
  const auto frame = splitReceived(r.raw);
  if (!frame) {
    r.errcode = ERRCODE_COMMERR;
    return r;
  }
  // Body: TYPE, FUNC, subcommand echo, status, data. The length must also
  // cover the echo and the status byte actually present.
  const Bytes& body = frame->body;
  if (frame->length < 5 || body.size() < 4) {
    r.errcode = ERRCODE_WRONGLEN;
    return r;
  }
  if (body[1] != PROGRAMMER_EXTENSION_CMD) {
    r.errcode = ERRCODE_WRONGCOMM;
    return r;
  }
  // The subcommand echo ties the reply to this request; without the check, an answer to another
  // 0xFB subcommand would pass as this one's.
  if (body[2] != subcmd) {
    r.errcode = ERRCODE_WRONGPROGCOMM;
    return r;
  }
  // From here errcode is the box's own status, whereas the earlier returns use the host's ERRCODE_
  // values. Data is filled in for a failing status too, and may be present but empty.
  r.errcode = body[3];
  r.data = Bytes(body.begin() + 4, body.end());
  return r;
}

void QrvProgrammerSapi::_last_error(SapiResult& failed) {
  // Uses exchange, not sendProgCmd: a failing status request would otherwise ask for its own last
  // status and recurse without end.
  const SapiResult status = exchange(SUBCMD_GET_LAST_STATUS, {});
  // Only last_status is touched, so the caller still sees the error code of the request that
  // failed.
  if (status.ok() && status.data) failed.last_status = decodeLastStatus(*status.data);
}

SapiResult QrvProgrammerSapi::sendProgCmd(std::uint8_t subcmd, std::span<const std::uint8_t> args) {
  SapiResult r = exchange(subcmd, args);
  // Any failure triggers the fetch, including a missing or malformed reply, so a failed call can
  // cost a second round trip.
  if (!r.ok()) _last_error(r);
  return r;
}

// Returns the current number and prepares the next. After 255 the addition wraps to 0, which is
// replaced by 1, so the sequence runs 254, 255, 1, 2.
std::uint8_t QrvProgrammerSapi::_get_seq() {
  const std::uint8_t seq = next_seq_;
  next_seq_ = static_cast<std::uint8_t>(next_seq_ + 1);
  if (next_seq_ == 0) next_seq_ = 1;
  return seq;
}

SapiResult QrvProgrammerSapi::sendAsync(std::uint8_t subcmd, std::span<const std::uint8_t> args) {
  // The number is used up even if the request then fails, so a retry goes out under a new one.
  const std::uint8_t seq = _get_seq();
  // The number precedes the other arguments: flasWriteSlotAsync(5) as the first asynchronous
  // request sends FB 4B 01 05 00 00 00.
  SapiResult r = sendProgCmd(subcmd, concat({seq}, args));
  // Set only on success, so a result without seq means that no operation was accepted.
  if (r.ok()) r.seq = seq;
  return r;
}

SapiResult QrvProgrammerSapi::recvIncomingRequest(std::uint8_t subcmd, const SapiResult* start,
                                                  double timeout) {
  SapiResult r;
  r.cmd_list = {PROGRAMMER_EXTENSION_CMD, subcmd};
  // Copied so that the caller can tell which operation this result belongs to, even when the wait
  // ends without a report.
  if (start) r.seq = start->seq;
  const double saved = link_->getRcvSofTimeout();
  link_->setRcvSofTimeout(timeout);
  r.raw = link_->recvIncomingRequest();
  // Restored before decoding, because _last_error below may send a request that needs the link's
  // usual wait.
  link_->setRcvSofTimeout(saved);

  // No frame began in time. This is the normal outcome of polling a running operation, so no last
  // status is fetched and the caller may wait again with the same start result.
  if (r.raw.front() == RECV_NOSOF) {
    r.errcode = ERRCODE_PROCESS_WAIT;
    return r;
  }
  decodeIncoming(r, subcmd, start);
  // The timeout case has already returned, so ERRCODE_PROCESS_WAIT can only come from the report's
  // own status byte here; it skips the fetch as well.
  if (r.errcode != PROGERR_OK && r.errcode != ERRCODE_PROCESS_WAIT) _last_error(r);
  return r;
}

void QrvProgrammerSapi::decodeIncoming(SapiResult& r, std::uint8_t subcmd,
                                       const SapiResult* start) {
  const auto frame = splitReceived(r.raw);
  if (!frame) {
    r.errcode = ERRCODE_COMMERR;
    return;
  }
  // Body: TYPE, FUNC, subcommand echo, status[, sequence], data.
  const Bytes& body = frame->body;
  // Reports that answer an asynchronous start carry the sequence number as a fifth byte; others
  // have data directly after the status.
  const std::size_t fixed = start ? 5 : 4;
  if (body.size() < fixed) {
    r.errcode = ERRCODE_WRONGLEN;
  } else if (body[0] != REQUEST_CODE) {
    r.errcode = ERRCODE_WRONG_REQ;
  } else if (body[1] != PROGRAMMER_EXTENSION_CMD) {
    r.errcode = ERRCODE_WRONGCOMM;
  } else if (body[2] != subcmd) {
    r.errcode = ERRCODE_WRONGPROGCOMM;
  } else {
    // With a start result, body TYPE FB 21 status 07 AA yields data AA, and the status counts only
    // if start->seq is 7.
    r.data = Bytes(body.begin() + static_cast<std::ptrdiff_t>(fixed), body.end());
    // 0 is never sent as a sequence number, so a start without one matches nothing.
    if (start && body[4] != start->seq.value_or(0)) {
      // Data stays filled in here, so callers must look at errcode before using it. The mismatched
      // report has already been taken off the link.
      r.errcode = ERRCODE_WRONG_SEQ;
    } else {
      r.errcode = body[3];
    }
  }
}

// Does not fetch a last status on failure, unlike sendProgCmd. On success errcode keeps its
// initial value, since this reply layout has no common status byte; callers interpret data
// themselves.
SapiResult QrvProgrammerSapi::sendProgCmdSapi(std::uint8_t function,
                                              std::span<const std::uint8_t> args) {
  SapiResult r;
  r.cmd_list = concat({function}, args);
  r.raw = link_->sendCommandUnSz(function, args);
  const auto frame = splitReceived(r.raw);
  if (!frame) {
    r.errcode = ERRCODE_COMMERR;
  } else if (frame->extended || frame->length < 4) {
    // Extended frames are refused with the same code as short ones.
    r.errcode = ERRCODE_WRONGLEN;
  } else if (frame->body[1] != function) {
    r.errcode = ERRCODE_WRONGPROGCOMM;
  } else {
    // Skips TYPE and FUNC, so data begins with the function's own first reply byte.
    r.data = Bytes(frame->body.begin() + 2, frame->body.end());
  }
  return r;
}

SapiResult QrvProgrammerSapi::sendProgCmdExt(std::uint8_t function, std::uint8_t subfunction,
                                             std::span<const std::uint8_t> args) {
  SapiResult r;
  r.cmd_list = concat({function, subfunction}, args);
  // Drops the function byte, which the link receives separately, and leaves the sub-function as
  // the first payload byte.
  const Bytes data(r.cmd_list.begin() + 1, r.cmd_list.end());
  r.raw = link_->sendCommandUnSz(function, data);
  const auto frame = splitReceived(r.raw);
  if (!frame) {
    r.errcode = ERRCODE_COMMERR;
  } else if (frame->extended || frame->length < 4) {
    r.errcode = ERRCODE_WRONGLEN;
  } else if (frame->body[1] != function) {
    r.errcode = ERRCODE_WRONGPROGCOMM;
  } else {
    // body: TYPE, FUNC, echoed sub-function (not checked), data
    r.data = Bytes(frame->body.begin() + 3, frame->body.end());
  }
  return r;
}

SapiResult QrvProgrammerSapi::sendWithReadTimeout(std::uint8_t subcmd,
                                                  std::span<const std::uint8_t> args,
                                                  double timeout) {
  // The box answers only when its work is done, so the wait for the reply's
  // start byte grows with the read timeout; both are restored afterwards.
  PortInterface& port = link_->port();
  // Two limits apply, the port's read timeout and the link's wait for a start byte, so both are
  // saved.
  const double saved = port.getReadTimeout();
  const double saved_sof = link_->getRcvSofTimeout();
  port.setReadTimeout(timeout);
  // The larger value is taken so that a short timeout never shortens the usual wait: with 1.5
  // saved, a timeout of 30 gives 30, while 0.5 leaves 1.5.
  link_->setRcvSofTimeout(std::max(saved_sof, timeout));
  // If the request fails, the last-status fetch inside this call also runs under the changed
  // timeouts.
  SapiResult r = sendProgCmd(subcmd, args);
  port.setReadTimeout(saved);
  link_->setRcvSofTimeout(saved_sof);
  return r;
}

// The reply must hold at least the selector echo. That byte is removed without being compared,
// whereas ptiRequest compares it.
SapiResult QrvProgrammerSapi::ultraUartGet(std::uint8_t selector) {
  SapiResult r = sendProgCmd(SUBCMD_TO_ULTRA_UART, Args().u8(selector));
  if (!r.ok()) return r;
  if (!r.data || r.data->empty()) {
    r.errcode = ERRCODE_WRONG_DATA_LEN;
    return r;
  }
  dropFirst(r);  // the echoed selector
  return r;
}

// The selector follows the sub-function, so pti_set_speed(115200) sends F8 0A 01 00 C2 01 00.
SapiResult QrvProgrammerSapi::ptiRequest(std::uint8_t selector,
                                         std::span<const std::uint8_t> args) {
  SapiResult r = sendProgCmdExt(FUNC_ID_QRV_SERIAL_API_OPTIONS, QRV_FUNC_TYPE_PTI,
                                Args().u8(selector).bytes(args));
  if (!r.ok()) return r;
  if (!r.data || r.data->empty()) {
    r.errcode = ERRCODE_WRONG_DATA_LEN;
    return r;
  }
  // Compared before removal, so a reply for another selector is rejected with its data left intact
  // for inspection.
  if (r.data->front() != selector) {
    r.errcode = ERRCODE_WRONG_DATA_SUB_CMD;
    return r;
  }
  dropFirst(r);
  return r;
}

SapiResult QrvProgrammerSapi::setupStatusRequest(std::uint8_t type,
                                                 std::span<const std::uint8_t> args,
                                                 bool strip_status) {
  SapiResult r = sendProgCmdExt(FUNC_ID_QRV_SERIAL_API_OPTIONS, type, args);
  if (!r.ok()) return r;
  if (!r.data || r.data->empty()) {
    r.errcode = ERRCODE_WRONG_DATA_LEN;
    return r;
  }
  // An intact frame is not enough for success: the first data byte replaces errcode and decides
  // what ok() reports.
  r.errcode = r.data->front();
  // With stripping, data starts at the payload; without it, the status remains as the first data
  // byte.
  if (strip_status) dropFirst(r);
  return r;
}

// ---------------------------------------------------------------------------
// Subcommands of 0xFB

SapiResult QrvProgrammerSapi::swdConnect() {
  return sendProgCmd(SUBCMD_SWD_CONNECT);
}

// Address and length go out as little-endian 32-bit values: swdRead(0x1000, 16) sends FB 08 00 10
// 00 00 10 00 00 00.
SapiResult QrvProgrammerSapi::swdRead(std::uint32_t addr, std::uint32_t length) {
  return sendProgCmd(SUBCMD_SWD_READ, Args().u32(addr).u32(length));
}

SapiResult QrvProgrammerSapi::getBoardInfo() {
  return sendProgCmd(SUBCMD_BOARDINFO);
}
SapiResult QrvProgrammerSapi::swdChipReboot() {
  return sendProgCmd(SUBCMD_CHIP_REBOOT);
}
SapiResult QrvProgrammerSapi::swdChipUnlock() {
  return sendProgCmd(SUBCMD_CHIP_UNLOCK);
}
SapiResult QrvProgrammerSapi::swdChipResumeCore() {
  return sendProgCmd(SUBCMD_CHIP_CORE_RESUME);
}
SapiResult QrvProgrammerSapi::swdChipHaltCore() {
  return sendProgCmd(SUBCMD_CHIP_CORE_HALT);
}
SapiResult QrvProgrammerSapi::rtcc_get() {
  return sendProgCmd(SUBCMD_RTC_GET);
}

SapiResult QrvProgrammerSapi::rtcc_set(std::uint64_t ts) {
  return sendProgCmd(SUBCMD_RTC_SET, Args().u64(ts));
}

SapiResult QrvProgrammerSapi::getLogCount() {
  return sendProgCmd(SUBCMD_LOG_COUNT);
}

SapiResult QrvProgrammerSapi::getLog(std::uint32_t index) {
  return sendProgCmd(SUBCMD_LOG_GET, Args().u32(index));
}

SapiResult QrvProgrammerSapi::getLogReset(double timeout) {
  return sendWithReadTimeout(SUBCMD_LOG_RESET, {}, timeout);
}

// The index is sent as one byte and must fit 0..255; the option bytes follow unchanged.
SapiResult QrvProgrammerSapi::setAutoOptionsFlash(std::uint32_t index,
                                                  std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_AUTO_OPTIONS_SET, Args().u8(index).bytes(bytes));
}

SapiResult QrvProgrammerSapi::isLocked() {
  return sendProgCmd(SUBCMD_IS_LOCK);
}

SapiResult QrvProgrammerSapi::getSlotIndexInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_SLOT_INDEX_INFO, Args().u8(index));
}

SapiResult QrvProgrammerSapi::openSlot(std::uint32_t index, std::span<const std::uint8_t> md) {
  return sendProgCmd(SUBCMD_SLOT_START_INDEX, Args().u8(index).bytes(md));
}

// One index byte, four address bytes, then the data: index 2 and address 0x100 start as FB 1D 02
// 00 01 00 00. No length is sent, so the frame's size delimits the data.
SapiResult QrvProgrammerSapi::writeSlotData(std::uint32_t index, std::uint32_t address,
                                            std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_SLOT_WRITE_INDEX, Args().u8(index).u32(address).bytes(bytes));
}

SapiResult QrvProgrammerSapi::finallizeSlot(std::uint32_t index) {
  return sendProgCmd(SUBCMD_SLOT_END_INDEX, Args().u8(index));
}

SapiResult QrvProgrammerSapi::resetSlot(std::optional<long long> count) {
  // Limited before the cut to one byte, since 300 would otherwise go out as 44. Here 300 becomes
  // 255, and -5 or no count becomes 0.
  const long long v = std::clamp(count.value_or(0), 0LL, 255LL);
  return sendProgCmd(SUBCMD_RESET_SLOT, Args().u8(static_cast<std::uint64_t>(v)));
}

// Uses the same subcommand as flashAppUploadAsync but sends no sequence byte, and blocks until the
// box replies or the timeout runs out.
SapiResult QrvProgrammerSapi::flashAppUpload(std::span<const std::uint8_t> bytes, double timeout) {
  return sendWithReadTimeout(SUBCMD_SWD_FLASH_RULE, bytes, timeout);
}

// Success means only that the box accepted the request. Keep the result, because
// flashAppUploadAsyncWait needs its sequence number to recognise the outcome.
SapiResult QrvProgrammerSapi::flashAppUploadAsync(std::span<const std::uint8_t> bytes) {
  return sendAsync(SUBCMD_SWD_FLASH_RULE, bytes);
}

// start must come from flashAppUploadAsync. It is not modified, so the call can be repeated while
// it returns ERRCODE_PROCESS_WAIT.
SapiResult QrvProgrammerSapi::flashAppUploadAsyncWait(const SapiResult& start, double timeout) {
  return recvIncomingRequest(SUBCMD_SWD_FLASH_RULE, &start, timeout);
}

SapiResult QrvProgrammerSapi::setBootloaderMode() {
  return sendProgCmd(SUBCMD_TO_BOOTLOADER_FIRST);
}

// Sends the new rate to the box only; the host port's own rate is not changed here.
SapiResult QrvProgrammerSapi::setUartSapi(std::uint32_t baud) {
  return sendProgCmd(SUBCMD_TO_ULTRA_UART, Args().u8(ULTRA_UART_SET_SAPI_SPEED).u32(baud));
}

SapiResult QrvProgrammerSapi::setSwdSpeed(std::uint32_t baud) {
  return sendProgCmd(SUBCMD_TO_ULTRA_UART, Args().u8(ULTRA_UART_SET_SWD_SPEED).u32(baud));
}

SapiResult QrvProgrammerSapi::getSwdSpeed() {
  return ultraUartGet(ULTRA_UART_GET_SWD_SPEED);
}

SapiResult QrvProgrammerSapi::getSwdUartSpeed() {
  return ultraUartGet(ULTRA_UART_GET_SWD_UART_SPEED);
}

SapiResult QrvProgrammerSapi::setUartSwd(std::uint32_t baud) {
  return sendProgCmd(SUBCMD_TO_ULTRA_UART, Args().u8(ULTRA_UART_SET_SWD_UART_SPEED).u32(baud));
}

SapiResult QrvProgrammerSapi::presetInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_AUTO_OPTIONS_GET_INFO, Args().u8(index));
}

SapiResult QrvProgrammerSapi::swdPageErase(std::uint32_t addr, std::uint32_t length) {
  return sendProgCmd(SUBCMD_PAGE_ERASE, Args().u32(addr).u32(length));
}

SapiResult QrvProgrammerSapi::swdChipMassErase() {
  return sendProgCmd(SUBCMD_MASS_ERASE);
}

// The byte count is not sent separately; it follows from the frame length.
SapiResult QrvProgrammerSapi::swdFlashWrite(std::uint32_t addr,
                                            std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_FLASH_WRITE, Args().u32(addr).bytes(bytes));
}

SapiResult QrvProgrammerSapi::swdChipLock() {
  return sendProgCmd(SUBCMD_LOCK);
}
SapiResult QrvProgrammerSapi::supportTech() {
  return sendProgCmd(SUBCMD_SUPPORT_TECH);
}

// Key indexes travel as four bytes, unlike slot, preset and button indexes, which use one.
SapiResult QrvProgrammerSapi::getKeyIndexInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_KEY_INDEX_INFO, Args().u32(index));
}

SapiResult QrvProgrammerSapi::setKeyIndexInfo(std::uint32_t index,
                                              std::span<const std::uint8_t> package) {
  // The key package is secret: its frames show in the debug log as their
  // length and check value only.
  const dlog::SecretScope secret;
  // The scope object lives until the return, so it covers this request and a possible last-status
  // fetch. The result's cmd_list also contains the package, so callers must treat it as secret.
  return sendProgCmd(SUBCMD_KEY_INDEX_SET, Args().u32(index).bytes(package));
}

SapiResult QrvProgrammerSapi::clearKeyIndex(std::uint32_t index) {
  return sendProgCmd(SUBCMD_KEY_INDEX_CLEAR, Args().u32(index));
}

SapiResult QrvProgrammerSapi::getButtonsIndexInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_BUTTON_INDEX_INFO, Args().u8(index));
}

// No index is added here; the packet goes out exactly as the caller built it.
SapiResult QrvProgrammerSapi::setButtonsIndexInfo(std::span<const std::uint8_t> packet) {
  return sendProgCmd(SUBCMD_BUTTON_INDEX_INFO_SET, packet);
}

SapiResult QrvProgrammerSapi::getIdc() {
  return sendProgCmd(SUBCMD_GET_IDC);
}

SapiResult QrvProgrammerSapi::idcSet(std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_SET_IDC, bytes);
}

SapiResult QrvProgrammerSapi::idcReset() {
  return sendProgCmd(SUBCMD_RESET_IDC);
}
SapiResult QrvProgrammerSapi::swdGetVersionSe() {
  return sendProgCmd(SUBCMD_GET_VERSION_SE);
}

SapiResult QrvProgrammerSapi::swdConnectFamily() {
  return sendProgCmd(SUBCMD_SWD_CONNECT_FAMILY);
}

SapiResult QrvProgrammerSapi::swdDisConnect() {
  return sendProgCmd(SUBCMD_SWD_DIS_CONNECT);
}

SapiResult QrvProgrammerSapi::swdFlashCrc32(std::uint32_t addr, std::uint32_t length) {
  return sendProgCmd(SUBCMD_SWD_FLASH_CRC32, Args().u32(addr).u32(length));
}

SapiResult QrvProgrammerSapi::getSupportFamily() {
  return sendProgCmd(SUBCMD_SUPPORT_FAMILY);
}
SapiResult QrvProgrammerSapi::getStogareInfo() {
  return sendProgCmd(SUBCMD_STOGARE_INFO);
}

SapiResult QrvProgrammerSapi::getStogarePageInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_STOGARE_PAGE_INFO, Args().u32(index));
}

SapiResult QrvProgrammerSapi::getStogareFileMask() {
  return sendProgCmd(SUBCMD_STOGARE_FILE_MASK);
}

SapiResult QrvProgrammerSapi::getStogareKeyMask() {
  return sendProgCmd(SUBCMD_STOGARE_KEY_MASK);
}

SapiResult QrvProgrammerSapi::getStogareFreeBytes() {
  return sendProgCmd(SUBCMD_STOGARE_FREE_BYTES);
}

SapiResult QrvProgrammerSapi::openFile(std::uint32_t index, std::span<const std::uint8_t> md) {
  return sendProgCmd(SUBCMD_STOGARE_OPEN_FILE, Args().u32(index).bytes(md));
}

// Unlike writeSlotData, the request carries no address, only the file index and the bytes.
SapiResult QrvProgrammerSapi::writeFileData(std::uint32_t index,
                                            std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_STOGARE_WRITE_FILE, Args().u32(index).bytes(bytes));
}

SapiResult QrvProgrammerSapi::endFile(std::uint32_t index) {
  return sendProgCmd(SUBCMD_STOGARE_END_FILE, Args().u32(index));
}

SapiResult QrvProgrammerSapi::getFileInfo(std::uint32_t index) {
  return sendProgCmd(SUBCMD_STOGARE_INFO_FILE, Args().u32(index));
}

SapiResult QrvProgrammerSapi::clearFile(std::uint32_t index) {
  return sendProgCmd(SUBCMD_STOGARE_CLEAR_FILE, Args().u32(index));
}

SapiResult QrvProgrammerSapi::runApp() {
  return sendProgCmd(SUBCMD_SWD_RUN_APP);
}

// The index is a single byte here, although the file operations send four.
SapiResult QrvProgrammerSapi::clearPreset(std::uint32_t index) {
  return sendProgCmd(SUBCMD_STOGARE_CLEAR_PRESET, Args().u8(index));
}

SapiResult QrvProgrammerSapi::flasWriteSlotAsync(std::uint32_t index) {
  return sendAsync(SUBCMD_SWD_FLASH_WRITE_SLOT, Args().u32(index));
}

// Follows the same rule as flashAppUploadAsyncWait: pass the result of flasWriteSlotAsync, and
// repeat while no report has come.
SapiResult QrvProgrammerSapi::flasWriteSlotAsyncWait(const SapiResult& start, double timeout) {
  return recvIncomingRequest(SUBCMD_SWD_FLASH_WRITE_SLOT, &start, timeout);
}

SapiResult QrvProgrammerSapi::swdFullStop() {
  return sendProgCmd(SUBCMD_SWD_FULL_STOP);
}
SapiResult QrvProgrammerSapi::swdStart() {
  return sendProgCmd(SUBCMD_SWD_START);
}

SapiResult QrvProgrammerSapi::swdUartStart(std::uint32_t baud, bool dtr) {
  // The line state follows the rate as a 0 or 1 byte: 115200 with dtr set sends FB 4E 00 C2 01 00
  // 01.
  return sendProgCmd(SUBCMD_SWD_UART_START, Args().u32(baud).u8(dtr ? 1 : 0));
}

SapiResult QrvProgrammerSapi::swdUartWrite(std::span<const std::uint8_t> bytes) {
  return sendProgCmd(SUBCMD_SWD_UART_WRITE, bytes);
}

SapiResult QrvProgrammerSapi::swdUartRead(double timeout) {
  // Kept reports came in earlier than anything still on the line, so serving them first preserves
  // the order of the target's output. The timeout plays no part on this path.
  if (!kept_uart_.empty()) {
    SapiResult r;
    r.cmd_list = {PROGRAMMER_EXTENSION_CMD, SUBCMD_SWD_UART_READ};
    // Moved out before the pop, which destroys the queue's element.
    r.raw = std::move(kept_uart_.front());
    kept_uart_.pop_front();
    // UART reports have no sequence number, so a null start makes data begin right after the
    // status byte.
    decodeIncoming(r, SUBCMD_SWD_UART_READ, nullptr);
    // This request may cause more reports to be queued; the one being returned has already left
    // the queue.
    if (r.errcode != PROGERR_OK) _last_error(r);
    return r;
  }
  return recvIncomingRequest(SUBCMD_SWD_UART_READ, nullptr, timeout);
}

// ---------------------------------------------------------------------------
// Plain Serial API functions

void QrvProgrammerSapi::reboot() {
  const double saved = link_->getRcvSofTimeout();
  // Keeps the call from waiting the usual time for a reply that is not expected.
  link_->setRcvSofTimeout(REBOOT_SOF_TIMEOUT);
  link_->sendCommandUnSz(FUNC_ID_SERIAL_API_SOFT_RESET, {});
  link_->setRcvSofTimeout(saved);
}

SapiResult QrvProgrammerSapi::pti_get_speed() {
  return ptiRequest(PTI_SPEED_GET, {});
}

SapiResult QrvProgrammerSapi::pti_set_speed(std::uint32_t baud) {
  return ptiRequest(PTI_SPEED_SET, Args().u32(baud));
}

// The duration is most significant byte first, unlike the rate in pti_set_speed: 1000 ms is sent
// as 00 00 03 E8 after the four single-byte settings.
SapiResult QrvProgrammerSapi::radiotest(std::uint8_t mode, std::uint8_t region, std::uint8_t ch,
                                        std::uint8_t power, std::uint32_t t) {
  return setupStatusRequest(QRV_FUNC_TYPE_SETUP_MODEM,
                            Args().u8(mode).u8(region).u8(ch).u8(power).be(t, 4),
                            /*strip_status=*/false);
}

SapiResult QrvProgrammerSapi::radiotestGet() {
  // The status is stripped so that data holds only the settings that were read.
  return setupStatusRequest(QRV_FUNC_TYPE_SETUP_GET, {}, /*strip_status=*/true);
}

SapiResult QrvProgrammerSapi::radiotestStop() {
  return setupStatusRequest(QRV_FUNC_TYPE_SETUP_STOP, {}, /*strip_status=*/false);
}

// The channel byte is part of the written buffer, so the length is one more than the packet: 3
// bytes on channel 2 send AB CD 00, 00 04, 02, then the packet. The 16-bit length limits the
// packet to 65534 bytes.
SapiResult QrvProgrammerSapi::radiotestManual(std::uint8_t ch,
                                              std::span<const std::uint8_t> packet) {
  // Buffer address (24 bits) and length (16 bits), most significant first.
  const Args args =
      Args().be(RADIO_PACKET_BUFFER_ADDRESS, 3).be(1 + packet.size(), 2).u8(ch).bytes(packet);
  SapiResult r = sendProgCmdSapi(FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, args);
  if (!r.ok()) return r;
  if (!r.data || r.data->empty()) {
    r.errcode = ERRCODE_WRONG_DATA_LEN;
    return r;
  }
  // This function reports success as 1, so the byte is translated rather than copied into errcode
  // as setupStatusRequest does.
  r.errcode = r.data->front() == 1 ? PROGERR_OK : ERRCODE_WRONG_SAPI_INVALID;
  dropFirst(r);
  return r;
}

}  // namespace qrv
