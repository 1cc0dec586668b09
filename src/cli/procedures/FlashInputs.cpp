#include "cli/procedures/FlashInputs.h"

#include <algorithm>
#include <cctype>

#include "packages/SafeFile.h"

namespace qrv::cli {

std::optional<Bytes> parseFlashDataText(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string digits(text);
  const auto count = std::count_if(digits.begin(), digits.end(), [&](char c) { return !space(c); });
  if (count % 2 != 0) digits += 'F';

  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size();) {
    if (space(digits[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= digits.size()) return std::nullopt;
    const int hi = nibble(digits[i]);
    const int lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return bytes;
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
