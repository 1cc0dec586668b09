/*
 * Builds the programmer's report as blocks of captioned rows and prints it in a separate step. The
 * board and serial number blocks come from information already read, while most other rows are
 * requested from the programmer one by one, and only outside its bootloader. A failed request
 * costs its own row or block and does not stop the report. Failures of the radio, clock and IDC10
 * requests are also collected as warnings, which the caller can show or leave out.
 */
#include "cli/reports/InfoReport.h"

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "programmer/QRVDeviceSn.h"
#include "programmer/QRVRadio.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// Optional versions and user data flags get a row only when present or set, so a missing row means
// not reported or not valid; there is no row saying no.
ReportBlock boardBlock(const BoardInfo& info) {
  ReportBlock b{L::STRING_INFO_CAPTION_CENTER_BOARD, {}};
  auto& rows = b.message_list;
  // Padded to 16 hex digits, so 0x1a2b prints as 0000000000001a2b. The cast makes the argument
  // match the llx format.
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
  // False selects local time, as in the two clock rows further down.
  rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_BUILD_TIME, timeText(info.timestamp, false));
  if (info.b_user_data_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA, L::STRING_VALUE_YES);
  if (info.b_user_data_pin_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA_PIN, L::STRING_VALUE_YES);
  if (info.b_user_data_idc_valid)
    rows.emplace_back(L::STRING_INFO_CAPTION_LEFT_USER_DATA_IDC, L::STRING_VALUE_YES);
  return b;
}

// An invalid serial number gives a single row saying so; the raw bytes and decoded fields are left
// out because they would carry no meaning.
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
  // Padded to at least six digits: 42 prints as 000042, and a longer number is not cut.
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_SEQUENCE,
                              strprintf("%06u", sn.sequence));
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_CRC8, strprintf("0x%02x", sn.crc8));
  b.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SN_VALID,
                              L::STRING_INFO_CAPTION_LEFT_SN_VALID_YES);
  return b;
}

ReportBlock radioBlock(const RadioTestState& s) {
  ReportBlock b{L::STRING_CAPTION_RADIO, {}};
  // A mode without a name is shown as idle, and the other fields of the state are then skipped.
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
  // The same counter has a different unit in each mode: a count for the packet stream,
  // milliseconds for the others. The modem mode gets no remaining row.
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
  return capabilityFailureText(name, failed);
}

}  // namespace

// The board information must hold a value, since it is dereferenced without a check; callers have
// to deal with a failed request first.
InfoReport func_argparse_info_print_text(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                         const OptionsRecord& options) {
  QRVProgMessage& m = msg();
  const BoardInfo& info = *board_info.info;
  std::vector<ReportBlock> blocks = {boardBlock(info), serialBlock(info)};
  std::vector<std::string> warnings;

  // In the bootloader none of these requests is sent, so the report then has just the board and
  // serial number blocks and no warnings.
  if (!info.bootloader_mode) {
    ReportBlock speed{L::STRING_CAPTION_SPEED, {}};
    // Taken from the options record and not from the programmer, so the speed block has at least
    // this row even if the three requests below fail.
    speed.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_SAPI_SPEED,
                                    std::to_string(rememberedSpeed(options)));
    // A speed that cannot be read only loses its row; unlike the capabilities below, it adds no
    // warning.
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

    // Decided from the board information alone, before any radio request is sent.
    if (func_validation_radio_prod(info)) {
      if (auto r = prog.radiotestGet(); r.ok()) {
        blocks.push_back(radioBlock(*r.value));
      } else {
        warnings.push_back(func_get_cmd_err(r));
      }
    }

    // When this request itself fails, the clock and IDC10 blocks are both left out without a
    // warning, as it is not known whether they are supported.
    if (auto tech = prog.supportTech(); tech.ok()) {
      if (QrvProgrammer::supportTechTest(*tech.value, QrvProgrammer::SUPPORT_TECH_NAMES_RTC)) {
        if (auto r = prog.rtcc_get(); r.ok()) {
          ReportBlock rtc{L::STRING_INFO_CAPTION_CENTER_RTC, {}};
          // Both rows format one reading, so UTC and local time describe the same instant.
          rtc.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_RTC_UTC,
                                        timeText(*r.value, true));
          rtc.message_list.emplace_back(L::STRING_INFO_CAPTION_LEFT_RTC_LOCAL,
                                        timeText(*r.value, false));
          blocks.push_back(std::move(rtc));
        } else {
          warnings.push_back(capabilityWarning(QrvProgrammer::SUPPORT_TECH_NAMES_RTC, r));
        }
      }
      if (QrvProgrammer::supportTechTest(*tech.value, QrvProgrammer::SUPPORT_TECH_NAMES_IDC10)) {
        if (auto r = prog.getIdc(); r.ok()) {
          // Copied into a vector of its own because the row takes it over by move, and the shared
          // constant must stay intact.
          std::vector<std::string> picture(QRVProgMessage::IDC10_VIEW_RECTANGLE.begin(),
                                           QRVProgMessage::IDC10_VIEW_RECTANGLE.end());
          blocks.push_back(ReportBlock{
              L::STRING_INFO_CAPTION_CENTER_IDC10,
              {ReportRow::multi(std::move(picture),
                                m.get_idc_text(std::span<const std::uint8_t>(*r.value), false))}});
        } else {
          warnings.push_back(capabilityWarning(QrvProgrammer::SUPPORT_TECH_NAMES_IDC10, r));
        }
      }
    }
  }

  return {std::move(blocks), std::move(warnings)};
}

// With warnings wanted but none collected, an empty section is still printed to keep the layout.
void showInfoReport(const InfoReport& report, bool warnings) {
  showReport(report.blocks);
  if (!warnings) return;
  if (report.warnings.empty()) {
    out().print(msg().aplly_warning(""));  // layout only: the empty section
  } else {
    // The messages go out together as one event, not as one event each.
    out().emit(MessageEvent{MessageLevel::Warning, report.warnings});
  }
}

}  // namespace qrv::cli
