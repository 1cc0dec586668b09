#pragma once
// Byte-level helpers shared by the package code: little-endian fields, the
// standard CRC-32 and MD5 digests, and hexadecimal text.

#include <array>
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
using Md5Digest = std::array<std::uint8_t, 16>;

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

Md5Digest md5Of(ByteView data);

// Largest input file of any format the tool reads.
inline constexpr std::size_t MAX_INPUT_FILE_SIZE = 64u * 1024 * 1024;

// The whole content of a regular file of at most max_size bytes; nothing when
// it cannot be read, is not a regular file or is larger (see SafeFile.h).
std::optional<Bytes> readFileBytes(const std::string& path,
                                   std::size_t max_size = MAX_INPUT_FILE_SIZE);

// Upper-case hexadecimal digits, two per byte, no separators.
std::string toHexUpper(ByteView data);

// Two digits per byte, either case; whitespace is allowed between byte pairs
// only. No result for an odd digit count, a non-hex character or a blank
// inside a pair.
std::optional<Bytes> parseHexBytes(std::string_view text);

inline ByteView view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace qrv
