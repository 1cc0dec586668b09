// The information commands: "info" (the programmer), "chipInfo" (the target
// chip and its memory map), "chipRadio" (the target's radio) and "chipSupport"
// (the chip families the tool and the programmer can work with). None of them
// changes anything on the programmer or the target.

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/Handlers.h"
#include "cli/OptionNames.h"
#include "cli/ProgrammerConnection.h"
#include "cli/ReportText.h"
#include "cli/TargetConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"
#include "programmer/QRVDeviceSn.h"
#include "programmer/QRVRadio.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// Turns the board information into rows without sending a request. Versions the box did not report
// and user-data flags that are not set get no row at all, so a missing row means "absent" and not
// "failed to read".
ReportBlock boardBlock(const BoardInfo& info) {
  ReportBlock b{L::STRING_INFO_CAPTION_CENTER_BOARD, {}};
  auto& rows = b.message_list;
  rows.emplace_back(L::STRING_CAPTION_UUID,
                    strprintf("%016llx", static_cast<unsigned long long>(info.uuid)));
  rows.emplace_back(L::STRING_CAPTION_LOCK, msg().get_lock_status_txt(info.lock_status));
  rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_VERSION_PROGRAMMER, versionText(info.version));
  if (info.version_boot)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_VERSION_BOOTLOADER,
                      versionText(*info.version_boot));
  if (info.version_boot_ram)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_VERSION_BOOT_RAM,
                      versionText(*info.version_boot_ram));
  rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_VERSION_SDK, versionText(info.version_sdk));
  rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_VERSION_SE, versionText(info.version_se));
  // The false selects local time, as in the RTC rows further down, where true gives UTC.
  rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_BUILD_TIME, timeText(info.timestamp, false));
  if (info.b_user_data_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA, L::STRING_VALUE_YES);
  if (info.b_user_data_pin_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA_PIN, L::STRING_VALUE_YES);
  if (info.b_user_data_idc_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA_IDC, L::STRING_VALUE_YES);
  return b;
}

// Decodes the serial number and lets is_valid decide the shape of the block: an invalid one yields
// a single row, because its time stamp, sequence and CRC would have no meaning.
ReportBlock serialBlock(const BoardInfo& info) {
  ReportBlock b{L::STRING_CAPTION_SN, {}};
  const DeviceSnMetadata sn = QRVDeviceSn(info.serial).getMetadata();
  if (!sn.is_valid) {
    b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_VALID,
                                L::STRING_INFO_CAPTION_LEFT_SN_VALID_NO);
    return b;
  }
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_RAW, hexBytes(info.serial));
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_TIMESTAMP,
                              timeText(sn.time_stamp, false));
  // Padded to six digits, so sequence 42 shows as 000042.
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_SEQUENCE,
                              strprintf("%06u", sn.sequence));
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_CRC8, strprintf("0x%02x", sn.crc8));
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_VALID,
                              L::STRING_INFO_CAPTION_LEFT_SN_VALID_YES);
  return b;
}

// A mode number without a name counts as idle and ends the block after one row, so protocol,
// channel and power appear only for a named mode. A protocol without a name does not end it but
// shows as not available.
ReportBlock radioBlock(const RadioTestState& s) {
  ReportBlock b{L::STRING_CAPTION_RADIO, {}};
  const auto mode = QRVRadio::RAIL_MODE_INT_TO_STR(s.mode);
  if (!mode) {
    b.message_list.emplace_back(L::STRING_CAPTION_MODE, L::STRING_ERROR_VALUE_IDLE);
    return b;
  }
  b.message_list.emplace_back(L::STRING_CAPTION_MODE, *mode);
  b.message_list.emplace_back(
      L::STRING_CAPTION_PROTOCOL,
      QRVRadio::getFreqNameRadiotest2_4Gig(s.protocol).value_or(L::STRING_VALUE_N_A));
  b.message_list.emplace_back(L::STRING_CAPTION_CHANNEL, std::to_string(s.channel));
  b.message_list.emplace_back(L::STRING_CAPTION_POWER, std::to_string(s.power));
  // timout_count changes its unit with the mode: 250 shows as "250 count" for a packet stream and
  // as "250 ms" for other modes. The modem mode gets no such row.
  if (s.mode == QRVRadio::RAIL_MODE_PKG_STREAM) {
    b.message_list.emplace_back(L::STRING_CAPTION_REMAINING,
                                std::to_string(s.timout_count) + " count");
  } else if (s.mode != QRVRadio::RAIL_MODE_MODEM) {
    b.message_list.emplace_back(L::STRING_CAPTION_REMAINING,
                                std::to_string(s.timout_count) + " ms");
  }
  return b;
}

