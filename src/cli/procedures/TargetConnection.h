#pragma once
// A command's session with the target chip: the programmer connection, the
// target connection sequence run with one of a few named presets, and the
// checks of address and length arguments. Each function ends the run with its
// message and exit code on failure; the port closes when the session is
// destroyed (on every path out of the handler).

#include <cstdint>
#include <string>
#include <utility>

#include "cli/ErrorReport.h"
#include "cli/Refusal.h"
#include "cli/parse/Args.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/QRVProgMessage.h"
#include "programmer/QRVProgCpu.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

struct ChipConnection {
  QRVProgCpu cpu;
  // The "CHIP" block built on the way (ICODE, CPU, LOCK, FAMILY as far as
  // reached); passed to the common error report of later requests.
  ReportBlock report;
};

// Brings the SWD engine into a known state; when bUnlockFirst is set,
// connects, and unlocks a locked chip (ending the run with 59 when it stays
// locked); then reboots, connects and halts the target and identifies its
// CPU; then, as switched on: refuses a locked chip
// (bLockMsg), connects the chip family in the programmer (bConnectFamily),
// reads the device-information windows into the chip model (bCpuClassInit)
// and refuses a family the tool does not support (bCpuClassSupport).
// Exit codes: 3 no SWD connection, 4 unknown CPU, 29 locked, 30 unknown
// family, 2 any other failed request. Commands use it through a preset.
ChipConnection func_programmer_connect_swd(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                           bool bLockMsg, bool bConnectFamily, bool bCpuClassInit,
                                           bool bCpuClassSupport, bool bUnlockFirst = false);

// The connection sequences the target commands need.
enum class TargetPreset {
  ChipReport,    // a locked chip refused, device information read (chipInfo, chipRadio)
  Memory,        // every check: unlocked, family known to programmer and tool (flash commands)
  LockChange,    // a locked chip refused, family connected (chipLock)
  AnyLockState,  // no checks, so that a locked chip is accepted (chipUnlock)
  Unlocked,      // a locked chip unlocked first, device information read (product selection)
};

class TargetSession {
 public:
  TargetSession(ProgrammerConnection conn, ChipConnection chip)
      : conn_(std::move(conn)), chip_(std::move(chip)) {}

  QrvProgrammer& prog() { return *conn_.prog; }
  const QRVProgCpu& cpu() const { return chip_.cpu; }
  const BoardInfo& board() const { return *conn_.board_info.info; }

  // The common error report of a request made after the sequence, with the
  // CHIP block.
  void check(const SapiResult& result);
  // The record of a successful request; otherwise the same report as check.
  template <class R>
  auto need(R result) {
    return cli::need(prog(), std::move(result), {chip_.report});
  }
  // Prints the error, resumes the core (a refused argument must not leave the
  // target halted) and ends the run with `code`.
  [[noreturn]] void refuse(const std::string& text, int code);
  [[noreturn]] void refuse(const Refusal& refusal) { refuse(refusal.text, refusal.code); }
  // Resumes the core; the end of every successful command that halted it.
  void finish();
  // The page size of the chip. The presets that read the device information
  // refuse chips whose family the tool cannot decode, so a missing value
  // ends the run as an unknown family.
  std::uint32_t pageSize();

 private:
  ProgrammerConnection conn_;
  ChipConnection chip_;
};

// Connects the programmer named by the arguments and runs the sequence of
// the preset.
TargetSession openTargetSession(const ParsedArgs& args, TargetPreset preset);
// The sequence of the preset on a programmer connection that is open already
// (commands that read the programmer's storage before the target).
ChipConnection connectTarget(ProgrammerConnection& conn, TargetPreset preset);

// Parses the address and length texts (decimal, or hexadecimal after "0x");
// ends the run with 27 and its message when either is not a number. Runs
// before any connection is opened.
std::pair<std::uint64_t, std::uint64_t> func_programmer_test_addr_lenght(const std::string& addr,
                                                                         const std::string& length);

// Returns when the range lies inside one memory area of the chip; otherwise
// prints the error, resumes the core and ends the run with 27.
void func_programmer_test_flash(TargetSession& session, std::uint64_t addr, std::uint64_t length);

}  // namespace qrv::cli
