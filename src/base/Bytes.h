#pragma once
// Bytes and the few ways every layer reads and writes them: little-endian
// fields, hexadecimal text and the standard CRC-32. The bottom of the tree:
// it depends on nothing of ours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads n (<= 8) bytes least significant first at offset; bytes past the end
// of the buffer count as zero.
std::uint64_t readLe(ByteView data, std::size_t offset, std::size_t n);
inline std::uint32_t readLe32(ByteView data, std::size_t offset) {
  return static_cast<std::uint32_t>(readLe(data, offset, 4));
}
inline std::uint16_t readLe16(ByteView data, std::size_t offset) {
  return static_cast<std::uint16_t>(readLe(data, offset, 2));
}

// Writes n bytes of value least significant first at offset (the buffer must
// be large enough).
void writeLe(Bytes& data, std::size_t offset, std::uint64_t value, std::size_t n);
// Appends n bytes of value least significant first.
void appendLe(Bytes& data, std::uint64_t value, std::size_t n);

// Standard CRC-32 (ISO-HDLC, as zlib computes it).
std::uint32_t crc32Of(ByteView data);
std::uint32_t crc32Update(std::uint32_t crc, ByteView data);

// The value of one hexadecimal digit, either case.
std::optional<std::uint8_t> hexDigitValue(char c);

// Upper-case hexadecimal digits, two per byte, no separators.
std::string toHexUpper(ByteView data);

// Whether blanks may stand between byte pairs of a hexadecimal text.
enum class HexBlanks { Allowed, Refused };

// Two digits per byte, either case; with HexBlanks::Allowed whitespace may
// stand between byte pairs (never inside one). No result for an odd digit
// count or any other character.
std::optional<Bytes> parseHexBytes(std::string_view text, HexBlanks blanks = HexBlanks::Allowed);

inline ByteView view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace qrv
