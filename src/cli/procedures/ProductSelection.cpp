#include "cli/procedures/ProductSelection.h"

#include <algorithm>

#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
using S = QRVProgSign;

bool sameSeName(std::uint8_t a, std::uint8_t b) {
  return ChipFamilies::_get_se_name(a) == ChipFamilies::_get_se_name(b);
}

Refusal several(const std::string& type) {
  return {strprintf(L::ARGS_CMD_APP_FOUND_FINWARE_SOME, type.c_str()), M::NUMBER_ERROR_NOT_FOUND};
}
Refusal notOne(const std::string& type) {
  return {strprintf(L::ARGS_CMD_APP_FOUND_FINWARE_ONE, type.c_str()), M::NUMBER_ERROR_NOT_FOUND};
}
Refusal badIndex(std::int64_t index, const std::string& type) {
  return {strprintf(L::ARGS_CMD_APP_FOUND_FINWARE_INDEX, static_cast<int>(index), type.c_str()),
          M::NUMBER_ERROR_INVALID_ARG};
}

// The single record of a key, bootloader or SE search, or its refusal.
std::variant<FileListEntry, Refusal> pickOne(const std::vector<FileListEntry>& found,
                                             std::optional<std::int64_t> index, std::uint8_t type) {
  const std::string name = S::typeName(type);
  if (found.empty()) return index ? badIndex(*index, name) : notOne(name);
  if (found.size() > 1 && !index) return several(name);
  return found.front();
}

}  // namespace

std::vector<FileListEntry> func_argparse_app_pre_find(const std::vector<FileListEntry>& records,
                                                      std::optional<std::int64_t> slot,
                                                      std::optional<std::uint8_t> family,
                                                      std::optional<std::uint8_t> chip,
                                                      std::uint8_t type,
                                                      std::optional<std::uint32_t> key_slot) {
  std::vector<FileListEntry> found;
  for (const FileListEntry& e : records) {
    const StorageFileRecord& f = e.info;
    if (e.index < static_cast<std::uint32_t>(P::SAPI_SLOT_INDEX_MIN_RANGE) ||
        e.index > static_cast<std::uint32_t>(P::SAPI_SLOT_INDEX_MAX_RANGE))
      continue;
    if (slot && static_cast<std::int64_t>(e.index) != *slot) continue;
    if (key_slot && f.index_key != *key_slot) continue;
    if (f.type != type) continue;
    if (type == S::PKQRV_TYPE_SE) {
      if (family && !sameSeName(f.family, *family)) continue;
    } else {
      if (family && f.family != *family) continue;
      if (chip && f.chip != *chip) continue;
    }
    found.push_back(e);
  }
  if (found.size() > 1) {
    std::uint32_t top = 0;
    for (const auto& e : found) top = std::max(top, e.info.version);
    std::erase_if(found, [&](const FileListEntry& e) { return e.info.version != top; });
  }
  if (found.size() > 1) {
    const std::uint32_t crc = found.front().info.crc32_hex;
    const bool same = std::all_of(found.begin(), found.end(),
                                  [&](const FileListEntry& e) { return e.info.crc32_hex == crc; });
    if (same) {
      const auto lowest = std::min_element(
          found.begin(), found.end(),
          [](const FileListEntry& a, const FileListEntry& b) { return a.index < b.index; });
      found = {*lowest};
    }
  }
  return found;
}

