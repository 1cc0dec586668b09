// The preset commands: "presetInfo" lists the production requests stored in
// the programmer, "presetSet" stores one built by the product selection, and
// "presetReset" clears them. Names and indexes are checked before any port is
// opened.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProductPrepare.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/StorageIndex.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/ChipFamilies.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
using S = QRVProgSign;

using Presets = std::array<PresetRecord, P::PRESET_MAX + 1>;

// The caption for the index in lower case. It serves as the name of a preset stored without --name
// and as the reserved name in the comparison further down, so both uses must go through this
// function.
std::string defaultName(int index) {
  return lower(strprintf(L::ARGS_CMD_AUTO_GET_FLASH_CAPTION_CENTER, index));
}

// Both fields are optional, and presetReset treats each of the four combinations differently.
struct PresetOptions {
  std::optional<std::int64_t> index;
  std::optional<std::string> name;
};

// Needs no programmer, so the commands call it first and a bad index or name ends the run before
// connecting.
PresetOptions checkedPresetOptions(const ParsedArgs& args) {
  PresetOptions o{args.integer(opt::index), args.text(opt::name)};
  // Later code casts the index to an array subscript and to a byte without testing it again; this
  // range check is what permits that.
  if (o.index && (*o.index < P::PRESET_MIN || *o.index > P::PRESET_MAX))
    failIndexRange(P::PRESET_MIN, P::PRESET_MAX, *o.index);
  if (o.name && o.name->empty())
    failError(L::ARGS_CMD_PRESET_SET_NAME_LENGHT_ZERO_ERROR, M::NUMBER_ERROR_STRING_LEGHT_ZERO);
  // size() counts bytes, not characters: a letter that takes two bytes in UTF-8 uses up two of the
  // allowed length.
  if (o.name && o.name->size() > P::PRESET_MAX_LENGHT_NAME)
    failError(
        strprintf(L::ARGS_CMD_PRESET_SET_NAME_LENGHT_ERROR,
                  static_cast<int>(P::PRESET_MAX_LENGHT_NAME), static_cast<int>(o.name->size())),
        M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE);
  return o;
}

// The capability test, then presets 0 to 9 in order.
Presets readPresets(QrvProgrammer& prog) {
  func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_PRESETS);
  Presets presets;
  for (int i = P::PRESET_MIN; i <= P::PRESET_MAX; ++i) {
    const auto p = need(prog, prog.presetInfo(static_cast<std::uint8_t>(i)));
    // The record is stored at its own index, which lets presetReset look one up directly by the
    // index the user gave.
    presets[static_cast<std::size_t>(i)] = p;
  }
  return presets;
}

void info(const std::string& text) {
  showInfo(text);
}

