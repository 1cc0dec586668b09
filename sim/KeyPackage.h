#pragma once
// The key package of this box: the 72 bytes that keyStore hands over. The host
// treats them as opaque; the box opens them with its internal key.
//
// Layout (integers little-endian):
//   0   4  magic "QVKP"
//   4   1  format version, 1
//   5   1  key type: 0 manufacturer, 1 custom
//   6   2  zero
//   8   8  UUID of the programmer the package is made for; 0 = any programmer
//   16  32 AES-256 key  } encrypted with AES-256-CTR under the box's internal
//   48  16 IV           } key; counter block = internal IV with its first four
//                         bytes XOR-ed with the nonce
//   64  4  nonce
//   68  4  CRC-32 of bytes 0..67
//
// The key text the tool takes is these 72 bytes as hex digits followed by the
// key check value (CRC-32 of key then IV) as 8 big-endian hex digits: 152 digits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "packages/PackageBytes.h"

namespace qrv::sim {

struct AesKey {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> iv{};
  // CRC-32 of key followed by IV: the check value packages and key slots carry.
  std::uint32_t checkValue() const;
  bool operator==(const AesKey&) const = default;
};

struct KeyPackage {
  static constexpr std::size_t SIZE = 72;
  static constexpr std::uint8_t TYPE_MANUFACTURER = 0;
  static constexpr std::uint8_t TYPE_CUSTOM = 1;

  std::uint8_t type = TYPE_CUSTOM;
  std::uint64_t programmer_uuid = 0;
  AesKey key;

  // Seals the package under the box's internal key with the given nonce.
  Bytes seal(const AesKey& internal, std::uint32_t nonce) const;
  // Opens 72 bytes; no result when the length, magic, CRC or version is wrong.
  static std::optional<KeyPackage> open(ByteView bytes, const AesKey& internal);
};

// The 152-digit key text for keyStore (upper-case hex).
std::string keyText(const Bytes& sealed_package, const AesKey& key);

}  // namespace qrv::sim