std::variant<Bytes, Refusal> userDataArea(const std::string& text, std::uint8_t family) {
  const std::optional<int> length = ChipFamilies::getUserDataMaxFlashLessCrc(family);
  if (!length)
    return Refusal{strprintf(L::ARGS_CMD_APP_USER_DATA_ERROR_LONG, text.c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};
  std::optional<Bytes> parsed = parseHexBytes(text, HexBlanks::Refused);
  if (!parsed)
    return Refusal{strprintf(L::ARGS_CMD_APP_USER_DATA_ERROR_TYPE, text.c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};
  Bytes data = std::move(*parsed);
  if (data.size() > static_cast<std::size_t>(*length))
    return Refusal{strprintf(L::ARGS_CMD_APP_USER_DATA_ERROR_LONG, text.c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};
  data.resize(static_cast<std::size_t>(*length), 0xFF);
  const std::uint32_t crc = crc32Of(data);
  appendLe(data, crc, 4);
  return data;
}

SelectionOutcome selectProduct(const SelectionInput& in) {
  const std::vector<FileListEntry>& records = in.files->md;
  const ProductOptions& o = in.options;
  std::optional<std::uint8_t> family, chip;
  if (in.chip) {
    family = in.chip->family;
    chip = in.chip->chip;
  }

  // Firmware: an application or a programmer-board image, never both.
  const auto apps = func_argparse_app_pre_find(records, o.firmwareIndex, family, chip,
                                               S::PKQRV_TYPE_APP, std::nullopt);
  const auto boards = func_argparse_app_pre_find(records, o.firmwareIndex, family, chip,
                                                 S::PKQRV_TYPE_PROGBOARD, std::nullopt);
  if (!apps.empty() && !boards.empty())
    return several(S::typeName(S::PKQRV_TYPE_APP) + "|" + S::typeName(S::PKQRV_TYPE_PROGBOARD));
  if (apps.size() > 1) return several(S::typeName(S::PKQRV_TYPE_APP));
  if (boards.size() > 1) return several(S::typeName(S::PKQRV_TYPE_PROGBOARD));
  if (apps.empty() && boards.empty()) {
    if (o.firmwareIndex && *o.firmwareIndex != 0)
      return badIndex(*o.firmwareIndex, S::typeName(S::PKQRV_TYPE_APP));
    return notOne(S::typeName(S::PKQRV_TYPE_APP));
  }
  ProductSelection sel;
  sel.firmware = apps.empty() ? boards.front() : apps.front();
  const StorageFileRecord& fw = sel.firmware.info;
  const bool board = fw.type == S::PKQRV_TYPE_PROGBOARD;
  sel.family = fw.family;
  sel.chip = fw.chip;
  const std::uint32_t key_slot = fw.index_key;

  if (!board) {
    auto key = pickOne(func_argparse_app_pre_find(records, o.keyIndex, sel.family, sel.chip,
                                                  S::PKQRV_TYPE_KEY, key_slot),
                       o.keyIndex, S::PKQRV_TYPE_KEY);
    if (auto* f = std::get_if<Refusal>(&key)) return *f;
    sel.key = std::get<FileListEntry>(key);
  }

  const auto rams = func_argparse_app_pre_find(records, std::nullopt, sel.family, std::nullopt,
                                               S::PKQRV_TYPE_RAMBOOT,
                                               P::PROGRAMMER_SAPI_SLOT_KEY_INDEX_PROGRAMMER);
  if (!rams.empty()) {
    sel.ram_boot.existing = rams.front();
    sel.ram_boot.slot = rams.front().index;
    sel.ram_boot.refill = rams.front().info.version != in.version_boot_ram;
  } else {
    const auto free = in.files->firstFree();
    if (!free)
      return Refusal{L::ARGS_CMD_LOAD_IMAGE_NOT_FOUND_SLOT_FREE_SIZE, M::NUMBER_ERROR_NOT_FOUND};
    sel.ram_boot.slot = *free;
    sel.ram_boot.refill = true;
  }

  const std::uint8_t boot_type = board ? S::PKQRV_TYPE_BOOT_PROGBOARD : S::PKQRV_TYPE_BOOTLOADER;
  auto boot = pickOne(func_argparse_app_pre_find(records, o.bootloaderIndex, sel.family,
                                                 std::nullopt, boot_type, key_slot),
                      o.bootloaderIndex, boot_type);
  if (auto* f = std::get_if<Refusal>(&boot)) return *f;
  sel.bootloader = std::get<FileListEntry>(boot);

  if (ChipFamilies::_get_se_name(sel.family)) {
    auto se = pickOne(func_argparse_app_pre_find(records, o.seIndex, sel.family, std::nullopt,
                                                 S::PKQRV_TYPE_SE, key_slot),
                      o.seIndex, S::PKQRV_TYPE_SE);
    if (auto* f = std::get_if<Refusal>(&se)) return *f;
    sel.se = std::get<FileListEntry>(se);
    const std::string se_name = S::typeName(S::PKQRV_TYPE_SE);
    for (const FileListEntry* needs : {&sel.firmware, &sel.bootloader}) {
      if (needs->info.se_version > sel.se->info.version)
        return Refusal{
            strprintf(L::ARGS_CMD_APP_SE_MIN, S::typeName(needs->info.type).c_str(),
                      static_cast<int>(needs->index), se_name.c_str(), needs->info.se_version,
                      se_name.c_str(), static_cast<int>(sel.se->index), sel.se->info.version),
            M::NUMBER_ERROR_NOT_FOUND};
    }
  }

  if (o.dsk) {
    if (!P::supportTechTest(in.support_tech, P::SUPPORT_TECH_NAMES_DSK))
      return Refusal{strprintf(L::STRING_ERROR_NOT_SUPPORT_TECH, P::SUPPORT_TECH_NAMES_DSK),
                     M::NUMBER_ERROR_NOT_SUPPORT_TECH};
    if (!ChipFamilies::get_dsk(sel.family))
      return Refusal{strprintf(L::ARGS_CMD_APP_DSK_FAMILY_SUPPORT, P::SUPPORT_TECH_NAMES_DSK),
                     M::NUMBER_ERROR_INVALID_ARG};
  }

  auto user = userDataArea(o.userData, sel.family);
  if (auto* f = std::get_if<Refusal>(&user)) return *f;
  sel.user_data = std::get<Bytes>(user);
  sel.lock = !o.noLock;
  sel.dsk = o.dsk;
  return sel;
}

ProductRequest buildProductRequest(const ProductSelection& s, std::uint32_t file_min,
                                   std::uint64_t unix_time) {
  const std::uint32_t none = file_min + func_argparse_app_pre_invalid_id_value;
  ProductRequest r;
  r.family = s.family;
  r.chip = s.chip;
  r.ram_boot = file_min + s.ram_boot.slot;
  r.app = file_min + s.firmware.index;
  r.boot = file_min + s.bootloader.index;
  r.key = s.key ? file_min + s.key->index : none;
  r.se = s.se ? file_min + s.se->index : none;
  r.lock = s.lock;
  r.dsk = s.dsk;
  r.time = static_cast<std::uint32_t>(unix_time);
  r.user_area = s.user_data;
  return r;
}

}  // namespace qrv::cli