// The preset holds absolute file numbers, while the user knows slots counted from the start of the
// storage. file_min, the lowest file number, converts between the two.
ReportBlock presetBlock(const PresetRecord& p, std::uint32_t file_min) {
  const std::string unknown = L::STRING_VALUE_UNKNOWN;
  const auto names = ChipFamilies::_get_chip_family_int_to_str(p.family, p.chip);
  const ChipFamilies::FamilyInfo* family = ChipFamilies::familyInfo(p.family);
  // With file_min 100, file 103 is shown as "003". The subtraction is done in signed 64 bits, so a
  // number below file_min comes out negative instead of wrapping to a huge value.
  auto slot = [&](std::uint32_t absolute) {
    return strprintf("%03d", static_cast<int>(static_cast<std::int64_t>(absolute) - file_min));
  };
  // The "no package" marker is shifted by file_min just like a real slot, so it has to be compared
  // with the absolute numbers in the record, before slot() is applied.
  const std::uint32_t none = file_min + func_argparse_app_pre_invalid_id_value;
  ReportBlock b{strprintf(L::ARGS_CMD_AUTO_GET_FLASH_CAPTION_CENTER, p.index), {}};
  b.message_list.emplace_back(L::STRING_CAPTION_NAME, p.name);
  b.message_list.emplace_back(L::STRING_CAPTION_FAMILY, family ? family->name : unknown);
  b.message_list.emplace_back(L::STRING_CAPTION_CHIP, names ? names->chip : unknown);
  // A preset without a key describes a programmer-board image: the two packages get other type
  // names and the key row is left out.
  if (p.key == none) {
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_PROGBOARD), slot(p.app));
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_BOOT_PROGBOARD), slot(p.boot));
  } else {
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_APP), slot(p.app));
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_BOOTLOADER), slot(p.boot));
    b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_KEY), slot(p.key));
  }
  if (p.se != none) b.message_list.emplace_back(L::STRING_CAPTION_SE, slot(p.se));
  b.message_list.emplace_back(S::typeName(S::PKQRV_TYPE_RAMBOOT), slot(p.program_ram));
  b.message_list.emplace_back(L::STRING_CAPTION_LOCK,
                              p.lock ? L::STRING_VALUE_TRUE : L::STRING_VALUE_FALSE);
  // Two levels: an absent value means the record says nothing about DSK and gives no row; a
  // present one is shown as true or false.
  if (p.dsk)
    b.message_list.emplace_back(P::SUPPORT_TECH_NAMES_DSK,
                                *p.dsk ? L::STRING_VALUE_TRUE : L::STRING_VALUE_FALSE);
  const std::vector<std::string> data = hexLines(p.chunk_02);
  // The row needs as many captions as data lines, so the others stay blank and only the first is
  // labelled. The test covers empty user data, where there is no first caption to set.
  std::vector<std::string> captions(data.size());
  if (!captions.empty()) captions[0] = L::ARGS_CMD_AUTO_GET_FLASH_LEFT_USER_DATA;
  b.message_list.push_back(ReportRow::multi(captions, data));
  return b;
}

// Passes the answer through the error check, so that the callers' success messages follow only a
// clear that was accepted.
void clearOne(QrvProgrammer& prog, const PresetRecord& p) {
  func_argparse_chip_error_cmd(prog, prog.clearPreset(p.index));
}

}  // namespace

void func_argparse_info_preset(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const Presets presets = readPresets(prog);
  // Read while the programmer is still open, since presetBlock needs the lowest file number after
  // the release.
  const auto mask = need(prog, prog.getStogareFileMask());
  conn.prog.reset();

  std::vector<ReportBlock> blocks;
  for (const PresetRecord& p : presets)
    if (!p.bFree) blocks.push_back(presetBlock(p, mask.min));
  if (blocks.empty()) {
    info(L::ARGS_CMD_PRESET_ALL_EMPTY);
    return;
  }
  showReport(blocks);
}

// Settles everything that can refuse the request (index, identical content, name) before the
// single write at the end, so a refused run leaves the stored presets as they were.
void func_argparse_set_preset(const ParsedArgs& args) {
  const PresetOptions o = checkedPresetOptions(args);
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const Presets presets = readPresets(prog);
  const PreparedProduct product = func_argparse_app_pre(conn, args, args.has(opt::autoFlash));

  int index = 0;
  // A given index is taken as it is, whether or not that preset is in use; only the automatic
  // choice looks for a free one.
  if (o.index) {
    index = static_cast<int>(*o.index);
  } else {
    const auto free =
        std::find_if(presets.begin(), presets.end(), [](const PresetRecord& p) { return p.bFree; });
    if (free == presets.end()) failError(L::ARGS_CMD_PRESET_SET_FOUND, M::NUMBER_ERROR_NOT_FOUND);
    index = free->index;
  }
  // Encodes the new request into the same three chunks the programmer returns for a stored preset,
  // so that the two can be compared byte by byte.
  const ProductRequestChunks req =
      productRequestChunks(encodeProductRequest(product.request), product.request.user_area.size());
  // All three chunks must match for a preset to count as the same product. The name plays no part:
  // the same product under a new name is still reported as already stored.
  for (const PresetRecord& p : presets) {
    if (!p.bFree && p.chunk_01 == req.chunk_01 && p.chunk_02 == req.chunk_02 &&
        p.chunk_03 == req.chunk_03) {
      failInfo(strprintf(L::ARGS_CMD_PRESET_SET_OK_ALREDY, p.index, p.name.c_str()),
               M::NUMBER_ERROR_ALREDY);
    }
  }
  std::string name = defaultName(index);
  if (o.name) {
    // Compares with presets in use only; the name left in a free record does not block its reuse.
    for (const PresetRecord& p : presets)
      if (!p.bFree && p.name == *o.name)
        failError(strprintf(L::ARGS_CMD_PRESET_SET_OK_ALREDY_NAME, p.index),
                  M::NUMBER_ERROR_ALREDY);
    name = *o.name;
  }
  // A default name may be used only for its own index. For index 3, the default name of preset 3
  // is accepted in upper or lower case, but that of preset 5 is refused, as it would point to the
  // wrong preset.
  if (lower(name) != defaultName(index)) {
    for (int i = P::PRESET_MIN; i <= P::PRESET_MAX; ++i)
      if (lower(name) == defaultName(i))
        failError(strprintf(L::ARGS_CMD_PRESET_SET_ERROR_RESERVED_NAME, name.c_str()),
                  M::NUMBER_ERROR_RESERVED);
  }

  // The product is shown only once every check has passed, just before it is stored.
  showReport(product.print_info);
  func_argparse_chip_error_cmd(
      prog, prog.setAutoOptionsFlash(static_cast<std::uint8_t>(index), product.request, name));
  info(strprintf(L::ARGS_CMD_PRESET_SET_SAVE_OK, index, name.c_str()));
}

