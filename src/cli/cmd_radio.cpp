// The radio test the programmer runs through its radio firmware: start one
// ("radioTest"), send a packet through it ("radioSendPacked") and stop it
// ("radioStop"). Every option is checked before the port is opened; the
// programmer must run firmware that knows the radio test.

#include <set>
#include <string>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/Handlers.h"
#include "cli/OptionNames.h"
#include "cli/ProgrammerConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/PackageBytes.h"
#include "programmer/QRVRadio.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;

namespace {

// Largest packet the packet mailbox takes.
constexpr std::size_t kRadioPacketMax = 255;

struct ChannelRange {
  int min;
  int max;
  bool holds(std::int64_t ch) const { return ch >= min && ch <= max; }
};

// The channels of a 2.4 GHz technology; nothing for an unknown number.
std::optional<ChannelRange> channelRange(unsigned technology) {
  static const std::set<std::string> ble = {"BLE_CODED_500KBPS", "BLE_CODED_125KBPS", "BLE_2MBPS",
                                            "BLE_1MBPS"};
  const auto name = QRVRadio::getFreqNameRadiotest2_4Gig(technology);
  if (!name) return std::nullopt;
  if (ble.count(*name))
    return ChannelRange{P::RADIO_TEST_CHANNEL_BLE_MIN, P::RADIO_TEST_CHANNEL_BLE_MAX};
  return ChannelRange{P::RADIO_TEST_CHANNEL_2P4GHZ_MIN, P::RADIO_TEST_CHANNEL_2P4GHZ_MAX};
}

[[noreturn]] void refuseChannel(const ChannelRange& range, const std::string& technology) {
  failError(
      strprintf(L::ARGS_CMD_RADIO_TEST_CHANNEL_USE_VALID, range.min, range.max, technology.c_str()),
      M::NUMBER_ERROR_INVALID_ARG);
}

// Opens the programmer and makes sure its firmware knows the radio test.
ProgrammerConnection openRadio(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  if (!func_validation_radio_prod(*conn.board_info.info))
    failError(L::STRING_ERROR_UNSUPPORT_CMD, M::NUMBER_ERROR_UNSUPPORT_VERSION);
  return conn;
}

}  // namespace

void func_argparse_radiotest(const ParsedArgs& args) {
  const std::string mode_name = args.text(opt::mode).value_or("");
  const std::string tech_name = args.text(opt::freq).value_or("");
  const std::int64_t channel = args.integer(opt::channel).value_or(P::RADIO_TEST_CHANNEL_DEFAULT);
  const std::int64_t power = args.integer(opt::power).value_or(P::RADIO_TEST_POWER_DEFAULT);
  const std::int64_t timeout =
      args.integer(opt::timeout).value_or(static_cast<std::int64_t>(P::RADIO_TEST_TIMEOUT_DEFAULT));
  std::optional<int> mode;
  for (const auto& [name, number] : QRVRadio::RAIL_MODE_STR_TO_INT())
    if (name == mode_name) mode = number;
  const auto technology = QRVRadio::getFreqRadiotest2_4Gig(tech_name);
  // The parser offers only known names; anything else is refused all the same.
  if (!mode || !technology) failError(L::STRING_ERROR_NOT_OPTIONS, M::NUMBER_ERROR_INVALID_ARG);

  // The modem runs until stopped: its timeout is sent as the 32-bit pattern it is.
  if (*mode != QRVRadio::RAIL_MODE_MODEM &&
      (timeout < static_cast<std::int64_t>(P::RADIO_TEST_TIMEOUT_MIN) ||
       timeout > static_cast<std::int64_t>(P::RADIO_TEST_TIMEOUT_MAX)))
    failError(strprintf(L::ARGS_CMD_RADIO_TEST_TIMEOUT_USE_VALID,
                        static_cast<unsigned>(P::RADIO_TEST_TIMEOUT_MIN),
                        static_cast<unsigned>(P::RADIO_TEST_TIMEOUT_MAX)),
              M::NUMBER_ERROR_INVALID_ARG);
  if (power < P::RADIO_TEST_POWER_MIN || power > P::RADIO_TEST_POWER_MAX)
    failError(strprintf(L::ARGS_CMD_RADIO_TEST_POWER_USE_VALID, P::RADIO_TEST_POWER_MIN,
                        P::RADIO_TEST_POWER_MAX, tech_name.c_str()),
              M::NUMBER_ERROR_INVALID_ARG);
  const ChannelRange range = *channelRange(*technology);
  if (!range.holds(channel)) refuseChannel(range, tech_name);

  ProgrammerConnection conn = openRadio(args);
  func_argparse_chip_error_cmd(
      *conn.prog,
      conn.prog->radiotest(static_cast<std::uint8_t>(*mode), *technology,
                           static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(power),
                           static_cast<std::uint32_t>(timeout)));
  out().print(msg().print_info(L::STRING_ERROR_VALUE_SUCCESS));
}

void func_argparse_radio_manual(const ParsedArgs& args) {
  const std::string text = args.text(opt::packet).value_or("");
  const std::int64_t channel = args.integer(opt::channel).value_or(P::RADIO_TEST_CHANNEL_DEFAULT);
  if (text.size() % 2 != 0)
    failError(L::ARGS_CMD_FLASH_WRITE_DATA_ERROR_ALING, M::NUMBER_ERROR_PACKAGE_ERROR_ALINGHT);
  const std::optional<Bytes> packet = parseHexBytes(text);
  if (!packet)
    failError(L::ARGS_CMD_FLASH_WRITE_DATA_ERROR_TYPE, M::NUMBER_ERROR_PACKAGE_ERROR_TYPE);
  if (packet->size() > kRadioPacketMax)
    failError(strprintf(L::ARGS_CMD_FLASH_WRITE_DATA_ERROR_LONG, static_cast<int>(kRadioPacketMax)),
              M::NUMBER_ERROR_PACKAGE_ERROR_LONG);
  // The channel travels in one byte; without a running test nothing else
  // narrows it, so a value that does not fit is refused here rather than cut.
  if (channel < 0 || channel > 0xFF) refuseChannel({0, 0xFF}, QRVRadio::FREQ_2_4_GIG_NAME);

  ProgrammerConnection conn = openRadio(args);
  QrvProgrammer& prog = *conn.prog;
  const auto state = prog.radiotestGet();
  func_argparse_chip_error_cmd(prog, state);
  if (QRVRadio::RAIL_MODE_INT_TO_STR(state.value->mode)) {
    // A running test fixes the technology, and with it the channels.
    if (const auto range = channelRange(state.value->protocol); range && !range->holds(channel))
      refuseChannel(*range, std::to_string(state.value->protocol));
  }
  func_argparse_chip_error_cmd(prog,
                               prog.radiotestManual(static_cast<std::uint8_t>(channel), *packet));
  out().print(msg().print_info(L::STRING_ERROR_VALUE_SUCCESS));
}

void func_argparse_radio_stop(const ParsedArgs& args) {
  ProgrammerConnection conn = openRadio(args);
  func_argparse_chip_error_cmd(*conn.prog, conn.prog->radiotestStop());
  out().print(msg().print_info(L::STRING_ERROR_VALUE_SUCCESS));
}

void func_argparse_radio_tune(const ParsedArgs&) {
  notAvailable("radioTune");
}

}  // namespace qrv::cli
