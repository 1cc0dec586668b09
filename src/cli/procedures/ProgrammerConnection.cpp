/*
 * Tries the programmer's port at one speed after another until valid board information comes back,
 * then hands the caller the open connection with that information and the options record. A speed
 * without an answer costs one attempt, while a port that does not open ends the run at once. The
 * other functions work on what a connection yields: one fetches the capability mask and ends the
 * run if a named capability is missing, two compare the application version with a fixed gate.
 */
#include "cli/procedures/ProgrammerConnection.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/RunFacts.h"
#include "cli/parse/OptionNames.h"
#include "cli/reports/InfoReport.h"
#include "cli/reports/PortFailureText.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/Prompt.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// The bootloader-mode branch: report, warning and, when an application is
// installed, the question whether to start it. Always ends the run with 0.
[[noreturn]] void bootloaderMode(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                 const OptionsRecord& options) {
  QRVProgMessage& m = msg();
  showInfoReport(func_argparse_info_print_text(prog, board_info, options), false);
  if (board_info.info->app_slot_free) {
    showWarning(L::STRING_ERROR_DEBUG_MODE_APP_FREE);
  } else {
    showWarning(
        std::string(L::STRING_ERROR_DEBUG_MODE) + "\n" +
        strprintf(L::STRING_ERROR_DEBUG_MODE_OK_NOT, L::STRING_VALUE_YES, L::STRING_VALUE_NOT));
    if (askYesNo(m, std::cin)) {
      func_argparse_chip_error_cmd(prog, prog.runApp());
      showInfo(L::STRING_ERROR_VALUE_SUCCESS);
    }
  }
  exitRun(QRVProgMessage::NUMBER_OK);
}

}  // namespace

ProgrammerConnection func_programmer_connect(const ParsedArgs& args, bool boot_check) {
  ProgrammerConnection conn;
  conn.options = func_programmer_get_option();
  const std::string device = args.text(opt::device).value_or("");
  const int remembered = rememberedSpeed(conn.options);

  std::vector<int> tried;
  for (int speed : connectionSpeeds(args.integer(opt::baudrate), remembered)) {
    auto prog = std::make_unique<QrvProgrammer>(device, speed);
    if (!prog->connect()) {
      std::string text = strprintf(L::STRING_ERROR_NOT_OPEN_PORT, device.c_str());
      // The reason belongs to the port inside `prog`, so it is read before `prog` goes away.
      const std::string why = portFailureText(prog->channel().link().port().openFailure());
      if (!why.empty()) text += "\n" + why;
      failError(text, QRVProgMessage::NUMBER_ERROR_NOT_OPEN_PORT);
    }
    // Holds the speeds at which the port opened, for the text of the final error.
    tried.push_back(speed);
    BoardInfoResult board_info = prog->getBoardInfo();
    // No answer at this speed, a malformed reply or a refusal alike: the
    // port closes with `prog` and the next speed is tried.
    if (!board_info.ok()) continue;
    noteBoard(*board_info.info);
    if (speed != remembered) {
      // Stored only when it differs from the remembered speed, and before the bootloader branch:
      // that branch ends the run, and the speed found would be lost.
      conn.options[OPTIONS_KEY_UART_SAPI_SPEED] = speed;
      func_programmer_set_option(conn.options);
    }
    if (board_info.info->bootloader_mode && boot_check) {
      bootloaderMode(*prog, board_info, conn.options);
    }
    conn.prog = std::move(prog);
    conn.board_info = std::move(board_info);
    return conn;
  }
  // Reached only when no speed gave board information; failError ends the run, so nothing is
  // returned here.
  failError(std::string(L::STRING_ERROR_NOT_CONEECT_FINWARE) + "\n" + noAnswerText(tried),
            QRVProgMessage::NUMBER_ERROR_NOT_CONECT_FINWARE);
}

Bytes func_programmer_support_tech(QrvProgrammer& prog, const std::string& name) {
  Bytes mask = need(prog, prog.supportTech());
  if (!QrvProgrammer::supportTechTest(mask, name)) {
    failError(strprintf(L::STRING_ERROR_NOT_SUPPORT_TECH, name.c_str()),
              QRVProgMessage::NUMBER_ERROR_NOT_SUPPORT_TECH);
  }
  return mask;
}

// The comparison is strict: 0x135C itself still counts as old, 0x135D is the first version to
// pass.
bool func_validation_radio_prod(const BoardInfo& info) {
  return info.version > FIRMWARE_VERSION_ASYNC_GATE;
}

bool func_validation_flash_prod_wait(const BoardInfo& info) {
  return info.version > FIRMWARE_VERSION_ASYNC_GATE;
}

}  // namespace qrv::cli
