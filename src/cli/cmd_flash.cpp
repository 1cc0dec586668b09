// The flash commands: reading, writing and erasing the target's memory
// ("flashRead", "flashData", "flashFile", "erasePage", "eraseUserData",
// "eraseMass") and changing its lock state ("chipLock", "chipUnlock",
// "chipReboot"). Argument errors end the run before the programmer is opened
// or, where they need the chip model, before anything is erased or written.

#include <fstream>
#include <string>

#include "cli/App.h"
#include "cli/Connection.h"
#include "cli/FlashInputs.h"
#include "cli/Handlers.h"
#include "cli/TargetConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"
#include "programmer/FlashWriter.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

[[noreturn]] void refuse(const std::string& text, int code) {
  out().print(msg().print_error(text));
  exitRun(code);
}

// The programmer opened for a command, with the target connection sequence run.
struct TargetSession {
  ProgrammerConnection conn;
  ChipConnection chip;

  QrvProgrammer& prog() { return *conn.prog; }
  const QRVProgCpu& cpu() const { return chip.cpu; }
  // The common error report of a request made after the sequence.
  void check(const SapiResult& r) { func_argparse_chip_error_cmd(prog(), r, {chip.report}); }
  void resumeCore() { check(prog().swdChipResumeCore()); }
  // Ends the run with `code` after resuming the core: a refused argument
  // must not leave the target halted.
  [[noreturn]] void refuse(const std::string& text, int code) {
    out().print(msg().print_error(text));
    resumeCore();
    prog().disconnect();
    exitRun(code);
  }
  // The page size of a supported chip. The sequence has refused chips whose
  // family the tool cannot decode, so a missing value means the same.
  std::uint32_t pageSize() {
    const auto size = cpu().getFlashPageSize();
    if (!size)
      refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
             M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
    return *size;
  }
};

TargetSession openTarget(const ParsedArgs& args, bool bLockMsg, bool bConnectFamily,
                         bool bCpuClassInit, bool bCpuClassSupport) {
  ProgrammerConnection conn = func_programmer_connect(args);
  ChipConnection chip = func_programmer_connect_swd(
      *conn.prog, conn.board_info, bLockMsg, bConnectFamily, bCpuClassInit, bCpuClassSupport);
  return TargetSession{std::move(conn), std::move(chip)};
}

// Every switch on: the memory commands need an unlocked chip whose family
// both the programmer and the tool know.
TargetSession openMemoryTarget(const ParsedArgs& args) {
  return openTarget(args, true, true, true, true);
}

// [start, start + size) holds the whole range (the inside test of the range check).
bool insideArea(std::uint64_t addr, std::uint64_t length, std::optional<std::uint32_t> start,
                std::optional<std::uint32_t> size) {
  if (!start || !size) return false;
  const std::uint64_t end = std::uint64_t{*start} + *size;
  return addr >= *start && addr < end && addr + length > *start && addr + length <= end;
}

std::string argText(const ParsedArgs& args, const char* option) {
  return args.text(option).value_or("");
}

// Writes an image with the status lines of each chunk.
FlashWriteResult writeImageWithStatus(QrvProgrammer& prog, ByteSpan image, std::uint32_t start,
                                      std::uint32_t page_size) {
  QRVProgMessage& m = msg();
  out().print(m.get_caption_info());
  ProgrammerFlashTarget target(prog);
  FlashWriteResult result = func_argparse_swd_flash_write_file(
      target, start, image, page_size,
      [&m](const ChunkEvent& e) { out().write(m.print_message(chunkStatusLine(e))); });
  if (result.ok()) out().print("");
  return result;
}

// Connects, checks the range and writes the image.
void flashImage(const ParsedArgs& args, std::uint64_t start, const Bytes& image) {
  TargetSession s = openMemoryTarget(args);
  func_programmer_test_flash(s.prog(), s.cpu(), start, image.size());
  const FlashWriteResult written =
      writeImageWithStatus(s.prog(), image, static_cast<std::uint32_t>(start), s.pageSize());
  if (!written.ok()) s.check(*written.failed);
  s.resumeCore();
  s.prog().disconnect();
}

