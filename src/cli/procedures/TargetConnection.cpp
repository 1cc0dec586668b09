/*
 * Takes a target chip from a programmer connection to an identified state and hands it to one
 * command as a session. openTargetSession opens the programmer, connectTarget turns a preset into
 * five switches, and func_programmer_connect_swd runs the steps they select, gathering the CHIP
 * report block on the way. Later requests go through the session, which adds that block to their
 * error reports. The sequence asks for a halt, so a command has to call finish when it is done,
 * and a refused argument takes a path that resumes the core as well.
 */
#include "cli/procedures/TargetConnection.h"

#include <chrono>
#include <thread>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/RunFacts.h"
#include "console/Format.h"
#include "console/Output.h"
#include "programmer/TargetRange.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// The pause after an unlock's reboot before the chip is connected again.
constexpr auto UNLOCK_SETTLE = std::chrono::milliseconds(20);

// Puts the rows gathered so far ahead of the message, so the user sees which chip the refusal is
// about.
[[noreturn]] void endWithBlock(const ReportBlock& block, const MessageEvent& message, int code) {
  failShowing({ReportEvent{{block}}, message}, code);
}

// Connects and, when the chip is locked, unlocks it (a mass erase) and
// connects again; a chip that stays locked ends the run.
void unlockIfLocked(QrvProgrammer& prog) {
  auto connect = [&] {
    if (const auto c = prog.swdConnect(); !c.ok()) failSwdConnection(c);
  };
  auto locked = [&] { return need(prog, prog.isLocked()) != 0; };
  connect();
  if (!locked()) return;
  func_argparse_chip_error_cmd(prog, prog.swdChipUnlock());
  func_argparse_chip_error_cmd(prog, prog.swdChipReboot());
  std::this_thread::sleep_for(UNLOCK_SETTLE);
  connect();
  // Successful unlock and reboot requests do not prove the result, so the lock state is read again
  // over the new connection.
  if (locked()) failError(L::ARGS_CMD_APP_CHIP_NOT_UNLOCK, QRVProgMessage::NUMBER_ERROR_NOT_UNLOCK);
}

}  // namespace

