// The flash commands: reading, writing and erasing the target's memory
// ("flashRead", "flashData", "flashFile", "erasePage", "eraseUserData",
// "eraseMass") and changing its lock state ("chipLock", "chipUnlock",
// "chipReboot"). Argument errors end the run before the programmer is opened
// or, where they need the chip model, before anything is erased or written.

#include <filesystem>
#include <string>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/RunFacts.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/FlashInputs.h"
#include "cli/procedures/TargetConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/ProgressEvents.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "programmer/FlashWriter.h"
#include "programmer/TargetRange.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

std::string argText(const ParsedArgs& args, std::string_view option) {
  return args.text(option).value_or("");
}

// The package kind of flashData's bytes in the ledger.
constexpr const char* kDataPackage = "DATA";

// The stage name of an image write's progress events.
constexpr const char* kWriteStage = "write";

// Writes an image with the status lines of each chunk.
FlashWriteResult writeImageWithStatus(QrvProgrammer& prog, ByteView image, std::uint32_t start,
                                      std::uint32_t page_size) {
  QRVProgMessage& m = msg();
  out().print(m.get_caption_info());
  ProgrammerFlashTarget target(prog);
  ProgressEvents events(out(), kWriteStage);
  FlashWriteResult result =
      func_argparse_swd_flash_write_file(target, start, image, page_size, [&](const ChunkEvent& e) {
        out().write(m.print_message(chunkStatusLine(e)));  // the status lines a person reads
        if (out().mode() == OutputMode::Json) events.update(e.end - start, image.size());
      });
  if (result.ok()) out().print("");
  return result;
}

// The file a flash command writes, for the run's ledger record: its kind
// is its extension ("HEX", "S19", "BIN" ...).
void noteFlashedFile(const std::string& filename, std::size_t max_size) {
  std::string kind = std::filesystem::path(filename).extension().string();
  if (!kind.empty()) kind.erase(0, 1);
  if (const std::optional<Bytes> file = readBoundedFile(filename, max_size))
    notePackageFile(upper(kind), "", *file);
}

// Connects, checks the range and writes the image.
void flashImage(const ParsedArgs& args, std::uint64_t start, const Bytes& image,
                std::size_t max_file_size) {
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  func_programmer_test_flash(s, start, image.size());
  noteFlashedFile(argText(args, opt::filename), max_file_size);
  const FlashWriteResult written =
      writeImageWithStatus(s.prog(), image, static_cast<std::uint32_t>(start), s.pageSize());
  if (!written.ok()) s.check(*written.failed);
  s.finish();
}

// Writes a secure-boot key-token pair into the chip's key page.
void func_argparse_swd_flash_token(const ParsedArgs& args, const Bytes& token_encrypt,
                                   const Bytes& token_sign) {
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  const std::optional<KeyTokenLayout> layout = keyTokenLayout(s.cpu());
  if (!layout) {
    s.refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
             M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  noteFlashedFile(argText(args, opt::filename), MAX_KEY_FILE_SIZE);
  ProgrammerFlashTarget target(s.prog());
  const TokenWriteResult written = writeKeyTokens(target, *layout, token_encrypt, token_sign);
  if (!written.ok()) s.check(*written.failed);
  showInfo(L::ARGS_CMD_TOKEN_OK_LOAD);
  s.finish();
}

}  // namespace

void func_argparse_swd_lock(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::LockChange);
  s.check(s.prog().swdChipLock());
  s.check(s.prog().swdChipReboot());
  showInfo(L::ARGS_CMD_SWD_LOCK_OK);
}

void func_argparse_swd_unlock(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::AnyLockState);
  s.check(s.prog().swdChipUnlock());
  s.check(s.prog().swdChipReboot());
  showInfo(L::ARGS_CMD_SWD_UNLOCK_OK);
}

void func_argparse_swd_reboot(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const SapiResult r = prog.swdChipReboot();
  if (!r.ok()) failSwdConnection(r);
  showInfo(L::ARGS_CMD_SWD_REBOOT_OK);
}

void func_argparse_swd_flash_pageerase(const ParsedArgs& args) {
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, opt::address), argText(args, opt::length));
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  const QRVProgCpu& cpu = s.cpu();
  func_programmer_test_flash(s, addr, length);
  // The user-data area is erased as a whole only.
  if (rangeInsideArea(addr, length, cpu.getUserDataAddr(), cpu.getUserDataSize())) {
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
  showInfo(L::ARGS_CMD_FLASH_PAGEERASE_OK);
  s.finish();
}

