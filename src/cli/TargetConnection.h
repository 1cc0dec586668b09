#pragma once
// The target connection sequence every command on the target chip runs, the
// parsing of address and length arguments, and the range check of the flash
// commands. Each ends the run with its message and exit code on failure.

#include <cstdint>
#include <string>
#include <utility>

#include "console/QRVProgMessage.h"
#include "programmer/QRVProgCpu.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

struct ChipConnection {
  QRVProgCpu cpu;
  // The "CHIP" block built on the way (ICODE, CPU, LOCK, FAMILY as far as
  // reached); callers pass it to the common error report of later requests.
  ReportBlock report;
};

// Brings the SWD engine into a known state, reboots, connects and halts the
// target and identifies its CPU; then, as switched on: refuses a locked chip
// (bLockMsg), connects the chip family in the programmer (bConnectFamily),
// reads the device-information windows into the chip model (bCpuClassInit)
// and refuses a family the tool does not support (bCpuClassSupport).
// Exit codes: 3 no SWD connection, 4 unknown CPU, 29 locked, 30 unknown
// family, 2 any other failed request.
ChipConnection func_programmer_connect_swd(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                           bool bLockMsg, bool bConnectFamily, bool bCpuClassInit,
                                           bool bCpuClassSupport);

// Parses the address and length texts (decimal, or hexadecimal after "0x");
// ends the run with 27 and its message when either is not a number. Runs
// before any connection is opened.
std::pair<std::uint64_t, std::uint64_t> func_programmer_test_addr_lenght(const std::string& addr,
                                                                         const std::string& length);

// Returns when the range lies inside one memory area of the chip; otherwise
// prints the error, resumes the core, disconnects and ends the run with 27.
void func_programmer_test_flash(QrvProgrammer& prog, const QRVProgCpu& cpu, std::uint64_t addr,
                                std::uint64_t length);

}  // namespace qrv::cli
