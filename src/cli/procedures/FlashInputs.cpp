/*
 * Turns what the user gives the flash commands into bytes or a flat image. Typed text is padded to
 * whole bytes and parsed, a file name is sorted by its ending, and files are read under a size
 * limit. Failures come back as an empty optional without the cause.
 */
#include "cli/procedures/FlashInputs.h"

#include <algorithm>
#include <cctype>

#include "base/Text.h"
#include "packages/SafeFile.h"

namespace qrv::cli {

std::optional<Bytes> parseFlashDataText(std::string_view text) {
  std::string digits(trimBlanks(text));
  const auto count =
      std::count_if(digits.begin(), digits.end(), [](char c) { return !isBlank(c); });
  // Blanks are not counted, so "12 3" has three digits and becomes "12 3F", bytes 0x12 0x3F. The
  // trim above keeps "3 " from becoming "3 F", a split byte.
  if (count % 2 != 0) digits += 'F';
  return parseHexBytes(digits);
}

FlashFileKind flashFileKind(std::string_view name) {
  auto ends = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".hex") || ends(".s37")) return FlashFileKind::HexOrSrec;
  if (ends(".key")) return FlashFileKind::KeyPair;
  if (ends(".bin")) return FlashFileKind::Binary;
  return FlashFileKind::Unsupported;
}

std::optional<Bytes> readBinaryFile(const std::string& path) {
  return readBoundedFile(path, FLASH_FILE_MAX_SPAN);
}

std::optional<FlatImage> readImageFile(const std::string& path) {
  const std::optional<Bytes> raw = readBoundedFile(path, MAX_IMAGE_TEXT_FILE_SIZE);
  if (!raw) return std::nullopt;
  const ImageReadResult parsed =
      readFirmwareText(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  if (parsed.error != ImageReadError::None) return std::nullopt;
  FlattenResult flat = flattenImage(parsed.image, false, FLASH_FILE_MAX_SPAN);
  if (flat.error != FlattenError::None) return std::nullopt;
  return std::move(flat.image);
}

}  // namespace qrv::cli