// "<name> supported by the programmer, but ..." with the failed request.
std::string capabilityWarning(const char* name, const SapiResult& failed) {
  // The text is returned and not printed, so that the caller can collect several warnings and show
  // them below the report.
  return msg().print_message(strprintf(L::STRING_ERROR_SUPPORT_TECH, name) + "\n\n" +
                             func_get_cmd_err(failed));
}

// A family row of "chipSupport": the name beside its chips, then an empty line.
ReportRow familyRow(const QRVProgSign::FamilyInfo& family) {
  // The chips are copied because the family table is shared and constant, while the row needs its
  // own list with the extra line break at the end.
  std::vector<std::string> chips(family.chips.begin(), family.chips.end());
  chips.emplace_back("\n");
  return ReportRow::multi({family.name}, std::move(chips));
}

}  // namespace

// Builds the report and the warning section as two separate texts and prints neither.
// board_info.info must hold a value, as it is read without a test. A request that fails here does
// not end the run: it costs its own row or block, and for the radio, the clock and the pinout it
// also adds a warning.
std::pair<std::string, std::string> func_argparse_info_print_text(QrvProgrammer& prog,
                                                                  const BoardInfoResult& board_info,
                                                                  const OptionsRecord& options) {
  QRVProgMessage& m = msg();
  const BoardInfo& info = *board_info.info;
  std::vector<ReportBlock> blocks = {boardBlock(info), serialBlock(info)};
  std::string warnings;

  // In bootloader mode no further request is sent, and the report consists of the board and serial
  // blocks alone.
  if (!info.bootloader_mode) {
    ReportBlock speed{L::STRING_CAPTION_SPEED, {}};
    // This speed comes from the stored options and not from the box, so the block has at least one
    // row even when the three requests below fail.
    speed.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SAPI_SPEED,
                                    std::to_string(rememberedSpeed(options)));
    // Each speed is asked for on its own; a failure drops that row without a warning and the next
    // request still runs.
    if (auto r = prog.getSwdSpeed(); r.ok())
      speed.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SWD_SPEED,
                                      std::to_string(*r.value));
    if (auto r = prog.getSwdUartSpeed(); r.ok())
      speed.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SWD_UART_SPEED,
                                      std::to_string(*r.value));
    if (auto r = prog.pti_get_speed(); r.ok())
      speed.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_PTI_SPEED,
                                      std::to_string(*r.value));
    blocks.push_back(std::move(speed));

    // The radio state is requested only when the board information passes this test, which spares
    // other boxes a warning about a radio request.
    if (func_validation_radio_prod(info)) {
      if (auto r = prog.radiotestGet(); r.ok()) {
        blocks.push_back(radioBlock(*r.value));
      } else {
        warnings += m.print_message(func_get_cmd_err(r));
      }
    }

    // The capability mask decides which of the next two requests are sent. When the mask itself
    // cannot be read, both blocks are left out and no warning is added.
    if (auto tech = prog.supportTech(); tech.ok()) {
      if (QrvProgrammer::supportTechTest(*tech.value, QrvProgrammer::SUPPORT_TECH_NAMES_RTC)) {
        if (auto r = prog.rtcc_get(); r.ok()) {
          ReportBlock rtc{L::STRING_INFO_CAPTION_CENTER_RTC, {}};
          // One reading is formatted twice, first as UTC and then as local time, so the two rows
          // cannot differ by a tick between requests.
          rtc.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_RTC_UTC,
                                        timeText(*r.value, true));
          rtc.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_RTC_LOCAL,
                                        timeText(*r.value, false));
          blocks.push_back(std::move(rtc));
        } else {
          warnings += capabilityWarning(QrvProgrammer::SUPPORT_TECH_NAMES_RTC, r);
        }
      }
      if (QrvProgrammer::supportTechTest(*tech.value, QrvProgrammer::SUPPORT_TECH_NAMES_IDC10)) {
        if (auto r = prog.getIdc(); r.ok()) {
          // The connector drawing is copied from its constant table because the row takes
          // ownership of its lines; the pin texts form the column beside it.
          std::vector<std::string> picture(QRVProgMessage::IDC10_VIEW_RECTANGLE.begin(),
                                           QRVProgMessage::IDC10_VIEW_RECTANGLE.end());
          blocks.push_back(ReportBlock{
              L::STRING_INFO_CAPTION_CENTER_IDC10,
              {ReportRow::multi(std::move(picture),
                                m.get_idc_text(std::span<const std::uint8_t>(*r.value), false))}});
        } else {
          warnings += capabilityWarning(QrvProgrammer::SUPPORT_TECH_NAMES_IDC10, r);
        }
      }
    }
  }

  // The caption is added only when there is something to warn about. The empty case still passes
  // through aplly_warning, so callers receive a section text either way.
  const std::string section =
      warnings.empty() ? m.aplly_warning("") : m.aplly_warning(m.get_caption_warning() + warnings);
  return {m.print_string(blocks), section};
}

