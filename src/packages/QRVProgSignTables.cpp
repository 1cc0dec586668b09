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

// Our own rows come first; rows whose check value is 0 are not configured.
const std::vector<QRVProgSign::KeyOwner> QRVProgSign::KEYS_MANUFACTURE_LIST = {
    {QRV_KEY_OWNER_QUORVIA_CRC32, "Quorvia"},
};

// Scans the rows in table order and returns the first match. A row whose crc32 is 0 is skipped
// before the comparison, so a check value of 0 gets no owner name even while a row is unset.
std::optional<std::string> QRVProgSign::keyOwnerName(std::uint32_t check_value) {
  for (const auto& row : KEYS_MANUFACTURE_LIST)
    if (row.crc32 != 0 && row.crc32 == check_value) return std::string(row.name);
  return std::nullopt;
}

// This is a printf format with exactly two %s, filled by gblSignTokenText with X first and Y
// second. A literal percent sign added to the text would have to be written as %%.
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

// The length is not checked here, so the caller must pass the full key; createGblKeySet hands over
// its 16-byte array.
std::string QRVProgSign::gblKeyEncryptText(ByteView key16) {
  return strprintf(GBL_KEY_ENCRYPT_TXT, toHexUpper(key16).c_str());
}

std::string QRVProgSign::gblSignTokenText(ByteView x32, ByteView y32) {
  return strprintf(GBL_KEY_SING_PUBLIC_TOKEN_TXT, toHexUpper(x32).c_str(), toHexUpper(y32).c_str());
}

// The CRC of the key is carried on over the IV, so the value changes with either of them and the
// order, key before IV, is part of its definition.
std::uint32_t PkqrvProfile::checkValue() const {
  return crc32Update(crc32Of(key), iv);
}

std::vector<std::string> QRVProgSign::objDescriptions() {
  std::vector<std::string> out;
  for (const auto& o : PKQRV_NAME_TO_OBJ) out.push_back(std::string(" ") + o.name);
  return out;
}

// These are names, not bits; a list of this form is what _obj_parse turns into a bit mask.
std::vector<std::string> QRVProgSign::objDefault() {
  return {"BIN", "AES"};
}

// Names must match a table row exactly, including case. One unknown name rejects the whole list, a
// repeated name changes nothing because the bits are ORed, and an empty list yields 0 rather than
// no value.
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

// Names come out in table order, each with a leading blank, whatever order they were given in.
// Bits without a row are dropped silently; if no row matches, there is no value.
std::optional<std::string> QRVProgSign::obj_parse_int_to_str(std::uint8_t obj) {
  std::string s;
  for (const auto& o : PKQRV_NAME_TO_OBJ)
    if (obj & o.bit) s += std::string(" ") + o.name;
  if (s.empty()) return std::nullopt;
  return s;
}

// Builds on obj_parse_int_to_str, whose text is never empty when present, so cutting the first
// character is valid. For example, " BIN AES" becomes "BIN|AES".
std::string QRVProgSign::obj_name(std::uint8_t obj) {
  auto s = obj_parse_int_to_str(obj);
  if (!s) return "N/A";
  std::string t = s->substr(1);  // the leading blank
  std::replace(t.begin(), t.end(), ' ', '|');
  return t;
}

// The result points into the table itself and is null for an unknown type, so callers test it
// before use.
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

// An unknown name answers true, the opposite default to pkqrv_type_aes_internal, where an unknown
// type answers false.
bool QRVProgSign::pkqrv_type_chip(std::string_view type_name) {
  for (const auto& t : PKQRV_TYPE_TO_NAME)
    if (type_name == t.name) return t.chip_shown;
  return true;
}

bool QRVProgSign::pkqrv_type_family(std::uint8_t type) {
  return type != PKQRV_TYPE_SE;
}

// Compares against the name typeName gives for the SE type, so both overloads agree on SE as long
// as the caller's text comes from the same table.
bool QRVProgSign::pkqrv_type_family(std::string_view type_name) {
  return type_name != typeName(PKQRV_TYPE_SE);
}

}  // namespace qrv
