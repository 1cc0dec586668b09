// Numbering tables of the package format and their lookups.

#include <algorithm>

#include "console/Format.h"
#include "packages/QRVProgSign.h"

#ifndef QRV_KEY_OWNER_QUORVIA_CRC32
// Check value of the maker's production key; 0 leaves the row unset (a build
// that knows the value defines it).
#define QRV_KEY_OWNER_QUORVIA_CRC32 0x00000000u
#endif

namespace qrv {

namespace {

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
    {QRVProgSign::FAMILY_ZGM13, 2},     {QRVProgSign::FAMILY_EFR32MG21, 4},
    {QRVProgSign::FAMILY_ZGM23, 3},     {QRVProgSign::FAMILY_MGM21, 8},
    {QRVProgSign::FAMILY_ZGM23, 1},     {QRVProgSign::FAMILY_EFR32ZG23, 6},
    {QRVProgSign::FAMILY_EFR32ZG23, 9}, {QRVProgSign::FAMILY_EFR32ZG23, 3},
};

}  // namespace

const std::array<QRVProgSign::FamilyInfo, 6> QRVProgSign::FAMILIES = {{
    {FAMILY_ZGM13, "ZGM13", nullptr, true, 60, kChipsZgm13},
    {FAMILY_EFR32MG21, "EFR32MG21", "SERIES2 C1", false, 124, kChipsEfr32mg21},
    {FAMILY_ZGM23, "ZGM23", "SERIES2 C3", true, 60, kChipsZgm23},
    {FAMILY_MGM21, "MGM21", "SERIES2 C1", false, 124, kChipsMgm21},
    {FAMILY_EFR32ZG23, "EFR32ZG23", "SERIES2 C3", true, 60, kChipsEfr32zg23},
    {FAMILY_EFR32MG24, "EFR32MG24", "SERIES2 C4", false, 124, kChipsEfr32mg24},
}};

// Our own rows come first; rows whose check value is 0 are not configured.
const std::vector<QRVProgSign::KeyOwner> QRVProgSign::KEYS_MANUFACTURE_LIST = {
    {QRV_KEY_OWNER_QUORVIA_CRC32, "Quorvia"},
};

std::optional<std::string> QRVProgSign::keyOwnerName(std::uint32_t check_value) {
  for (const auto& row : KEYS_MANUFACTURE_LIST)
    if (row.crc32 != 0 && row.crc32 == check_value) return std::string(row.name);
  return std::nullopt;
}

const char* const QRVProgSign::GBL_KEY_SING_PUBLIC_TOKEN_TXT =
    "#================================================================\n"
    "# Manufacturing token file\n"
    "#================================================================\n"
    "# Each line assigns data to one token:\n"
    "#   <token name> : <data>\n"
    "# The data !ERASE! marks a token to be erased.\n"
    "# Token names are not case-sensitive.\n"
    "# Integer data is big-endian, written with a 0x prefix,\n"
    "#   for example: 0x12345678\n"
    "# Byte-array data is written as hexadecimal digits without 0x,\n"
    "#   two digits per byte, first byte first,\n"
    "#   for example: 0123456789ABCDEF\n"
    "# Blank lines are ignored.\n"
    "# Lines that begin with # are comments and are ignored.\n"
    "#\n"
    "# This file holds the public key of the ECDSA P-256 key pair\n"
    "# that signs bootloader upgrade images: X and Y, 32 bytes each.\n"
    "# The private key stays in the matching PEM file and must never\n"
    "# be written into a device.\n"
    "#\n"
    "#================================================================\n"
    "\n"
    "#'MFG_SIGNED_BOOTLOADER_KEY_X (Manufacture token space for storing ECDSA signed bootloader "
    "key (X-point).)' token group\n"
    "MFG_SIGNED_BOOTLOADER_KEY_X : %s\n"
    "\n"
    "#'MFG_SIGNED_BOOTLOADER_KEY_Y (Manufacture token space for storing ECDSA signed bootloader "
    "key (Y-point).)' token group\n"
    "MFG_SIGNED_BOOTLOADER_KEY_Y : %s\n"
    "\n";

std::string QRVProgSign::gblKeyEncryptText(ByteView key16) {
  return strprintf(GBL_KEY_ENCRYPT_TXT, toHexUpper(key16).c_str());
}

std::string QRVProgSign::gblSignTokenText(ByteView x32, ByteView y32) {
  return strprintf(GBL_KEY_SING_PUBLIC_TOKEN_TXT, toHexUpper(x32).c_str(), toHexUpper(y32).c_str());
}

