/*
 * Unpacks a serial number into little-endian fields and checks its last byte; everything happens
 * in the constructor, so the metadata is complete once the object exists.
 */
#include "programmer/QRVDeviceSn.h"

#include <array>

namespace qrv {

QRVDeviceSn::QRVDeviceSn(std::span<const std::uint8_t> raw) {
  std::array<std::uint8_t, SIZE> b{};
  for (std::size_t i = 0; i < SIZE && i < raw.size(); ++i) b[i] = raw[i];

  for (int i = 7; i >= 0; --i) meta_.parent_uuid = (meta_.parent_uuid << 8) | b[i];
  meta_.time_stamp = static_cast<std::uint32_t>(b[8]) | (static_cast<std::uint32_t>(b[9]) << 8) |
                     (static_cast<std::uint32_t>(b[10]) << 16) |
                     (static_cast<std::uint32_t>(b[11]) << 24);
  meta_.sequence = static_cast<std::uint32_t>(b[12]) | (static_cast<std::uint32_t>(b[13]) << 8) |
                   (static_cast<std::uint32_t>(b[14]) << 16);
  meta_.crc8 = b[15];

  std::uint8_t check = 0xFF;
  // XOR of the first 15 bytes, seeded with 0xFF: fifteen zero bytes give 0xFF, so an all-zero
  // serial is not valid.
  for (std::size_t i = 0; i < 15; ++i) check ^= b[i];
  meta_.is_valid = raw.size() >= SIZE && check == meta_.crc8;
}

}  // namespace qrv
