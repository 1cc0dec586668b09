/*
 * Changes case, strips blanks and turns typed text into integers. Both number parsers return an
 * empty optional unless the whole text is a number that fits, so a caller never gets a partly read
 * value. Neither skips blanks; a caller that allows them trims first.
 */
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/Bytes.h"

namespace qrv {

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result views the caller's characters and must not outlive them; text of blanks only gives an
// empty view.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parseNumber(std::string_view text, NumberPrefixes prefixes) {
  unsigned base = 10;
  // A bare "0x" is too short for a prefix, so it stays decimal and fails at the 'x'. "010" is
  // decimal ten.
  if (text.size() > 2 && text[0] == '0') {
    const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    if (p == 'x') base = 16;
    if (prefixes == NumberPrefixes::HexOctalBin && p == 'o') base = 8;
    if (prefixes == NumberPrefixes::HexOctalBin && p == 'b') base = 2;
    if (base != 10) text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = hexDigitValue(c);
    if (!digit || *digit >= base) return std::nullopt;
    // Tests before multiplying, as unsigned arithmetic would wrap silently. In base 10,
    // 1844674407370955161 may still take a 5 (giving UINT64_MAX) but not a 6.
    if (value > (UINT64_MAX - *digit) / base) return std::nullopt;
    value = value * base + *digit;
  }
  return value;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  const std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::int64_t value = 0;
  // from_chars accepts a leading minus but no plus, so a plus is stepped over.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qrv
