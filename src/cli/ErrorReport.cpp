#include "cli/ErrorReport.h"

#include "cli/App.h"
#include "cli/RunFacts.h"
#include "console/Format.h"
#include "console/Output.h"
#include "programmer/ResultText.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

std::string func_get_cmd_err(const SapiResult& result) {
  return failedRequestText(result);
}

void func_argparse_chip_error_cmd(QrvProgrammer& prog, const SapiResult& result,
                                  const std::vector<ReportBlock>& blocks, bool reboot) {
  // After a stop signal the run ends at the first check, whatever the result:
  // no request goes out any more, so nothing after it could succeed.
  exitIfStopped();
  if (result.ok()) return;
  const bool log_failed = flashedButLogFailed(result);
  const std::string text = func_get_cmd_err(result);
  noteFailureText(text);
  if (result.last_status) noteLastStatus(result.last_status->status);
  if (log_failed) {
    showWarning(text);
  } else {
    showError(text);
  }
  if (!blocks.empty()) showReport(blocks);
  if (reboot) prog.reboot();
  exitRun(log_failed ? QRVProgMessage::NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL
                     : QRVProgMessage::NUMBER_ERROR_PROGRAMMER_CMD);
}

BoardInfo need(QrvProgrammer& prog, BoardInfoResult result, const std::vector<ReportBlock>& blocks,
               bool reboot) {
  return detail::takeRecord(prog, result, result.info, blocks, reboot);
}

KeyList need(QrvProgrammer& prog, KeyListResult result, const std::vector<ReportBlock>& blocks,
             bool reboot) {
  if (result.ok() && !result.mask_dict) result.errcode = ERRCODE_WRONG_DATA_LEN;
  std::vector<KeyListEntry> entries =
      detail::takeRecord(prog, result, result.value, blocks, reboot);
  return KeyList{std::move(entries), std::move(*result.mask_dict)};
}

std::string capabilityFailureText(const char* capability, const SapiResult& failed) {
  return strprintf(L::STRING_ERROR_SUPPORT_TECH, capability) + "\n\n" + func_get_cmd_err(failed);
}

MessageEvent errorBox(std::initializer_list<std::string> messages) {
  return MessageEvent{MessageLevel::Error, std::vector<std::string>(messages)};
}

void failSwdConnection(const SapiResult& failed) {
  exitIfStopped();
  noteFailureText(func_get_cmd_err(failed) + "\n" + L::STRING_ERROR_PROGRAMMER_NOT_CONNECT_SWD);
  out().emit(errorBox({func_get_cmd_err(failed), L::STRING_ERROR_PROGRAMMER_NOT_CONNECT_SWD}));
  exitRun(QRVProgMessage::NUMBER_ERROR_PROGRAMMER_NOT_CONNECT_SWD);
}

}  // namespace qrv::cli
