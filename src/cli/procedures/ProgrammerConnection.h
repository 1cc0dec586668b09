#pragma once
// Opening the programmer for a command: the host-link speed search, the
// bootloader-mode branch, the capability check and the firmware-version
// gates. Every function here that ends the run does so through exitRun.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cli/parse/Args.h"
#include "cli/procedures/OptionsFile.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// Application version up to which the older request forms are used.
inline constexpr std::uint32_t FIRMWARE_VERSION_ASYNC_GATE = 0x0000135C;

// A connected programmer; the port closes when this is destroyed.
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

// Asks for the capability mask (common error report on failure) and ends the
// run with 25 when the programmer lacks the named capability; returns the mask.
Bytes func_programmer_support_tech(QrvProgrammer& prog, const std::string& name);

// Firmware gate of the radio test requests on the application version.
bool func_validation_radio_prod(const BoardInfo& info);
// Firmware gate of the asynchronous production upload (report polled).
bool func_validation_flash_prod_wait(const BoardInfo& info);

}  // namespace qrv::cli
