/*
 * Formats single report values as text, with the catalogue's "not available" text standing in for
 * a value that is absent or cannot be converted.
 */
#include "cli/reports/ReportText.h"

#include <ctime>

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

std::string timeText(std::uint64_t seconds, bool utc) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Both calls return null when the year does not fit into std::tm, which a large 64-bit count of
  // seconds can cause.
  if (utc ? gmtime_r(&t, &tm) == nullptr : localtime_r(&t, &tm) == nullptr)
    return L::STRING_VALUE_N_A;
  char buf[64];
  // A result of 0 means the text did not fit, and the buffer's content is then unspecified, so it
  // must not be returned.
  if (std::strftime(buf, sizeof buf, L::STRING_PRINTF_FORMAT_TIMESTAMP, &tm) == 0)
    return L::STRING_VALUE_N_A;
  return buf;
}

std::string hex32(std::uint32_t value) {
  return strprintf("0x%08X", value);
}

std::string addrText(std::optional<std::uint32_t> value) {
  return value ? hex32(*value) : std::string(L::STRING_VALUE_N_A);
}

std::string chipSizeText(std::optional<std::uint32_t> size) {
  return size ? hex32(*size) + strprintf(" - %uKb", *size / 1024)
              : std::string(L::STRING_VALUE_N_A);
}

std::string packageSizeText(std::uint32_t size) {
  std::string s = hex32(size);
  // The division drops the remainder: 1536 bytes give "0x00000600 - 1Kb".
  if (size >= 1024) s += strprintf(" - %uKb", size / 1024);
  return s;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    text += strprintf("%02X", bytes[i]);
  }
  return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
  return text;
}

}  // namespace qrv::cli
