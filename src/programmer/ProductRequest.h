#pragma once
// The production request: the 204 bytes that make the programmer flash a
// product from its stored packages on its own, and the preset that keeps the
// same bytes with a name (236 bytes). Encoded here and decoded by
// decodePresetRecord, with one set of offsets.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Bytes.h"

namespace qrv {

// What one production run asks for. Storage file numbers are absolute.
struct ProductRequest {
  std::uint8_t family = 0;
  std::uint8_t chip = 0;
  std::uint32_t ram_boot = 0;
  std::uint32_t app = 0;
  std::uint32_t boot = 0;
  std::uint32_t key = 0;
  std::uint32_t se = 0;
  bool lock = true;
  bool dsk = false;
  std::uint32_t time = 0;  // seconds since 1970-01-01 UTC
  Bytes user_area;         // the family's user data, then its CRC32
};

// Byte layout of the request and of a preset record.
namespace product_layout {
inline constexpr std::size_t FAMILY = 0;
inline constexpr std::size_t CHIP = 1;
inline constexpr std::size_t RAM_BOOT = 2;
inline constexpr std::size_t APP = 6;
inline constexpr std::size_t BOOT = 10;
inline constexpr std::size_t KEY = 14;
inline constexpr std::size_t SE = 18;
inline constexpr std::size_t LOCK = 22;
inline constexpr std::size_t DSK = 23;
inline constexpr std::size_t TIME = 24;
inline constexpr std::size_t USER_DATA = 28;  // user data, its CRC, then 0xFF
inline constexpr std::size_t RESERVED = 156;  // zero
inline constexpr std::size_t RESERVED_SIZE = 48;
inline constexpr std::size_t NAME = 204;  // presets only: the name, zero-padded
inline constexpr std::size_t NAME_SIZE = 32;
// What presets compare: bytes 0..23 (everything but the time), the user
// area and the reserved bytes.
inline constexpr std::size_t CHUNK_01_SIZE = TIME;
}  // namespace product_layout

inline constexpr std::size_t PRODUCT_REQUEST_SIZE = product_layout::NAME;
inline constexpr std::size_t PRESET_RECORD_SIZE = product_layout::NAME + product_layout::NAME_SIZE;

Bytes encodeProductRequest(const ProductRequest& request);
// The request followed by the name, cut or zero-padded to NAME_SIZE bytes.
Bytes encodePresetRequest(const ProductRequest& request, std::string_view name);

// The parts of an encoded request (or preset record) that identify a preset;
// `encoded` holds at least PRODUCT_REQUEST_SIZE bytes and the user area fits
// between USER_DATA and RESERVED.
struct ProductRequestChunks {
  Bytes chunk_01;
  Bytes chunk_02;  // the user area
  Bytes chunk_03;
};
ProductRequestChunks productRequestChunks(ByteView encoded, std::size_t user_area_size);

}  // namespace qrv
