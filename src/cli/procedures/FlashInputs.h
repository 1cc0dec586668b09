#pragma once
// The inputs of the flash commands: the data text of "flashData" and the
// files "flashFile" accepts. The write itself lives in programmer/FlashWriter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "packages/FirmwareImage.h"
#include "packages/PackageBytes.h"

namespace qrv::cli {

// The data text of "flashData": two hexadecimal digits per byte, either case,
// white space allowed around and between bytes (not inside one). An odd
// number of digits gets an "F" appended, so a trailing digit d is the byte
// 0xdF. None for any other character.
std::optional<Bytes> parseFlashDataText(std::string_view text);

// What "flashFile" makes of a file name, by its ending (case matters).
enum class FlashFileKind {
  HexOrSrec,    // ".hex", ".s37"
  KeyPair,      // ".key": the first file of a key-token pair
  Binary,       // ".bin": raw bytes, the start address given separately
  Unsupported,  // anything else
};
FlashFileKind flashFileKind(std::string_view name);

// Largest address span an Intel HEX or S-record file may cover; far above
// the flash of any chip the tool knows, small enough that a sparse file
// cannot make the tool allocate gigabytes.
inline constexpr std::size_t FLASH_FILE_MAX_SPAN = 16u * 1024 * 1024;

// An Intel HEX or S-record file (the content decides which) as one run from
// its lowest to its highest address, gaps filled with 0xFF (erased flash).
// None when the file cannot be read or parsed, holds no data or spans more
// than FLASH_FILE_MAX_SPAN. Only regular files of bounded size are read.
std::optional<FlatImage> readImageFile(const std::string& path);
// The file's bytes; none when it cannot be read, is not a regular file or
// is larger than FLASH_FILE_MAX_SPAN.
std::optional<Bytes> readBinaryFile(const std::string& path);

}  // namespace qrv::cli