// Writes a secure-boot key-token pair into the chip's key page.
void func_argparse_swd_flash_token(const ParsedArgs& args, const Bytes& token_encrypt,
                                   const Bytes& token_sign) {
  TargetSession s = openMemoryTarget(args);
  const std::optional<KeyTokenLayout> layout = keyTokenLayout(s.cpu());
  if (!layout) {
    s.refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
             M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  ProgrammerFlashTarget target(s.prog());
  const TokenWriteResult written = writeKeyTokens(target, *layout, token_encrypt, token_sign);
  if (!written.ok()) s.check(*written.failed);
  out().print(msg().print_info(L::ARGS_CMD_TOKEN_OK_LOAD));
  s.resumeCore();
  s.prog().disconnect();
}

}  // namespace

void func_argparse_swd_lock(const ParsedArgs& args) {
  TargetSession s = openTarget(args, true, true, false, false);
  s.check(s.prog().swdChipLock());
  s.check(s.prog().swdChipReboot());
  out().print(msg().print_info(L::ARGS_CMD_SWD_LOCK_OK));
  s.prog().disconnect();
}

void func_argparse_swd_unlock(const ParsedArgs& args) {
  // Every switch off, so that a locked chip is accepted.
  TargetSession s = openTarget(args, false, false, false, false);
  s.check(s.prog().swdChipUnlock());
  s.check(s.prog().swdChipReboot());
  out().print(msg().print_info(L::ARGS_CMD_SWD_UNLOCK_OK));
  s.prog().disconnect();
}

void func_argparse_swd_reboot(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const SapiResult r = prog.swdChipReboot();
  if (!r.ok()) {
    QRVProgMessage& m = msg();
    out().print(m.aplly_error(m.get_caption_error() + m.print_message(func_get_cmd_err(r)) +
                              m.print_message(L::STRING_ERROR_PROGRAMMER_NOT_CONNECT_SWD)));
    prog.disconnect();
    exitRun(M::NUMBER_ERROR_PROGRAMMER_NOT_CONNECT_SWD);
  }
  out().print(msg().print_info(L::ARGS_CMD_SWD_REBOOT_OK));
  prog.disconnect();
}

void func_argparse_swd_flash_pageerase(const ParsedArgs& args) {
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, "--address"), argText(args, "--length"));
  TargetSession s = openMemoryTarget(args);
  const QRVProgCpu& cpu = s.cpu();
  func_programmer_test_flash(s.prog(), cpu, addr, length);
  // The user-data area is erased as a whole only.
  if (insideArea(addr, length, cpu.getUserDataAddr(), cpu.getUserDataSize())) {
    if (length != *cpu.getUserDataSize())
      s.refuse(L::ARGS_CMD_FLASH_PAGEERASE_USER_DATA_ANLIG_INVALID, M::NUMBER_ERROR_INVALID_ARG);
  } else {
    const std::uint32_t page = s.pageSize();
    if (addr % page != 0)
      s.refuse(L::ARGS_CMD_FLASH_PAGEERASE_ADDR_ANLIG_INVALID, M::NUMBER_ERROR_INVALID_ARG);
    if (length % page != 0)
      s.refuse(L::ARGS_CMD_FLASH_PAGEERASE_LENGHT_ANLIG_INVALID, M::NUMBER_ERROR_INVALID_ARG);
  }
  s.check(
      s.prog().swdPageErase(static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(length)));
  out().print(msg().print_info(L::ARGS_CMD_FLASH_PAGEERASE_OK));
  s.resumeCore();
  s.prog().disconnect();
}

