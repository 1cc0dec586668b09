#pragma once
// Plain text helpers every layer shares: case, blanks and the numbers users
// type. ASCII only: the texts they apply to (answers, names, numbers) are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrv {

std::string lower(std::string s);
std::string upper(std::string s);

// Space, tab, line feed, carriage return, vertical tab or form feed.
bool isBlank(char c);
// The text without blanks at either end.
std::string_view trimBlanks(std::string_view text);

// Which base prefixes a number may carry besides none (decimal).
enum class NumberPrefixes {
  Hex,          // 0x / 0X
  HexOctalBin,  // 0x, 0o, 0b in either case
};

// An unsigned number: decimal digits, or digits after one of the allowed
// prefixes. No sign, no blanks; nothing when it does not fit 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view text,
                                         NumberPrefixes prefixes = NumberPrefixes::Hex);

// A decimal integer: an optional sign and digits, nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace qrv
