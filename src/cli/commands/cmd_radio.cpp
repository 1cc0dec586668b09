// The radio test the programmer runs through its radio firmware: start one
// ("radioTest"), send a packet through it ("radioSendPacked") and stop it
// ("radioStop"). Every option is checked before the port is opened; the
// programmer must run firmware that knows the radio test.
//
// "radioTune" installs the radio tuning firmware in the target (the target's
// application is erased), reaches it through a web serial bridge of its own
// on the loopback interface, checks that it answers as the tuning firmware
// and reports the radio set-up with the firmware's version.

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/JobWait.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/RadioTunePlan.h"
#include "cli/procedures/TargetConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/PackageBytes.h"
#include "programmer/QRVRadio.h"
#include "programmer/QRVTuneRailAPICmd.h"
#include "programmer/WebSerialService.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;

namespace {

// Largest packet the packet mailbox takes.
constexpr std::size_t kRadioPacketMax = 255;

using ChannelRange = QRVRadio::ChannelRange;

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

// ---- radioTune ----

// The identity text the tuning firmware that ships with this build answers
// its probe with.
constexpr const char* kTuneRailIdentity = QRV_TUNE_RAIL_IDENTITY;
// The bridge to the tuning firmware serves this process only: loopback, and a
// port the system picks, so that it never meets a webPort or another
// radioTune on the same machine.
constexpr const char* kTuneBridgeAddress = "127.0.0.1";
constexpr int kTuneBridgePort = 0;
// A box that never reports the end of the slot flashing must not keep the
// host polling forever.
constexpr auto kSlotFlashReportBound = std::chrono::minutes(2);

// The storage file that holds the tuning firmware to install: a stored one of
// the wanted version, or the package uploaded into the lowest free file.
std::uint32_t storedTuneRail(TargetSession& session, const RadioTuneSetup& setup,
                             const PreparedPackage& pkg) {
  QrvProgrammer& prog = session.prog();
  FileList mask = session.need(prog.getStogareFileInfoAll());
  std::uint64_t free_bytes = session.need(prog.getStogareFreeBytes()).free_bytes;

  const TuneRailChoice choice =
      chooseStoredTuneRail(mask, setup.family, pkg.decoded.header.version_app);
  for (const FileListEntry& e : choice.remove) {
    session.check(prog.clearFile(mask.min + e.index));
    free_bytes += e.info.size_hex;
    mask.release(e.index);  // free for the upload below
  }
  if (choice.use) return mask.min + choice.use->index;

  if (pkg.payload.size() > free_bytes)
    session.refuse(L::ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE, M::NUMBER_ERROR_INVALID_ARG);
  const auto index = mask.firstFree();
  if (!index)
    session.refuse(L::ARGS_CMD_LOAD_IMAGE_NOT_FOUND_SLOT_FREE_SIZE, M::NUMBER_ERROR_NOT_FOUND);
  const std::uint32_t file = mask.min + *index;
  func_argparse_load_file_final(prog, file, pkg, setup.firmware.filename().string());
  out().print("");
  session.check(prog.getFileInfo(file));
  return file;
}

// Talks to the installed tuning firmware through a bridge over the
// programmer's tunnel and prints the RADIO block; the exit code of the run.
// The bridge is the only user of the programmer until it has stopped.
int reportTuneRail(QrvProgrammer& prog, const RadioTuneSetup& setup) {
  ProgrammerUartDevice uart(prog);
  WebSerialService service(kTuneBridgeAddress, kTuneBridgePort,
                           WebSerialService::DEVICE_NAME_DEFAULT, uart);
  service.start();
  const std::string address = service.getLocalAdress();
  QRVTuneRailAPICmd client(address, QRVTuneRailAPICmd::BAUDRATE);
  int code = 0;
  if (!client.open()) {
    showError(strprintf(L::STRING_ERROR_NOT_OPEN_PORT, address.c_str()));
    code = M::NUMBER_ERROR_NOT_OPEN_PORT;
  } else {
    const TuneRailResult probe = client.prob();
    std::uint32_t version = 0;
    if (!probe.ok() || QRVTuneRailAPICmd::asciiText(probe.data) != kTuneRailIdentity ||
        !client.boardInfo(version).ok()) {
      showError(L::ARGS_CMD_RADIO_TUNE_FALED_DOESN_ANSWER);
      code = M::NUMBER_ERROR_DOESN_ANSWER;
    } else {
      ReportBlock radio{L::STRING_CAPTION_RADIO, {}};
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_VERSION, versionText(version));
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_BAND, setup.band);
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_REGION,
                                      setup.region.getRegionName());
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_FREQ,
                                      setup.region.getRegionValueString());
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_CHANNNEL,
                                      std::to_string(setup.region.getChannel()));
      radio.message_list.emplace_back(L::STRING_RADIO_CAPTION_LEFT_POWER,
                                      std::to_string(setup.power));
      showReport({radio});
    }
    // The tuning firmware's radio is left off whatever happened above.
    client.radioStop();
  }
  client.close();
  service.stop();
  return code;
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
  const ChannelRange range = *QRVRadio::getChannelRangeRadiotest2_4Gig(*technology);
  if (!range.holds(channel)) refuseChannel(range, tech_name);

  ProgrammerConnection conn = openRadio(args);
  func_argparse_chip_error_cmd(
      *conn.prog,
      conn.prog->radiotest(static_cast<std::uint8_t>(*mode), *technology,
                           static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(power),
                           static_cast<std::uint32_t>(timeout)));
  showInfo(L::STRING_ERROR_VALUE_SUCCESS);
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
  const auto state = need(prog, prog.radiotestGet());
  if (QRVRadio::RAIL_MODE_INT_TO_STR(state.mode)) {
    // A running test fixes the technology, and with it the channels.
    if (const auto range = QRVRadio::getChannelRangeRadiotest2_4Gig(state.protocol);
        range && !range->holds(channel))
      refuseChannel(*range, std::to_string(state.protocol));
  }
  func_argparse_chip_error_cmd(prog,
                               prog.radiotestManual(static_cast<std::uint8_t>(channel), *packet));
  showInfo(L::STRING_ERROR_VALUE_SUCCESS);
}

