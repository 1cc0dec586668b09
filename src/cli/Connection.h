#pragma once
// Opening the programmer for a command, the host-side options file, the common
// error report that ends a run on a failed programmer result, the capability
// check, the firmware-version gates and the tool's directories.
//
// Every function here that "ends the run" does so through exitRun after
// closing the programmer connection; it never returns in that case.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Args.h"
#include "console/QRVProgMessage.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// The options record: the options file's JSON object, key order kept.
using OptionsRecord = nlohmann::ordered_json;

inline constexpr const char* OPTIONS_FILE_NAME = "options.json";
inline constexpr const char* OPTIONS_KEY_UART_SAPI_SPEED = "uart_sapi_sped";
inline constexpr const char* STORAGE_DIR_NAME = "QRVStorage";
inline constexpr const char* STORAGE_SUBDIR_PROG7 = "prog7";
inline constexpr const char* STORAGE_SUBDIR_QR = "PROG_QR";
// Remembered host-link speed when the options file holds no valid one.
inline constexpr int UART_SAPI_SPEED_DEFAULT = 230400;
// Application version up to which the older request forms are used.
inline constexpr std::uint32_t FIRMWARE_VERSION_ASYNC_GATE = 0x0000135C;

// The user's home + "/QRVStorage/" (+ sub + "/"), created when missing,
// always with a trailing separator.
std::string qrvUserStoragePath(const std::optional<std::string>& sub = std::nullopt);
// Absolute directory of the running executable; data files ship below it.
std::string func_prog_dir_get();
// Directory of the daily debug log (the executable's directory).
std::string getScriptPath();

// Full path of the options file.
std::string optionsFilePath();
// Reads and validates the options file; a missing, unreadable or non-object
// file gives an empty object. Never fails.
OptionsRecord func_programmer_get_option();
// Sets "uart_sapi_sped" to the default unless it is one of the three valid
// speeds. Other keys are left as they are.
void func_programmer_get_option_valid(OptionsRecord& options);
// Replaces the options file: tab-indented JSON, keys in their order, no final
// line break. A failure to write is ignored.
void func_programmer_set_option(const OptionsRecord& options);
// The remembered speed of a validated options record.
int rememberedSpeed(const OptionsRecord& options);
// Speeds to try in order: the given one alone, else the three speeds with the
// remembered one first and the others in their usual order.
std::vector<int> connectionSpeeds(std::optional<std::int64_t> requested, int remembered);

struct ProgrammerConnection {
  std::unique_ptr<QrvProgrammer> prog;  // connected
  BoardInfoResult board_info;           // `info` always set
  OptionsRecord options;
};

// Opens the programmer named by --device, trying the host-link speeds (see
// connectionSpeeds) and remembering the one that answered. With boot_check
// set, a programmer in its bootloader gets the bootloader-mode report and
// question, and the run ends with 0. Ends the run with 1 when the port cannot
// be opened and with 49 when no speed gives a valid board information.
ProgrammerConnection func_programmer_connect(const ParsedArgs& args, bool boot_check = true);

// The common error report: nothing when `result` succeeded; otherwise prints
// the failed-request text (as a warning for last status 77, else as an
// error), then `blocks`, reboots the programmer when asked, disconnects it
// and ends the run with 56 (status 77) or 2.
void func_argparse_chip_error_cmd(QrvProgrammer& prog, const SapiResult& result,
                                  const std::vector<ReportBlock>& blocks = {}, bool reboot = false);
// The failed-request text of a result.
std::string func_get_cmd_err(const SapiResult& result);

// Asks for the capability mask (common error report on failure) and ends the
// run with 25 when the programmer lacks the named capability.
ValueResult<Bytes> func_programmer_support_tech(QrvProgrammer& prog, const std::string& name);

// Firmware gates on the application version of the board information.
bool func_validation_flash_prod_wait(const BoardInfo& info);
bool func_validation_radio_prod(const BoardInfo& info);

// The programmer part of the "info" report (defined with the information
// commands): the laid-out report and the warning section.
std::pair<std::string, std::string> func_argparse_info_print_text(QrvProgrammer& prog,
                                                                  const BoardInfoResult& board_info,
                                                                  const OptionsRecord& options);

}  // namespace qrv::cli