std::uint32_t PkqrvProfile::checkValue() const {
  return crc32Update(crc32Of(key), iv);
}

std::vector<std::string> QRVProgSign::chipChoices() {
  std::vector<std::string> out;
  for (const auto& f : FAMILIES)
    for (const char* c : f.chips) out.emplace_back(c);
  return out;
}

std::optional<ChipFamily> QRVProgSign::_get_chip_family_str_to_int(std::string_view chip_name) {
  for (const auto& f : FAMILIES)
    for (std::size_t i = 0; i < f.chips.size(); ++i)
      if (chip_name == f.chips[i]) return ChipFamily{f.value, static_cast<std::uint8_t>(i + 1)};
  return std::nullopt;
}

const QRVProgSign::FamilyInfo* QRVProgSign::familyInfo(std::uint8_t family) {
  for (const auto& f : FAMILIES)
    if (f.value == family) return &f;
  return nullptr;
}

std::optional<ChipFamilyNames> QRVProgSign::_get_chip_family_int_to_str(std::uint8_t family,
                                                                        std::uint8_t chip) {
  const FamilyInfo* f = familyInfo(family);
  if (!f || chip == 0 || chip > f->chips.size()) return std::nullopt;
  return ChipFamilyNames{f->name, f->chips[chip - 1]};
}

std::optional<std::string> QRVProgSign::_get_se_name(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  if (!f || !f->se_name) return std::nullopt;
  return std::string(f->se_name);
}

bool QRVProgSign::get_dsk(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  return f && f->dsk;
}

std::optional<int> QRVProgSign::getUserDataMaxFlashLessCrc(std::uint8_t family) {
  const FamilyInfo* f = familyInfo(family);
  if (!f) return std::nullopt;
  return f->user_data;
}

ChipFamily QRVProgSign::old_chip_family(std::uint8_t chip, std::uint8_t family) {
  if (chip != CHIP_OLD) return {family, chip};
  if (family < std::size(kOldChipCodes)) return kOldChipCodes[family];
  return {FAMILY_UNKNOWN, CHIP_UNKNOWN};
}

std::vector<std::string> QRVProgSign::objDescriptions() {
  std::vector<std::string> out;
  for (const auto& o : PKQRV_NAME_TO_OBJ) out.push_back(std::string(" ") + o.name);
  return out;
}

std::vector<std::string> QRVProgSign::objDefault() {
  return {"BIN", "AES"};
}

std::optional<std::uint8_t> QRVProgSign::_obj_parse(const std::vector<std::string>& names) {
  std::uint8_t obj = 0;
  for (const auto& n : names) {
    auto it = std::find_if(PKQRV_NAME_TO_OBJ.begin(), PKQRV_NAME_TO_OBJ.end(),
                           [&](const ObjFormat& o) { return n == o.name; });
    if (it == PKQRV_NAME_TO_OBJ.end()) return std::nullopt;
    obj |= it->bit;
  }
  return obj;
}

std::optional<std::string> QRVProgSign::obj_parse_int_to_str(std::uint8_t obj) {
  std::string s;
  for (const auto& o : PKQRV_NAME_TO_OBJ)
    if (obj & o.bit) s += std::string(" ") + o.name;
  if (s.empty()) return std::nullopt;
  return s;
}

std::string QRVProgSign::obj_name(std::uint8_t obj) {
  auto s = obj_parse_int_to_str(obj);
  if (!s) return "N/A";
  std::string t = s->substr(1);  // the leading blank
  std::replace(t.begin(), t.end(), ' ', '|');
  return t;
}

const QRVProgSign::PackageType* QRVProgSign::packageType(std::uint8_t type) {
  for (const auto& t : PKQRV_TYPE_TO_NAME)
    if (t.value == type) return &t;
  return nullptr;
}

std::string QRVProgSign::typeName(std::uint8_t type) {
  const PackageType* t = packageType(type);
  return t ? t->name : PKQRV_UNKNOWN_NAME;
}

bool QRVProgSign::pkqrv_type_aes_internal(std::uint8_t type) {
  const PackageType* t = packageType(type);
  return t && t->aes_internal;
}

bool QRVProgSign::pkqrv_type_chip(std::string_view type_name) {
  for (const auto& t : PKQRV_TYPE_TO_NAME)
    if (type_name == t.name) return t.chip_shown;
  return true;
}

bool QRVProgSign::pkqrv_type_family(std::uint8_t type) {
  return type != PKQRV_TYPE_SE;
}

bool QRVProgSign::pkqrv_type_family(std::string_view type_name) {
  return type_name != typeName(PKQRV_TYPE_SE);
}

}  // namespace qrv