void func_argparse_swd_flash_erase_user_data(const ParsedArgs& args) {
  TargetSession s = openMemoryTarget(args);
  const auto addr = s.cpu().getUserDataAddr();
  const auto size = s.cpu().getUserDataSize();
  if (!addr || !size) {
    s.refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
             M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  s.check(s.prog().swdPageErase(*addr, *size));
  out().print(msg().print_info(L::ARGS_CMD_FLASH_ERASE_USER_DATA_OK));
  s.resumeCore();
  s.prog().disconnect();
}

void func_argparse_swd_masserase(const ParsedArgs& args) {
  TargetSession s = openMemoryTarget(args);
  s.check(s.prog().swdChipMassErase());
  out().print(msg().print_info(L::ARGS_CMD_FLASH_MASSERASE_OK));
  s.resumeCore();
  s.prog().disconnect();
}

void func_argparse_swd_flash_write(const ParsedArgs& args) {
  const std::optional<Bytes> data = parseFlashDataText(argText(args, "--data"));
  if (!data) refuse(L::ARGS_CMD_FLASH_WRITE_DATA_ERROR_TYPE, M::NUMBER_ERROR_PACKAGE_ERROR_TYPE);
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, "--address"), std::to_string(data->size()));
  TargetSession s = openMemoryTarget(args);
  func_programmer_test_flash(s.prog(), s.cpu(), addr, length);
  // Written as given over whatever the flash holds: no page is erased first.
  s.check(s.prog().swdFlashWriteLoop(static_cast<std::uint32_t>(addr), *data));
  s.resumeCore();
  out().print(msg().print_info(L::ARGS_CMD_FLASH_WRITE_OK));
  s.prog().disconnect();
}

void func_argparse_swd_flash_read(const ParsedArgs& args) {
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, "--address"), argText(args, "--length"));
  TargetSession s = openMemoryTarget(args);
  func_programmer_test_flash(s.prog(), s.cpu(), addr, length);
  const ValueResult<Bytes> read =
      s.prog().swdReadLoop(static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(length));
  s.check(read);
  QRVProgMessage& m = msg();
  if (const auto path = args.text("--outFile")) {
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(read.value->data()),
               static_cast<std::streamsize>(read.value->size()));
    file.close();
    if (file) {
      out().print(m.print_info(strprintf(L::STRING_ERROR_FILE_OK, path->c_str())));
    } else {
      out().print(m.print_warning(strprintf(L::STRING_ERROR_FILE_FAILED, path->c_str())));
    }
  } else {
    out().print(m.print_dump(*read.value));
  }
  s.resumeCore();
  s.prog().disconnect();
}

void func_argparse_swd_flash(const ParsedArgs& args) {
  const std::string filename = argText(args, "filename");
  switch (flashFileKind(filename)) {
    case FlashFileKind::HexOrSrec: {
      std::optional<FlatImage> image = readImageFile(filename);
      if (!image) refuse(L::ARGS_CMD_FLASH_NOT_LOAD_FILE, M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR);
      flashImage(args, image->base, image->data);
      return;
    }
    case FlashFileKind::Binary: {
      const std::optional<std::string> address = args.text("--address");
      if (!address) refuse(L::ARGS_CMD_FLASH_NOT_ADDR_BIN, M::NUMBER_ERROR_INVALID_ARG);
      const std::optional<Bytes> data = readBinaryFile(filename);
      if (!data) refuse(L::ARGS_CMD_FLASH_NOT_LOAD_FILE, M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR);
      const std::uint64_t addr =
          func_programmer_test_addr_lenght(*address, std::to_string(data->size())).first;
      flashImage(args, addr, *data);
      return;
    }
    case FlashFileKind::KeyPair: {
      const KeyPairResult pair = QRVProgSign::parseKeyPare(filename);
      if (!pair.ok()) refuse(pair.error_str, M::NUMBER_ERROR_INVALID_ARG);
      func_argparse_swd_flash_token(args, pair.token_encrypt_list, pair.token_sign_list);
      return;
    }
    case FlashFileKind::Unsupported:
      refuse(L::ARGS_CMD_FLASH_BIN_HEX_ERROR, M::NUMBER_ERROR_INVALID_ARG);
  }
}

}  // namespace qrv::cli