// Selects by what was given: nothing clears all used presets, index and name together must agree
// on one preset, a name alone is searched for, and an index alone is taken directly.
void func_argparse_reset_preset(const ParsedArgs& args) {
  const PresetOptions o = checkedPresetOptions(args);
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const Presets presets = readPresets(prog);

  if (!o.name && !o.index) {
    // Free presets are skipped, so no command is sent for them. Clearing goes one by one: if one
    // is refused, those before it are already cleared.
    for (const PresetRecord& p : presets)
      if (!p.bFree) clearOne(prog, p);
    info(L::ARGS_CMD_PRESET_CLEAR_ALL);
    return;
  }
  if (o.name && o.index) {
    // The name acts as a confirmation of the index; if the preset is free or named differently,
    // nothing is cleared.
    const PresetRecord& p = presets[static_cast<std::size_t>(*o.index)];
    if (p.bFree || p.name != *o.name)
      failWarning(strprintf(L::ARGS_CMD_PRESET_NOT_FOUND_INDEX_NAME, static_cast<int>(*o.index),
                            o.name->c_str()),
                  M::NUMBER_ERROR_NOT_FOUND);
    clearOne(prog, p);
    info(strprintf(L::ARGS_CMD_PRESET_CLEAR_INDEX_NAME, p.index, p.name.c_str()));
    return;
  }
  if (o.name) {
    // Free records are passed over even if their name matches. The comparison is exact, including
    // upper and lower case.
    const auto found = std::find_if(presets.begin(), presets.end(), [&](const PresetRecord& p) {
      return !p.bFree && p.name == *o.name;
    });
    if (found == presets.end())
      failWarning(strprintf(L::ARGS_CMD_PRESET_NOT_FOUND_NAME, o.name->c_str()),
                  M::NUMBER_ERROR_NOT_FOUND);
    clearOne(prog, *found);
    info(strprintf(L::ARGS_CMD_PRESET_CLEAR_INDEX_NAME, found->index, found->name.c_str()));
    return;
  }
  // An empty preset named by its index is already clear: nothing is sent and
  // the run succeeds, as for a cleared one.
  const PresetRecord& p = presets[static_cast<std::size_t>(*o.index)];
  // The branches above have returned for every other combination, so the index is known to be set
  // here.
  if (p.bFree) {
    info(strprintf(L::ARGS_CMD_PRESET_CLEAR_INDEX, p.index));
    return;
  }
  clearOne(prog, p);
  info(strprintf(L::ARGS_CMD_PRESET_CLEAR_INDEX_NAME, p.index, p.name.c_str()));
}

}  // namespace qrv::cli