void func_argparse_swd_flash_erase_user_data(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  const auto addr = s.cpu().getUserDataAddr();
  const auto size = s.cpu().getUserDataSize();
  if (!addr || !size) {
    s.refuse(L::STRING_ERROR_PROGRAMMER_FAMILY_UNKNOWN_APP,
             M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN);
  }
  s.check(s.prog().swdPageErase(*addr, *size));
  showInfo(L::ARGS_CMD_FLASH_ERASE_USER_DATA_OK);
  s.finish();
}

void func_argparse_swd_masserase(const ParsedArgs& args) {
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  s.check(s.prog().swdChipMassErase());
  showInfo(L::ARGS_CMD_FLASH_MASSERASE_OK);
  s.finish();
}

void func_argparse_swd_flash_write(const ParsedArgs& args) {
  const std::optional<Bytes> data = parseFlashDataText(argText(args, opt::data));
  if (!data) failError(L::ARGS_CMD_FLASH_WRITE_DATA_ERROR_TYPE, M::NUMBER_ERROR_PACKAGE_ERROR_TYPE);
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, opt::address), std::to_string(data->size()));
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  func_programmer_test_flash(s, addr, length);
  notePackageFile(kDataPackage, "", *data);
  // Written as given over whatever the flash holds: no page is erased first.
  s.check(s.prog().swdFlashWriteLoop(static_cast<std::uint32_t>(addr), *data));
  s.finish();
  showInfo(L::ARGS_CMD_FLASH_WRITE_OK);
}

void func_argparse_swd_flash_read(const ParsedArgs& args) {
  const auto [addr, length] =
      func_programmer_test_addr_lenght(argText(args, opt::address), argText(args, opt::length));
  TargetSession s = openTargetSession(args, TargetPreset::Memory);
  func_programmer_test_flash(s, addr, length);
  const Bytes read = s.need(
      s.prog().swdReadLoop(static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(length)));
  bool saved = true;
  if (const auto path = args.text(opt::outFile)) {
    saved = writeFileAtomic(*path, read).ok();
    if (saved) {
      showInfo(strprintf(L::STRING_ERROR_FILE_OK, path->c_str()));
    } else {
      showWarning(strprintf(L::STRING_ERROR_FILE_FAILED, path->c_str()));
    }
  } else {
    out().emit(DumpEvent{addr, read});
  }
  s.finish();
  // The warning is on the console already; a read that was not kept is no success.
  if (!saved) failSilently(M::NUMBER_ERROR_SAVE_FILE);
}

void func_argparse_swd_flash(const ParsedArgs& args) {
  const std::string filename = argText(args, opt::filename);
  switch (flashFileKind(filename)) {
    case FlashFileKind::HexOrSrec: {
      std::optional<FlatImage> image = readImageFile(filename);
      if (!image) failError(L::ARGS_CMD_FLASH_NOT_LOAD_FILE, M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR);
      flashImage(args, image->base, image->data, MAX_IMAGE_TEXT_FILE_SIZE);
      return;
    }
    case FlashFileKind::Binary: {
      const std::optional<std::string> address = args.text(opt::address);
      if (!address) failError(L::ARGS_CMD_FLASH_NOT_ADDR_BIN, M::NUMBER_ERROR_INVALID_ARG);
      const std::optional<Bytes> data = readBinaryFile(filename);
      if (!data) failError(L::ARGS_CMD_FLASH_NOT_LOAD_FILE, M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR);
      const std::uint64_t addr =
          func_programmer_test_addr_lenght(*address, std::to_string(data->size())).first;
      flashImage(args, addr, *data, MAX_BINARY_FILE_SIZE);
      return;
    }
    case FlashFileKind::KeyPair: {
      const KeyPairResult pair = QRVProgSign::parseKeyPare(filename);
      if (!pair.ok()) failError(pair.error_str, M::NUMBER_ERROR_INVALID_ARG);
      func_argparse_swd_flash_token(args, pair.token_encrypt_list, pair.token_sign_list);
      return;
    }
    case FlashFileKind::Unsupported:
      failError(L::ARGS_CMD_FLASH_BIN_HEX_ERROR, M::NUMBER_ERROR_INVALID_ARG);
  }
}

}  // namespace qrv::cli