// Prints the report before the warnings, and prints the second text even when nothing went wrong.
// The connection object lives to the end of the function because the report is built from live
// requests.
void func_argparse_info(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  const auto [report, warnings] =
      func_argparse_info_print_text(*conn.prog, conn.board_info, conn.options);
  out().print(report);
  out().print(warnings);
}

// Reports the chip in two stages: the identity rows are shown for whatever chip the session
// accepted, the memory map and secure element rows only for a family the tool supports. Apart from
// the secure element version, the values come from the chip model and not from new requests.
void func_argparse_chip(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::ChipReport);
  QrvProgrammer& prog = s.prog();
  const QRVProgCpu& cpu = s.cpu();
  const std::string na = L::STRING_VALUE_N_A;

  ReportBlock b{L::STRING_CAPTION_CHIP, {}};
  auto& rows = b.message_list;
  // Eight digits with leading zeros, so 0x1A shows as 0x0000001A.
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_ICODE, strprintf("0x%08X", cpu.icode()));
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CPU, cpu.cpuName().value_or(na));
  // The lock state is not queried here. The row is a constant and holds only as long as the
  // ChipReport preset turns locked chips away.
  rows.emplace_back(L::STRING_CAPTION_LOCK, L::STRING_VALUE_FALSE);
  if (cpu.isModule()) {
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_MODULE, L::STRING_VALUE_TRUE);
    const auto rev = cpu.getHardModuleRev();
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_HARD_MODULE_REV, rev ? std::to_string(*rev) : na);
  } else {
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_MODULE, L::STRING_VALUE_FALSE);
  }
  const auto uuid = cpu.getUUID();
  // Upper case here, whereas the box's own UUID and the ledger use lower case; comparing these
  // texts must ignore case.
  rows.emplace_back(L::STRING_CAPTION_UUID,
                    uuid ? strprintf("%016llX", static_cast<unsigned long long>(*uuid)) : na);
  const auto prod = cpu.getProdId();
  rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_PRODUCTION_ID, prod ? std::to_string(*prod) : na);
  rows.emplace_back(L::STRING_CAPTION_FAMILY, cpu.getFamilyName().value_or(na));
  if (cpu.isSupport()) {
    rows.emplace_back(L::STRING_CAPTION_CHIP, cpu.getChipName().value_or(na));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_PAGE_SIZE,
                      chipSizeText(cpu.getFlashPageSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_ADDR, addrText(cpu.getFlashAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_FLASH_SIZE, chipSizeText(cpu.getFlashSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RAM_ADDR, addrText(cpu.getRamAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RAM_SIZE, chipSizeText(cpu.getRamSize()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_USER_DATA_ADDR, addrText(cpu.getUserDataAddr()));
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_USER_DATA_SIZE,
                      chipSizeText(cpu.getUserDataSize()));
    // Bootloader and lock-bit areas exist only in some families. Where one does not exist its rows
    // are left out, which keeps "not available" for values that should exist but are unknown.
    if (cpu.isSupportBootloaderFlash()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_BOOTLOADER_ADDR,
                        addrText(cpu.getBootloaderAddr()));
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_BOOTLOADER_SIZE,
                        chipSizeText(cpu.getBootloaderSize()));
    }
    if (cpu.isSupportLockBit()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_LOCK_ADDR, addrText(cpu.getLockBitAddr()));
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_LOCK_SIZE, chipSizeText(cpu.getLockBitSize()));
    }
    if (cpu.isSupportSe()) {
      // This is the one request in the report, so it needs the session still open. A failure shows
      // as not available and the remaining rows are still printed.
      const auto se = prog.swdGetVersionSe();
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_VERSION_SE,
                        se.ok() ? versionText(*se.value) : na);
      if (const auto name = cpu.getSeName())
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_NAME_SE, *name);
    } else {
      // A family without a secure element says so where the SE rows would stand.
      rows.emplace_back(L::STRING_CAPTION_SE, L::STRING_VALUE_FALSE);
    }
  }
  out().print(msg().print_string({b}));
  // Ends the session last, after the final request and the output.
  s.finish();
}

