/*
 * Turns a package file or a key text into the pieces that the storage commands work with. A path
 * only adds a file read in front of preparePackageBytes, which decodes, then compares the type,
 * then cuts the inner package in two. Failures come back as a result carrying a message, while
 * parseKeyText reports an error code instead.
 */
#include "packages/StoragePackage.h"

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"
#include "packages/PackageBytes.h"
#include "packages/SignFailure.h"

namespace qrv {

using L = QRVProgMessageLanguage;

PreparedPackage preparePackage(const std::string& path, std::optional<std::uint8_t> required_type) {
  const std::optional<Bytes> file = readFileBytes(path);
  if (!file)
    return fail<PreparedPackage>(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, path.c_str()));
  return preparePackageBytes(*file, required_type);
}

PreparedPackage preparePackageBytes(ByteView bytes, std::optional<std::uint8_t> required_type) {
  PreparedPackage p;
  p.decoded = QRVProgSign::decoder(bytes);
  if (!p.decoded.ok()) return fail<PreparedPackage>(p.decoded.error_str);
  if (required_type && p.decoded.header.type != *required_type)
    return fail<PreparedPackage>(L::ARGS_CMD_UPDATE_INVALID_TYPE);
  // A decoded inner package holds at least the metadata and one block.
  const Bytes& inner = p.decoded.inner;
  p.metadata.assign(inner.begin(), inner.begin() + PACKAGE_METADATA_SIZE);
  p.payload.assign(inner.begin() + PACKAGE_METADATA_SIZE, inner.end());
  return p;
}

// The type is tested first, so a check value in the envelope is ignored for a type that the
// programmer's own key opens.
std::optional<std::uint32_t> loadedKeyNeeded(const PreparedPackage& package) {
  if (QRVProgSign::pkqrv_type_aes_internal(package.decoded.header.type)) return std::nullopt;
  return package.decoded.envelope.aes_key_crcr32;
}

KeyTextResult parseKeyText(std::string_view text) {
  KeyTextResult r;
  if (text.size() != KEY_TEXT_LENGTH) {
    r.error = KeyTextError::WrongLength;
    return r;
  }
  // Blanks would make the right length hold fewer digits: no blank passes.
  const std::optional<Bytes> parsed = parseHexBytes(text);
  if (!parsed || parsed->size() != KEY_TEXT_LENGTH / 2) {
    r.error = KeyTextError::NotHex;
    return r;
  }
  const Bytes& bytes = *parsed;
  KeyText k;
  k.package.assign(bytes.begin(), bytes.begin() + KEY_PACKAGE_SIZE);
  // Shifts in bytes 72 to 75, most significant first: 12 34 56 78 in hex gives 0x12345678.
  for (std::size_t i = KEY_PACKAGE_SIZE; i < bytes.size(); ++i) k.check = k.check << 8 | bytes[i];
  r.key = std::move(k);
  return r;
}

}  // namespace qrv
