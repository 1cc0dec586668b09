#pragma once
// The client of the radio tuning firmware that runs on the target: a Serial
// API link to the target's UART (usually a remote port on the web serial
// bridge that lends the programmer's tunnel). Every command travels in the
// extension function 0xFB with the subcommand as the first data byte; the
// firmware answers with the subcommand, a status byte and the result.
// Failures are values with this client's own result codes. One client
// belongs to one thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/Clock.h"
#include "link/SerialAPICommand.h"

namespace qrv {

struct TuneRailResult {
  int errcode = 1;  // QRVTuneRailAPICmd::ERRCODE_*
  Bytes cmd_list;   // function and data of the request
  RecvResult raw;   // the link's receive result
  Bytes data;       // the result bytes after subcommand and status
  bool ok() const { return errcode == 0; }
};

class QRVTuneRailAPICmd {
 public:
  static constexpr std::uint8_t PROGRAMMER_EXTENSION_FUNCTION = 0xFB;

  static constexpr std::uint8_t SUB_CMD_PROB = 0;
  static constexpr std::uint8_t SUB_CMD_RADIO_STOP = 2;
  static constexpr std::uint8_t SUB_CMD_BOARD_INFO = 3;

  static constexpr int ERRCODE_OK = 0;
  static constexpr int ERRCODE_COMMERR = 1;        // the frame exchange failed
  static constexpr int ERRCODE_WRONGLEN = 2;       // reply LEN below 4
  static constexpr int ERRCODE_WRONGCOMM = 3;      // not produced
  static constexpr int ERRCODE_WRONGPROGCOMM = 4;  // reply for another function
  static constexpr int ERRCODE_WRONGLEN_EXT = 5;   // fewer than 2 data bytes
  static constexpr int ERRCODE_EXT_SUB = 6;        // reply for another subcommand
  static constexpr int ERRCODE_EXT_STATUS = 7;     // status byte not 0
  static constexpr int ERRCODE_DATA_INVLD = 8;     // a result too short for its record

  // The speed the tuning firmware's UART runs at.
  static constexpr int BAUDRATE = 921600;
  // Characters of the identity text the probe answers with.
  static constexpr std::size_t IDENTITY_LENGTH = 32;

  // Creates the port for the name (local device or device@host); nothing is
  // opened.
  explicit QRVTuneRailAPICmd(const std::string& port_name, int baud = BAUDRATE);
  // Takes an existing port (tests).
  explicit QRVTuneRailAPICmd(std::unique_ptr<PortInterface> port, Clock& clock = systemClock());
  ~QRVTuneRailAPICmd();
  QRVTuneRailAPICmd(const QRVTuneRailAPICmd&) = delete;
  QRVTuneRailAPICmd& operator=(const QRVTuneRailAPICmd&) = delete;

  bool open();
  bool isOpen() const;
  void close();

  // One extension command with the reply checks in order: exchange (1),
  // LEN (2), function (4), data length (5), subcommand (6), status (7).
  TuneRailResult sendExtCmd(std::uint8_t subcmd, std::span<const std::uint8_t> args = {});

  // The probe; `data` holds the identity bytes as sent.
  TuneRailResult prob();
  TuneRailResult radioStop();
  // The firmware version in `version`; a result shorter than 4 bytes is
  // ERRCODE_DATA_INVLD.
  TuneRailResult boardInfo(std::uint32_t& version);

  // The bytes as text, skipping those that are not ASCII.
  static std::string asciiText(std::span<const std::uint8_t> bytes);

 private:
  std::unique_ptr<SerialAPICommand> link_;
};

}  // namespace qrv
