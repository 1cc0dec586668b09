/*
 * Converts between byte buffers and little-endian numbers or hexadecimal text, and computes CRC-32
 * through zlib. The functions share no state.
 */
#include "base/Bytes.h"

#include <zlib.h>

#include "base/Text.h"

namespace qrv {

// Byte i lands at bit 8*i: the bytes 34 12 read with n = 2 give 0x1234.
std::uint64_t readLe(ByteView data, std::size_t offset, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = offset + i;
    // The first test catches an offset so large that the sum wraps round to a small index.
    if (at < offset || at >= data.size()) break;  // past the end reads as zero
    v |= static_cast<std::uint64_t>(data[at]) << (8 * i);
  }
  return v;
}

void writeLe(Bytes& data, std::size_t offset, std::uint64_t value, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void appendLe(Bytes& data, std::uint64_t value, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Takes the result of the previous piece, or 0 for the first, so a long input can be fed in parts
// with the same result as in one go.
std::uint32_t crc32Update(std::uint32_t crc, ByteView data) {
  return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

std::uint32_t crc32Of(ByteView data) {
  return crc32Update(0, data);
}

std::optional<std::uint8_t> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::string toHexUpper(ByteView data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

// Blanks are skipped only where a pair may start: "12 34" gives two bytes, while "1 2" fails
// because the blank is taken as the second digit. Empty text gives an empty result, not a failure.
std::optional<Bytes> parseHexBytes(std::string_view text, HexBlanks blanks) {
  Bytes out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (blanks == HexBlanks::Allowed && isBlank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const auto hi = hexDigitValue(text[i]);
    const auto lo = hexDigitValue(text[i + 1]);
    if (!hi || !lo) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*hi << 4 | *lo));
    i += 2;
  }
  return out;
}

}  // namespace qrv
