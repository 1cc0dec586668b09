/*
 * Wraps subcommands for the tuning firmware in the extension function and turns the reply into a
 * TuneRailResult. prob(), radioStop() and boardInfo() go through sendExtCmd(), which sends, splits
 * the received frame and checks it step by step; the first check that fails sets the error code.
 * open() has to succeed before commands can get through, and the destructor closes the port.
 */
#include "programmer/QRVTuneRailAPICmd.h"

#include "programmer/QrvProgrammerSapi.h"

namespace qrv {

QRVTuneRailAPICmd::QRVTuneRailAPICmd(const std::string& port_name, int baud)
    : link_(std::make_unique<SerialAPICommand>(port_name, baud, /*dtr=*/false)) {}

QRVTuneRailAPICmd::QRVTuneRailAPICmd(std::unique_ptr<PortInterface> port, Clock& clock)
    : link_(std::make_unique<SerialAPICommand>(std::move(port), clock)) {}

QRVTuneRailAPICmd::~QRVTuneRailAPICmd() {
  close();
}

bool QRVTuneRailAPICmd::open() {
  return link_->port().Open();
}

bool QRVTuneRailAPICmd::isOpen() const {
  return link_->port().isOpened();
}

void QRVTuneRailAPICmd::close() {
  if (link_->port().isOpened()) link_->port().Close();
}

TuneRailResult QRVTuneRailAPICmd::sendExtCmd(std::uint8_t subcmd,
                                             std::span<const std::uint8_t> args) {
  TuneRailResult r;
  Bytes data;
  data.reserve(1 + args.size());
  data.push_back(subcmd);
  data.insert(data.end(), args.begin(), args.end());
  // cmd_list records the function byte too, while the link gets that byte separately from data.
  r.cmd_list.reserve(1 + data.size());
  r.cmd_list.push_back(PROGRAMMER_EXTENSION_FUNCTION);
  r.cmd_list.insert(r.cmd_list.end(), data.begin(), data.end());
  r.raw = link_->sendCommandUnSz(PROGRAMMER_EXTENSION_FUNCTION, data);
  const auto frame = splitReceived(r.raw);
  if (!frame) {
    r.errcode = ERRCODE_COMMERR;
    return r;
  }
  // Body: TYPE, FUNC, data. The LEN byte counts itself, TYPE and FUNC.
  const Bytes& body = frame->body;
  // A LEN of 4 is TYPE, FUNC, LEN itself and one data byte. The body size is tested as well,
  // because body[1] is read next.
  if (frame->length < 4 || body.size() < 2) {
    r.errcode = ERRCODE_WRONGLEN;
    return r;
  }
  if (body[1] != PROGRAMMER_EXTENSION_FUNCTION) {
    r.errcode = ERRCODE_WRONGPROGCOMM;
    return r;
  }
  // Subcommand and status sit at body[2] and body[3], so both must exist before they are read.
  if (body.size() < 4) {
    r.errcode = ERRCODE_WRONGLEN_EXT;
    return r;
  }
  if (body[2] != subcmd) {
    r.errcode = ERRCODE_EXT_SUB;
    return r;
  }
  if (body[3] != 0) {
    r.errcode = ERRCODE_EXT_STATUS;
    return r;
  }
  r.errcode = ERRCODE_OK;
  r.data.assign(body.begin() + 4, body.end());
  return r;
}

TuneRailResult QRVTuneRailAPICmd::prob() {
  return sendExtCmd(SUB_CMD_PROB);
}

TuneRailResult QRVTuneRailAPICmd::radioStop() {
  return sendExtCmd(SUB_CMD_RADIO_STOP);
}

TuneRailResult QRVTuneRailAPICmd::boardInfo(std::uint32_t& version) {
  TuneRailResult r = sendExtCmd(SUB_CMD_BOARD_INFO);
  if (!r.ok()) return r;
  // A version made up of missing bytes would be shown as if the firmware had sent it.
  if (r.data.size() < 4) {
    r.errcode = ERRCODE_DATA_INVLD;
    return r;
  }
  version = static_cast<std::uint32_t>(qrv_costruct_int(r.data, 4));
  return r;
}

std::string QRVTuneRailAPICmd::asciiText(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Zero and control bytes are kept; only bytes from 0x80 up are dropped, so 41 FF 42 (hex)
  // becomes "AB".
  for (std::uint8_t b : bytes)
    if (b < 0x80) text.push_back(static_cast<char>(b));
  return text;
}

}  // namespace qrv