ChipConnection func_programmer_connect_swd(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                           bool bLockMsg, bool bConnectFamily, bool bCpuClassInit,
                                           bool bCpuClassSupport, bool bUnlockFirst) {
  // The SWD engine: 0 is started, 1 is left alone, anything else must be
  // stopped fully first. Older firmware does not report it: nothing is sent.
  if (board_info.info && board_info.info->swd_status) {
    const std::uint8_t status = *board_info.info->swd_status;
    // A status of 2 meets both conditions, so the engine gets a full stop and then a start; 0 gets
    // the start alone, and 1 gets neither.
    if (status != 0 && status != 1) func_argparse_chip_error_cmd(prog, prog.swdFullStop());
    if (status != 1) func_argparse_chip_error_cmd(prog, prog.swdStart());
  }
  // This has to come before the common sequence, which reboots and connects once more, so a chip
  // unlocked here then takes the same path as one that was open from the beginning.
  if (bUnlockFirst) unlockIfLocked(prog);

  // Reset, connect and halt the target.
  if (SapiResult r = prog.swdChipReboot(); !r.ok()) failSwdConnection(r);
  ValueResult<SwdConnectInfo> connected = prog.swdConnect();
  if (!connected.ok()) failSwdConnection(connected);
  // A failed halt does not end the run at this point. The new connection replaces the first
  // result, so the ICODE and the support flag used below come from the latest connect.
  if (!prog.swdChipHaltCore().ok()) {
    // One more connection; the halt is not repeated here.
    connected = prog.swdConnect();
    if (!connected.ok()) failSwdConnection(connected);
  }

  // Identify the CPU.
  ChipConnection chip{QRVProgCpu(connected.value->icode), ReportBlock{L::STRING_CAPTION_CHIP, {}}};
  // Both names refer into chip, so the rows and device data added below are part of the value
  // returned at the end.
  QRVProgCpu& cpu = chip.cpu;
  ReportBlock& block = chip.report;
  block.message_list.emplace_back(L::STRING_CHIP_CAPTION_LEFT_ICODE,
                                  strprintf("0x%08X", cpu.icode()));
  if (cpu.isSupportCpu())
    block.message_list.emplace_back(L::STRING_CHIP_CAPTION_LEFT_CPU, *cpu.cpuName());
  const bool programmer_knows = connected.value->b_support;
  // The tool and the programmer must both know the CPU. The first text stands when neither does,
  // and one of the next two lines replaces it when just one side does. They cannot both apply,
  // because this branch is not entered when both sides know the CPU.
  if (!cpu.isSupportCpu() || !programmer_knows) {
    const char* text = L::STRING_ERROR_PROGRAMMER_CPU_UNKNOWN;
    if (programmer_knows) text = L::STRING_ERROR_PROGRAMMER_CPU_UNKNOWN_APP;
    if (cpu.isSupportCpu()) text = L::STRING_ERROR_PROGRAMMER_CPU_UNKNOWN_PROG;
    endWithBlock(block, errorBox({text}), QRVProgMessage::NUMBER_ERROR_PROGRAMMER_CPU_UNKNOWN);
  }

  // Lock state.
  if (bLockMsg) {
    const auto locked = need(prog, prog.isLocked(), {block});
    const bool is_locked = locked != 0;
    block.message_list.emplace_back(L::STRING_CAPTION_LOCK,
                                    is_locked ? L::STRING_VALUE_TRUE : L::STRING_VALUE_FALSE);
    if (is_locked) {
      endWithBlock(block, MessageEvent{MessageLevel::Warning, {L::STRING_ERROR_CHIP_LOCK}},
                   QRVProgMessage::NUMBER_ERROR_CHIP_LOCK);
    }
    // Unlike the earlier halt, this one is checked: with bLockMsg set, the sequence goes on only
    // after the programmer has accepted the halt request.
    func_argparse_chip_error_cmd(prog, prog.swdChipHaltCore(), {block});
  }

  // Family support in the programmer.
  if (bConnectFamily) {
    const auto family = need(prog, prog.swdConnectFamily(), {block});
    if (!family.b_support) {
      endWithBlock(block, errorBox({L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_PROG}),
                   QRVProgMessage::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
    }
  }

  // Device information.
  if (bCpuClassInit) {
    // The windows are filled in a local list and given to the model in one step. A failed read
    // ends the run before setAddrList, so the model is not left with some windows filled and
    // others empty. The CPU is known here, since the check above ends the run otherwise.
    std::vector<DevinfoWindow> windows = *cpu.getAddrList();
    for (DevinfoWindow& w : windows) {
      auto read = need(prog, prog.swdRead(w.addr, w.lenght), {block});
      w.data = std::move(read);
    }
    cpu.setAddrList(std::move(windows));
    noteChip(cpu);
  }

  // Family support in the tool.
  if (bCpuClassSupport && !cpu.isSupport()) {
    // Among the presets only Memory asks for this check, and it also turns on the device
    // information read above.
    block.message_list.emplace_back(L::STRING_CAPTION_FAMILY,
                                    cpu.getFamilyName().value_or(L::STRING_VALUE_N_A));
    endWithBlock(block, errorBox({L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP}),
                 QRVProgMessage::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  return chip;
}

std::pair<std::uint64_t, std::uint64_t> func_programmer_test_addr_lenght(
    const std::string& addr, const std::string& length) {
  // The address is tested first, so when both texts are wrong the user sees the address message.
  const auto a = parseAddressNumber(addr);
  if (!a) failError(L::STRING_ADDR_FORMAT_HELP, QRVProgMessage::NUMBER_ERROR_INVALID_ARG);
  const auto n = parseAddressNumber(length);
  if (!n) failError(L::STRING_LENGHT_FORMAT_HELP, QRVProgMessage::NUMBER_ERROR_INVALID_ARG);
  return {*a, *n};
}

void func_programmer_test_flash(TargetSession& session, std::uint64_t addr, std::uint64_t length) {
  // The range is compared with the areas of the connected chip, so this can run only once a
  // session exists.
  if (rangeInsideChipArea(session.cpu(), addr, length)) return;
  // The range check reports a failed resume without the CHIP block.
  failError(L::STRING_ERROR_FLASH_ADDR_LENGHT, QRVProgMessage::NUMBER_ERROR_INVALID_ARG, [&] {
    func_argparse_chip_error_cmd(session.prog(), session.prog().swdChipResumeCore());
  });
}

void TargetSession::check(const SapiResult& result) {
  func_argparse_chip_error_cmd(prog(), result, {chip_.report});
}

void TargetSession::refuse(const std::string& text, int code) {
  failError(text, code, [this] { finish(); });
}

void TargetSession::finish() {
  // The resume goes through check, so a command whose resume request fails ends with an error
  // instead of looking successful.
  check(prog().swdChipResumeCore());
}

std::uint32_t TargetSession::pageSize() {
  const auto size = cpu().getFlashPageSize();
  if (!size) {
    refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
           QRVProgMessage::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  // refuse does not return, so a value is present whenever this line is reached.
  return *size;
}

ChipConnection connectTarget(ProgrammerConnection& conn, TargetPreset preset) {
  struct Switches {
    bool lock_msg, connect_family, cpu_class_init, cpu_class_support, unlock_first;
  };
  // Each row below fills the five fields in the order they are declared; Memory, for example,
  // turns on everything except unlock_first.
  Switches sw{};
  switch (preset) {
    case TargetPreset::ChipReport:
      sw = {true, false, true, false, false};
      break;
    case TargetPreset::Memory:
      sw = {true, true, true, true, false};
      break;
    case TargetPreset::LockChange:
      sw = {true, true, false, false, false};
      break;
    case TargetPreset::AnyLockState:
      sw = {false, false, false, false, false};
      break;
    case TargetPreset::Unlocked:
      sw = {false, false, true, false, true};
      break;
  }
  return func_programmer_connect_swd(*conn.prog, conn.board_info, sw.lock_msg, sw.connect_family,
                                     sw.cpu_class_init, sw.cpu_class_support, sw.unlock_first);
}

TargetSession openTargetSession(const ParsedArgs& args, TargetPreset preset) {
  ProgrammerConnection conn = func_programmer_connect(args);
  ChipConnection chip = connectTarget(conn, preset);
  // conn is moved only now because connectTarget works on it by reference and needs its programmer
  // and board information.
  return TargetSession(std::move(conn), std::move(chip));
}

}  // namespace qrv::cli
