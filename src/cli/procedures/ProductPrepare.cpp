#include "cli/procedures/ProductPrepare.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/TargetConnection.h"
#include "cli/reports/ReportText.h"
#include "cli/reports/SlotReport.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"
#include "packages/ShippedFirmware.h"

namespace qrv::cli {

namespace {

namespace fs = std::filesystem;
using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
using S = QRVProgSign;

constexpr std::size_t kHexBytesPerLine = 13;

void refreshRamBootloader(QrvProgrammer& prog, const ProductSelection& sel,
                          std::uint32_t version_boot_ram, std::uint32_t file_min,
                          FileListEntry& record) {
  const ChipFamilies::FamilyInfo* family = ChipFamilies::familyInfo(sel.family);
  const std::string path = ramBootloaderPath(family ? family->name : "", version_boot_ram);
  // The shipped package is read before the outdated one is cleared, so that a
  // missing file leaves the programmer as it was.
  const PreparedPackage pkg = func_argparse_load_image_start(path, S::PKQRV_TYPE_RAMBOOT);
  const std::uint32_t file = file_min + sel.ram_boot.slot;
  if (sel.ram_boot.existing) func_argparse_chip_error_cmd(prog, prog.clearFile(file));
  const auto free = need(prog, prog.getStogareFreeBytes());
  if (pkg.payload.size() > free.free_bytes)
    failError(L::ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE, M::NUMBER_ERROR_INVALID_ARG);
  func_argparse_load_file_final(prog, file, pkg, fs::path(path).filename().string());
  const auto info = need(prog, prog.getFileInfo(file));
  record = FileListEntry{sel.ram_boot.slot, info};
}

std::string flag(bool on) {
  return on ? L::STRING_VALUE_TRUE : L::STRING_VALUE_FALSE;
}

}  // namespace

ProductOptions productOptions(const ParsedArgs& args) {
  ProductOptions o;
  o.firmwareIndex = args.integer(opt::firmwareIndex);
  o.bootloaderIndex = args.integer(opt::bootloaderIndex);
  o.keyIndex = args.integer(opt::keyIndex);
  o.seIndex = args.integer(opt::seIndex);
  for (const std::string& v : args.list(opt::options)) {
    if (v == PRODUCT_OPTION_DSK) o.dsk = true;
    if (v == PRODUCT_OPTION_NO_LOCK) o.noLock = true;
  }
  o.userData = args.text(opt::userData).value_or(USER_DATA_DEFAULT);
  return o;
}

std::string ramBootloaderPath(const std::string& family_name, std::uint32_t version) {
  return (programDirectory() / shipped::ramBootloaderRelativePath(family_name, version)).string();
}

std::string conv2Decimal(std::span<const std::uint8_t> bytes, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (i) text += separator;
    text += strprintf("%05u", static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]));
  }
  return text;
}

std::vector<std::string> hexLines(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < bytes.size(); i += kHexBytesPerLine)
    lines.push_back(hexBytes(bytes.subspan(i, std::min(kHexBytesPerLine, bytes.size() - i))));
  return lines;
}

PreparedProduct func_argparse_app_pre(ProgrammerConnection& conn, const ParsedArgs& args,
                                      bool connect_chip) {
  QrvProgrammer& prog = *conn.prog;
  const BoardInfo& board = *conn.board_info.info;
  if (!board.version_boot_ram) failSilently(M::NUMBER_ERROR_INVALID_ARG);

  PreparedProduct out_;
  out_.files = need(prog, prog.getStogareFileInfoAll());
  const auto key_mask = need(prog, prog.getStogareKeyMask());

  SelectionInput in;
  in.files = &out_.files;
  in.version_boot_ram = *board.version_boot_ram;
  in.options = productOptions(args);
  if (const auto chip = args.text(opt::chip))
    in.chip = ChipFamilies::_get_chip_family_str_to_int(*chip);

  if (connect_chip) {
    const std::optional<std::string> name =
        connectTarget(conn, TargetPreset::Unlocked).cpu.getChipName();
    const std::optional<ChipFamily> connected =
        name ? ChipFamilies::_get_chip_family_str_to_int(*name) : std::nullopt;
    if (args.text(opt::chip)) {
      if (!name || *name != *args.text(opt::chip))
        failError(L::ARGS_CMD_APP_CHIP_CONNECT_NOT_MATCH, M::NUMBER_ERROR_NOT_UNLOCK);
    } else {
      in.chip = connected;
    }
  }

  // The capability mask is read before anything is chosen, so that a missing
  // DSK capability is refused before the RAM bootloader is refreshed.
  in.support_tech = need(prog, prog.supportTech());

  SelectionOutcome outcome = selectProduct(in);
  if (const auto* f = std::get_if<Refusal>(&outcome)) failError(*f);
  ProductSelection& sel = std::get<ProductSelection>(outcome);

  FileListEntry ram_record;
  if (sel.ram_boot.refill)
    refreshRamBootloader(prog, sel, *board.version_boot_ram, out_.files.min, ram_record);
  else
    ram_record = *sel.ram_boot.existing;

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  out_.request = buildProductRequest(
      sel, out_.files.min,
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));

  std::vector<FileListEntry> chosen = {sel.firmware, sel.bootloader, ram_record};
  if (sel.key) chosen.push_back(*sel.key);
  if (sel.se) chosen.push_back(*sel.se);
  std::sort(chosen.begin(), chosen.end(),
            [](const FileListEntry& a, const FileListEntry& b) { return a.index < b.index; });
  ReportTable table{L::ARGS_CMD_APP_CAPTION_CENTER_SELECT_SLOTS, slotColumns(), {}};
  for (const FileListEntry& e : chosen) table.row_list.push_back(slotRow(e, key_mask));
  out_.print_info.tables[out_.print_info.blocks.size()] = table;
  out_.print_info.blocks.push_back(msg().print_row(table));

  ReportBlock extra{L::ARGS_CMD_APP_CAPTION_CENTER_SELECT_ADD_SLOTS, {}};
  extra.message_list.emplace_back(P::SUPPORT_TECH_NAMES_DSK, flag(sel.dsk));
  extra.message_list.emplace_back(L::STRING_CAPTION_LOCK, flag(sel.lock));
  const std::vector<std::string> data = hexLines(sel.user_data);
  std::vector<std::string> captions(data.size());
  if (!captions.empty()) captions[0] = L::ARGS_CMD_AUTO_GET_FLASH_LEFT_USER_DATA;
  extra.message_list.push_back(ReportRow::multi(captions, data));
  out_.print_info.blocks.push_back(extra);
  out_.selection = std::move(sel);
  return out_;
}

}  // namespace qrv::cli
