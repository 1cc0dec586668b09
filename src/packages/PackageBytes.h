#pragma once
// Byte-level helpers of the package code: the MD5 digest and bounded file
// reading. Little-endian fields, hexadecimal text and the CRC-32 are in
// base/Bytes.h, shared by every layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Bytes.h"

namespace qrv {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5Of(ByteView data);

// Largest input file of any format the tool reads.
inline constexpr std::size_t MAX_INPUT_FILE_SIZE = 64u * 1024 * 1024;

// The whole content of a regular file of at most max_size bytes; nothing when
// it cannot be read, is not a regular file or is larger (see SafeFile.h).
std::optional<Bytes> readFileBytes(const std::string& path,
                                   std::size_t max_size = MAX_INPUT_FILE_SIZE);

}  // namespace qrv