void func_argparse_radio_stop(const ParsedArgs& args) {
  ProgrammerConnection conn = openRadio(args);
  func_argparse_chip_error_cmd(*conn.prog, conn.prog->radiotestStop());
  showInfo(L::STRING_ERROR_VALUE_SUCCESS);
}

void func_argparse_radio_tune(const ParsedArgs& args) {
  const std::string freq = args.text(opt::freq).value_or("");
  TargetSession session = openTargetSession(args, TargetPreset::Memory);
  const auto planned = planRadioTune(session.cpu(), freq, args.integer(opt::channel),
                                     args.integer(opt::power), programDirectory());
  if (const auto* refusal = std::get_if<Refusal>(&planned)) session.refuse(*refusal);
  const RadioTuneSetup& setup = std::get<RadioTuneSetup>(planned);

  const PreparedPackage pkg = preparePackage(setup.firmware.string(), QRVProgSign::PKQRV_TYPE_TUNE);
  if (!pkg.ok()) session.refuse(pkg.error_str, M::NUMBER_ERROR_INVALID_ARG);
  // The tuning procedure writes the image as it is: plain binary only, no
  // compression or encryption on top.
  if (pkg.decoded.header.obj != QRVProgSign::PKQRV_OBJ_FORMAT_BIN)
    session.refuse(strprintf(L::ARGS_CMD_RADIO_TUNE_SOFT_NOT_SUPPORT_TUNE, setup.chip_name.c_str()),
                   M::NUMBER_ERROR_NOT_SUPPORT_SOFT_CHIP_TUNING);

  QrvProgrammer& prog = session.prog();
  const std::uint32_t file = storedTuneRail(session, setup, pkg);
  session.check(prog.swdChipMassErase());
  const SapiResult started = prog.flasWriteSlotAsync(file);
  session.check(started);
  session.check(waitForJobReport(prog, kSlotFlashReportBound,
                                 [&] { return prog.flasWriteSlotAsyncWait(started); }));
  session.check(prog.swdDisConnect());
  out().print("");
  session.check(prog.swdFullStop());

  if (const int code = reportTuneRail(prog, setup); code != 0) failSilently(code);
}

}  // namespace qrv::cli
