/*
 * Lays stored packages out as table rows, one text per column. slotColumns fixes the column order,
 * and slotRow and the free-space row of slotTable follow it by position, so a column added,
 * removed or moved must change in all three. A value that does not apply to a package's type, or
 * that the lookups do not know, becomes the "not available" text.
 */
#include "cli/reports/SlotReport.h"

#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

std::string sizeText(std::uint64_t bytes) {
  // Exactly 1024 bytes still print as "1024"; 1536 print as "1.50k".
  if (bytes > 1024) return strprintf("%3.2fk", static_cast<double>(bytes) / 1024.0);
  return std::to_string(bytes);
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // A text of blanks alone has no first character to keep; without this return, substr would get
  // npos as its start and throw.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::vector<std::string> slotColumns() {
  return {L::ARGS_CMD_SLOTS_INDEX,   L::ARGS_CMD_SLOTS_TYPE,     L::ARGS_CMD_SLOTS_SIZE,
          L::ARGS_CMD_SLOTS_CRC32,   L::ARGS_CMD_SLOTS_FILENAME, L::ARGS_CMD_SLOTS_PACKED,
          L::ARGS_CMD_SLOTS_VERSION, L::ARGS_CMD_SLOTS_OBJ,      L::STRING_CAPTION_CHIP,
          L::STRING_CAPTION_FAMILY,  L::STRING_CAPTION_SE,       L::ARGS_CMD_SLOTS_IKEY};
}

std::vector<std::string> slotRow(const FileListEntry& e, const IndexMask& key_mask) {
  const StorageFileRecord& f = e.info;
  const std::string na = L::STRING_VALUE_N_A;
  const QRVProgSign::PackageType* type = QRVProgSign::packageType(f.type);
  const std::string type_name = type ? QRVProgSign::typeName(f.type) : na;
  const auto names = QRVProgSign::_get_chip_family_int_to_str(f.family, f.chip);
  const QRVProgSign::FamilyInfo* family = QRVProgSign::familyInfo(f.family);
  // These flags also guard the dereferences below: names and family are used only where the lookup
  // succeeded. A package whose type is unknown shows neither chip nor family, even if the numbers
  // resolve.
  const bool show_chip = type && QRVProgSign::pkqrv_type_chip(type_name) && names;
  const bool show_family = type && QRVProgSign::pkqrv_type_family(f.type) && family;
  // Two index values mark a package without a slot key of its own and show no number. Other
  // indexes count from the mask's minimum: index 10 with a minimum of 8 shows 2.
  const bool no_key = f.index_key == QrvProgrammer::PROGRAMMER_SAPI_SLOT_KEY_INDEX_FREE ||
                      f.index_key == QrvProgrammer::PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER;
  return {std::to_string(e.index),
          type_name,
          sizeText(f.size_hex),
          strprintf("0x%08X", f.crc32_hex),
          trimmed(f.filename),
          timeText(f.timestamp, false),
          f.type == QRVProgSign::PKQRV_TYPE_KEY ? na : versionText(f.version),
          QRVProgSign::obj_parse_int_to_str(f.pkqrvObj).value_or(na),
          show_chip ? names->chip : na,
          show_family ? std::string(family->name) : na,
          QRVProgSign::_get_se_name(f.family).value_or(na),
          no_key ? na : std::to_string(static_cast<std::int64_t>(f.index_key) - key_mask.min)};
}

ReportTable slotTable(const FileList& files, const IndexMask& key_mask, std::uint64_t free_bytes) {
  ReportTable table{L::ARGS_CMD_SLOTS_CAPTION, slotColumns(), {}};
  for (const FileListEntry& e : files.md) table.row_list.push_back(slotRow(e, key_mask));
  // Sized from the header, so the row keeps the table's width when columns are added. Positions 1
  // and 2 are the type and size columns.
  std::vector<std::string> free_row(table.row.size(), L::STRING_VALUE_N_A);
  free_row[1] = L::STRING_VALUE_FREE;
  free_row[2] = sizeText(free_bytes);
  table.row_list.push_back(free_row);
  return table;
}

}  // namespace qrv::cli
