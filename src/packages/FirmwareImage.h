#pragma once
// Intel HEX and Motorola S-record images: reading into memory chunks,
// flattening to one contiguous image, and writing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/PackageBytes.h"

namespace qrv {

enum class ImageFormat { IntelHex, SRecord };

// One past the last byte address of the 32-bit address space: no image may
// end above it.
inline constexpr std::uint64_t ADDRESS_SPACE_END = 0x100000000ull;

// The data records of a file, in file order. Adjacent records are merged.
struct ImageChunks {
  struct Chunk {
    std::uint64_t address;
    std::size_t offset;  // into data
    std::size_t length;
  };
  Bytes data;
  std::vector<Chunk> chunks;
};

enum class ImageReadError {
  None,
  UnknownFormat,  // the content is neither Intel HEX nor S-record
  BadRecord,      // a record is malformed, fails its checksum, or the file holds no data,
                  // or data that ends above the 32-bit address space
};

struct ImageReadResult {
  ImageReadError error = ImageReadError::None;
  ImageFormat format = ImageFormat::IntelHex;
  ImageChunks image;
};

// The first non-blank character decides the format: ':' Intel HEX, 'S' S-record.
ImageReadResult readFirmwareText(std::string_view text);

struct FlatImage {
  std::uint32_t base = 0;
  Bytes data;
};

enum class FlattenError { None, Empty, TooLarge };

// Memory from the lowest to the highest defined address, gaps 0xFF; later
// records win where records overlap. With trim_trailing_ff the trailing 0xFF
// bytes are dropped (at least one byte stays). Refuses (TooLarge) when the
// span reaches max_span, so a sparse file cannot demand gigabytes.
struct FlattenResult {
  FlattenError error = FlattenError::None;
  FlatImage image;
};
FlattenResult flattenImage(const ImageChunks& chunks, bool trim_trailing_ff, std::size_t max_span);

// Intel HEX with extended linear address records, 32 data bytes per record.
// Empty (no end record either) when the image ends above the 32-bit address
// space, which neither format can describe.
std::string writeIntelHex(std::uint32_t base, ByteView data);
// S-record: an S0 header with `header` text, S3 data records of 32 bytes, an
// S5 count record when the count fits, and an S7 end record. Empty when the
// image ends above the 32-bit address space.
std::string writeSRecord(std::uint32_t base, ByteView data, std::string_view header = "");

}  // namespace qrv