// Describes the radio from the chip model alone. For a family the tool does not support nothing is
// printed, yet the session is still finished in the same way.
void func_argparse_chip_radio(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::ChipReport);
  const QRVProgCpu& cpu = s.cpu();
  if (cpu.isSupport()) {
    const std::string na = L::STRING_VALUE_N_A;
    ReportBlock b{L::STRING_CAPTION_RADIO, {}};
    auto& rows = b.message_list;
    if (cpu.isCrystalTuning()) {
      rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING,
                        strprintf("%s (%u - %u)", L::STRING_VALUE_YES, cpu.getCrystalTuningMin(),
                                  cpu.getCrystalTuningMax()));
      // A module with a factory tuning value shows that value. Other chips show instead whether
      // tuning is mandatory, so exactly one of the two rows follows the range.
      if (cpu.isCrystalTuningPreinstalled()) {
        const auto value = cpu.getCrystalTuningPreinstalled();
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_VALUE,
                          value ? std::to_string(*value) + " (PCB modules)" : na);
      } else {
        rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CRYSTAL_TUNING_MUST,
                          cpu.isCrystalTuningMust() ? L::STRING_VALUE_YES : L::STRING_VALUE_NOT);
      }
    }
    // A missing list and an empty one are treated alike: the band row reads not available and the
    // loop below adds nothing.
    const std::vector<std::string> bands =
        cpu.getRadioFreqBandNameList().value_or(std::vector<std::string>{});
    rows.emplace_back(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_NAME,
                      bands.empty() ? na : joined(bands, ", "));
    for (const std::string& band : bands) {
      // Signed formats are used because the lower limit can be negative: limits -20 and 10 with
      // the unit dBm give "-20 - 10 dBm".
      const auto power = cpu.getRadioPowerHPMinMax(band);
      rows.emplace_back(
          strprintf(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_POWER, band.c_str()),
          power ? strprintf("%d - %d %s", power->min, power->max, power->unit.c_str()) : na);
      // The regions are looked up by band name alone, so they are the same for every chip that has
      // this band.
      const auto regions = QRVRadio::getListSupportRegionForBand(band);
      rows.emplace_back(strprintf(L::STRING_CHIP_CAPTION_LEFT_RADIO_FREQ_BAND_REGION, band.c_str()),
                        regions.empty() ? na : joined(regions, ", "));
    }
    out().print(msg().print_string({b}));
  }
  s.finish();
}

// Works in two modes. Without a device it lists the tool's own family table and opens no
// connection; with one it compares that table with the mask the programmer reports, in both
// directions.
void func_argparse_chip_support(const ParsedArgs& args) {
  if (!args.text(opt::device)) {
    ReportBlock b{L::ARGS_CMD_CHIP_SUPPORT_CAPTION_ONLY_SOFTWARE, {}};
    for (const auto& family : QRVProgSign::FAMILIES) b.message_list.push_back(familyRow(family));
    out().print(msg().print_string({b}));
    return;
  }
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const ValueResult<Bytes> mask = prog.getSupportFamily();
  // Has to stay ahead of the loops, which read mask.value without testing it.
  func_argparse_chip_error_cmd(prog, mask);
  ReportBlock b{L::ARGS_CMD_CHIP_SUPPORT_CAPTION_HARDWARE_SOFTWARE, {}};
  for (const auto& family : QRVProgSign::FAMILIES) {
    // Goes through the families the tool knows; one that the programmer lacks keeps its row, with
    // a note in place of its chips.
    if (QrvProgrammer::supportFamilyTest(*mask.value, family.value)) {
      b.message_list.push_back(familyRow(family));
    } else {
      b.message_list.emplace_back(family.name, L::ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_PROGRAMMER);
    }
  }
  // Family 255 means "unknown" and is never listed.
  for (unsigned f = 0; f < QRVProgSign::FAMILY_UNKNOWN; ++f) {
    // The opposite direction, over the numbers 0 to 254: a family found here is listed by its
    // number, because the tool's table has no name for it.
    if (QrvProgrammer::unSupportFamilyTest(*mask.value, f)) {
      b.message_list.emplace_back(std::to_string(f), L::ARGS_CMD_CHIP_SUPPORT_UN_SUPPORT_SOFT);
    }
  }
  out().print(msg().print_string({b}));
}

}  // namespace qrv::cli
