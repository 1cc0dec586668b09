#pragma once
// Decoder of the programmer's 16-byte serial number (board information).

#include <cstdint>
#include <span>
#include <vector>

namespace qrv {

struct DeviceSnMetadata {
  std::uint64_t parent_uuid = 0;
  std::uint32_t time_stamp = 0;  // production time, seconds since the epoch
  std::uint32_t sequence = 0;    // 24-bit production sequence number
  std::uint8_t crc8 = 0;
  bool is_valid = false;  // crc8 equals the Serial API checksum of bytes 0..14
};

class QRVDeviceSn {
 public:
  static constexpr std::size_t SIZE = 16;

  // Takes the raw serial bytes; missing bytes count as zero, extra bytes are
  // ignored (and a short serial is never valid).
  explicit QRVDeviceSn(std::span<const std::uint8_t> raw);

  const DeviceSnMetadata& getMetadata() const { return meta_; }

 private:
  DeviceSnMetadata meta_;
};

}  // namespace qrv
