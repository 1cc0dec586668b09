// The chip-family table and its lookups.

#include "packages/ChipFamilies.h"

#include <iterator>

namespace qrv {

namespace {

// In each of these arrays the position is the chip code, counted from one: here ZGM130S037HGN is
// chip 1 and ZGM130S037HGN1 is chip 2. Append new names at the end; inserting or sorting would
// renumber the chips behind the change and break the pairs in kOldChipCodes.
constexpr const char* kChipsZgm13[] = {"ZGM130S037HGN", "ZGM130S037HGN1"};
constexpr const char* kChipsEfr32mg21[] = {
    "EFR32MG21A010F1024IM32", "EFR32MG21A010F512IM32", "EFR32MG21A010F768IM32",
    "EFR32MG21A020F1024IM32", "EFR32MG21A020F512IM32", "EFR32MG21A020F768IM32",
    "EFR32MG21B010F1024IM32", "EFR32MG21B010F512IM32", "EFR32MG21B010F768IM32",
    "EFR32MG21B020F1024IM32", "EFR32MG21B020F512IM32", "EFR32MG21B020F768IM32"};
constexpr const char* kChipsZgm23[] = {"ZGM230SA27HGN", "ZGM230SA27HNN", "ZGM230SB27HGN",
                                       "ZGM230SB27HNN"};
constexpr const char* kChipsMgm21[] = {"MGM210L022JIF", "MGM210L022JNF", "MGM210LA22JIF",
                                       "MGM210LA22JNF", "MGM210P022JIA", "MGM210P032JIA",
                                       "MGM210PA22JIA", "MGM210PA32JIA", "MGM210PB22JIA",
                                       "MGM210PB32JIA", "MGM211LA02JNF"};
constexpr const char* kChipsEfr32zg23[] = {"EFR32ZG23A010F512GM40", "EFR32ZG23A010F512GM48",
                                           "EFR32ZG23A020F512GM40", "EFR32ZG23A020F512GM48",
                                           "EFR32ZG23B010F512IM40", "EFR32ZG23B010F512IM48",
                                           "EFR32ZG23B011F512IM40", "EFR32ZG23B020F512IM40",
                                           "EFR32ZG23B020F512IM48", "EFR32ZG23B021F512IM40"};
constexpr const char* kChipsEfr32mg24[] = {
    "EFR32MG24A010F1024IM40", "EFR32MG24A010F1024IM48", "EFR32MG24A010F1536GM40",
    "EFR32MG24A010F1536GM48", "EFR32MG24A010F1536IM40", "EFR32MG24A010F1536IM48",
    "EFR32MG24A010F768IM40",  "EFR32MG24A010F768IM48",  "EFR32MG24A020F1024IM40",
    "EFR32MG24A020F1024IM48", "EFR32MG24A020F1536GM40", "EFR32MG24A020F1536GM48",
    "EFR32MG24A020F1536IM40", "EFR32MG24A020F1536IM48", "EFR32MG24A020F768IM40",
    "EFR32MG24A021F1024IM40", "EFR32MG24A110F1024IM48", "EFR32MG24A110F1536GM48",
    "EFR32MG24A111F1536GM48", "EFR32MG24A120F1536GM48", "EFR32MG24A121F1536GM48",
    "EFR32MG24A410F1536IM40", "EFR32MG24A410F1536IM48", "EFR32MG24A420F1536IM40",
    "EFR32MG24A420F1536IM48", "EFR32MG24A610F1536IM40", "EFR32MG24A620F1536IM40",
    "EFR32MG24B010F1024IM48", "EFR32MG24B010F1536IM40", "EFR32MG24B010F1536IM48",
    "EFR32MG24B020F1024IM48", "EFR32MG24B020F1536IM40", "EFR32MG24B020F1536IM48",
    "EFR32MG24B110F1536GM48", "EFR32MG24B110F1536IM48", "EFR32MG24B120F1536IM48",
    "EFR32MG24B210F1536IM40", "EFR32MG24B210F1536IM48", "EFR32MG24B220F1536IM48",
    "EFR32MG24B310F1536IM48", "EFR32MG24B610F1536IM40"};

// Old chip codes (family byte with chip byte 0) -> family, chip.
constexpr ChipFamily kOldChipCodes[] = {
    {ChipFamilies::FAMILY_ZGM13, 2},     {ChipFamilies::FAMILY_EFR32MG21, 4},
    {ChipFamilies::FAMILY_ZGM23, 3},     {ChipFamilies::FAMILY_MGM21, 8},
    {ChipFamilies::FAMILY_ZGM23, 1},     {ChipFamilies::FAMILY_EFR32ZG23, 6},
    {ChipFamilies::FAMILY_EFR32ZG23, 9}, {ChipFamilies::FAMILY_EFR32ZG23, 3},
};

}  // namespace

// Lookups match a row by its first field, not its position, so row order only affects the order of
// chipChoices. A null third field means the family has no SE name.
const std::array<ChipFamilies::FamilyInfo, 6> ChipFamilies::FAMILIES = {{
    {FAMILY_ZGM13, "ZGM13", nullptr, true, 60, kChipsZgm13},
    {FAMILY_EFR32MG21, "EFR32MG21", "SERIES2 C1", false, 124, kChipsEfr32mg21},
    {FAMILY_ZGM23, "ZGM23", "SERIES2 C3", true, 60, kChipsZgm23},
    {FAMILY_MGM21, "MGM21", "SERIES2 C1", false, 124, kChipsMgm21},
    {FAMILY_EFR32ZG23, "EFR32ZG23", "SERIES2 C3", true, 60, kChipsEfr32zg23},
    {FAMILY_EFR32MG24, "EFR32MG24", "SERIES2 C4", false, 124, kChipsEfr32mg24},
}};

std::vector<std::string> ChipFamilies::chipChoices() {
  std::vector<std::string> out;
  for (const auto& f : FAMILIES)
    for (const char* c : f.chips) out.emplace_back(c);
  return out;
}

// The match is exact and case-sensitive. The array index plus one becomes the chip code:
// "ZGM230SB27HGN" sits at index 2 and gives chip 3. Zero is never produced, since a zero chip byte
// marks an old code.
std::optional<ChipFamily> ChipFamilies::_get_chip_family_str_to_int(std::string_view chip_name) {
  for (const auto& f : FAMILIES)
    for (std::size_t i = 0; i < f.chips.size(); ++i)
      if (chip_name == f.chips[i]) return ChipFamily{f.value, static_cast<std::uint8_t>(i + 1)};
  return std::nullopt;
}

// The pointer refers into the static table, so callers must not free it, and must test it for null
// because an unknown family has no row.
const ChipFamilies::FamilyInfo* ChipFamilies::familyInfo(std::uint8_t family) {
  for (const auto& f : FAMILIES)
    if (f.value == family) return &f;
  return nullptr;
}

std::optional<ChipFamilyNames> ChipFamilies::_get_chip_family_int_to_str(std::uint8_t family,
                                                                         std::uint8_t chip) {
  const FamilyInfo* f = familyInfo(family);
  // Codes are one-based, so zero is refused before the subtraction below and the array size itself
  // is still valid: with two ZGM13 chips, 2 reads index 1 and 3 gives nullopt.
  if (!f || chip == 0 || chip > f->chips.size()) return std::nullopt;
  return ChipFamilyNames{f->name, f->chips[chip - 1]};
}

std::optional<std::string> ChipFamilies::_get_se_name(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  // The null name is caught here because building a std::string from a null pointer is undefined.
  if (!f || !f->se_name) return std::nullopt;
  return std::string(f->se_name);
}

// An unknown family also yields false, so the result alone can't tell it from a known family
// without the flag.
bool ChipFamilies::get_dsk(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  return f && f->dsk;
}

// Unlike get_dsk, an unknown family stays distinguishable here, as nullopt.
std::optional<int> ChipFamilies::getUserDataMaxFlashLessCrc(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  if (!f) return std::nullopt;
  return f->user_data;
}

// Takes chip before family, the reverse of _get_chip_family_int_to_str; both are bytes, so swapped
// arguments would compile unnoticed.
ChipFamily ChipFamilies::old_chip_family(std::uint8_t chip, std::uint8_t family) {
  // A current pair passes through unchanged, without a check that the table knows it.
  if (chip != CHIP_OLD) return {family, chip};
  // For an old code the family byte is an index into kOldChipCodes: 3 gives MGM21 chip 8, which is
  // MGM210PA32JIA. Bytes past the last entry get the unknown pair.
  if (family < std::size(kOldChipCodes)) return kOldChipCodes[family];
  return {FAMILY_UNKNOWN, CHIP_UNKNOWN};
}

}  // namespace qrv
