#pragma once
// Texts of report values shared by the command families. Version texts are
// versionText (programmer/Records.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qrv::cli {

// A timestamp in seconds as the catalogue's timestamp format, in UTC or local
// time; "N/A" when it cannot be shown.
std::string timeText(std::uint64_t seconds, bool utc);

// "0x" and eight upper-case hexadecimal digits.
std::string hex32(std::uint32_t value);
// As hex32; "N/A" when absent.
std::string addrText(std::optional<std::uint32_t> value);

// A memory size of the chip model: hex32, " - ", whole kilobytes and "Kb"
// (0x00080000 - 512Kb, 0x00000200 - 0Kb); "N/A" when absent.
std::string chipSizeText(std::optional<std::uint32_t> size);
// A package size: hex32, with " - " whole kilobytes "Kb" only from 1024 bytes.
std::string packageSizeText(std::uint32_t size);

// Bytes as upper-case hexadecimal pairs separated by one blank.
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The items joined with the separator.
std::string joined(const std::vector<std::string>& items, const char* separator);

}  // namespace qrv::cli
