// The key slot and storage commands: "keyInfo" lists the loaded keys,
// "keyStore" loads a key package, "keyReset" clears one or all key slots and
// "storageInfo" shows the pages of the programmer's file storage. A key text
// is checked before any port is opened, and never reaches the debug log in
// full: its check value stands for it there.

#include <climits>
#include <string>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/StorageIndex.h"
#include "console/Format.h"
#include "console/Output.h"
#include "link/DebugLog.h"
#include "packages/QRVProgSign.h"
#include "packages/StoragePackage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

std::string keyTypeText(std::uint8_t type) {
  if (type == QrvProgrammer::KEY_SLOT_MANUFACTURER) return L::STRING_CHIP_LEFT_KEYS_MANUFACTURER;
  if (type == QrvProgrammer::KEY_SLOT_CUSTOM) return L::STRING_CHIP_LEFT_KEYS_CUSTOM;
  return L::STRING_VALUE_N_A;
}

// Owner names are known for manufacturer keys only.
std::string keyOwnerText(const KeyRecord& key) {
  if (key.type != QrvProgrammer::KEY_SLOT_MANUFACTURER) return L::STRING_VALUE_N_A;
  return QRVProgSign::keyOwnerName(key.crc32).value_or(L::STRING_VALUE_N_A);
}

std::string pageStatusText(std::uint8_t status) {
  switch (status) {
    case QrvProgrammer::STORAGE_STATUS_FREE:
      return L::STRING_VALUE_FREE;
    case QrvProgrammer::STORAGE_STATUS_PARTIALLY:
      return L::STRING_VALUE_PARTIALLY;
    case QrvProgrammer::STORAGE_STATUS_FILE:
      return L::STRING_VALUE_FILE;
    case QrvProgrammer::STORAGE_STATUS_RESERVED:
      return L::STRING_VALUE_RESERVED;
    case QrvProgrammer::STORAGE_STATUS_SYSTEM:
      return L::STRING_VALUE_SYSTEM;
    case QrvProgrammer::STORAGE_STATUS_BRICK:
      return L::STRING_VALUE_BRICK;
    default:
      return L::STRING_VALUE_UNKNOWN;
  }
}

void printTable(const ReportTable& table) {
  showTable(table);
}

}  // namespace

void func_argparse_keys(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto keys = need(prog, prog.getKeyIndexInfoAll());
  ReportTable table{L::STRING_CHIP_CAPTION_KEYS,
                    {L::STRING_CHIP_LEFT_KEYS_INDEX, L::STRING_CHIP_LEFT_KEYS_TYPE,
                     L::STRING_CHIP_LEFT_KEYS_CRC32, L::STRING_CHIP_LEFT_KEYS_NAME},
                    {}};
  for (const KeyListEntry& k : keys.entries)
    table.row_list.push_back({std::to_string(k.index), keyTypeText(k.info.type),
                              strprintf("0x%X", k.info.crc32), keyOwnerText(k.info)});
  printTable(table);
}

void func_argparse_load_key(const ParsedArgs& args) {
  const KeyText key = checkedKeyText(args.text(opt::package).value_or(""));
  const std::optional<std::int64_t> index = args.integer(opt::slot_index);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  dlog::info(strprintf("keyStore: key package with check value 0x%08X", key.check));
  const auto keys = need(prog, prog.getKeyIndexInfoAll());
  for (const KeyListEntry& k : keys.entries) {
    if (k.info.crc32 == key.check) {
      showInfo(strprintf(L::ARGS_CMD_LOAD_KEY_INDEX_OK_ALREDY, static_cast<int>(k.index)));
      return;
    }
  }
  const IndexMask& mask = keys.mask;
  std::uint32_t slot = 0;
  if (index) {
    slot = checkedSlotIndex(*index, mask);
  } else {
    const auto free = mask.firstFree();
    if (!free)
      failError(L::ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_FIND_FREE,
                M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_FIND);
    slot = *free;
  }
  func_argparse_chip_error_cmd(prog, prog.setKeyIndexInfo(mask.min + slot, key.package));
  showInfo(strprintf(L::ARGS_CMD_LOAD_KEY_INDEX_INFO_OK_LOAD, static_cast<int>(slot)));
}

void func_argparse_clear_key(const ParsedArgs& args) {
  const std::optional<std::int64_t> index = args.integer(opt::slot_index);
  if (index &&
      (*index < QrvProgrammer::KEY_SLOT_MIN_INDEX || *index > QrvProgrammer::KEY_SLOT_MAX_INDEX))
    failIndexRange(QrvProgrammer::KEY_SLOT_MIN_INDEX, QrvProgrammer::KEY_SLOT_MAX_INDEX, *index);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto mask = need(prog, prog.getStogareKeyMask());
  if (!index) {
    for (std::uint32_t n : mask.entries())
      func_argparse_chip_error_cmd(prog, prog.clearKeyIndex(mask.min + n));
    showInfo(L::ARGS_CMD_CLEAR_KEY_INFO_CLEAR_ALL);
    return;
  }
  const std::uint32_t slot = checkedSlotIndex(*index, mask);
  if (maskBit(mask.mask, slot))
    func_argparse_chip_error_cmd(prog, prog.clearKeyIndex(mask.min + slot));
  showInfo(strprintf(L::ARGS_CMD_CLEAR_KEY_INFO_CLEAR, static_cast<int>(slot)));
}

void func_argparse_storage(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto info = need(prog, prog.getStogareInfo());
  ReportTable table{L::ARGS_CMD_STORAGE_CAPTION,
                    {L::STRING_VALUE_INDEX, L::ARGS_CMD_STORAGE_RAW_ADDR,
                     L::ARGS_CMD_STORAGE_RAW_ERASE_COUNT, L::ARGS_CMD_STORAGE_RAW_STATUS},
                    {}};
  for (std::uint32_t page = 0; page < info.count_page; ++page) {
    const auto p = need(prog, prog.getStogarePageInfo(page));
    const std::uint64_t addr =
        std::uint64_t{info.storage_base} + std::uint64_t{page} * info.clacter_size;
    table.row_list.push_back({std::to_string(page),
                              strprintf("0X%llX", static_cast<unsigned long long>(addr)),
                              std::to_string(p.erase_count), pageStatusText(p.status)});
  }
  printTable(table);
}

}  // namespace qrv::cli
