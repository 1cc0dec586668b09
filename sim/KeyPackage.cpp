/*
 * Packs an AES key and IV into a fixed-size package and unpacks it again, encrypting just those 48
 * bytes. seal and open run the same counter-mode step with the same key and counter block, so the
 * second run undoes the first. That works because the nonce travels unencrypted in the package,
 * where open reads it before decrypting.
 */
#include "sim/KeyPackage.h"

#include <algorithm>

#include "packages/QRVProgSign.h"

namespace qrv::sim {

namespace {
constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'K', 'P'};
constexpr std::uint8_t kVersion = 1;

std::array<std::uint8_t, 16> counterBlock(const AesKey& internal, std::uint32_t nonce) {
  auto iv = internal.iv;
  // Lowest nonce byte first: nonce 0x01020304 puts 0x04 into iv[0] and 0x01 into iv[3].
  for (int i = 0; i < 4; ++i) iv[i] ^= static_cast<std::uint8_t>(nonce >> (8 * i));
  return iv;
}
}  // namespace

std::uint32_t AesKey::checkValue() const {
  Bytes both(key.begin(), key.end());
  both.insert(both.end(), iv.begin(), iv.end());
  return crc32Of(both);
}

Bytes KeyPackage::seal(const AesKey& internal, std::uint32_t nonce) const {
  Bytes p(SIZE, 0);
  std::copy(std::begin(kMagic), std::end(kMagic), p.begin());
  p[4] = kVersion;
  p[5] = type;
  writeLe(p, 8, programmer_uuid, 8);
  Bytes secret(key.key.begin(), key.key.end());
  secret.insert(secret.end(), key.iv.begin(), key.iv.end());
  secret =
      QRVProgSign::_encrypt_data(std::move(secret), internal.key, counterBlock(internal, nonce));
  std::copy(secret.begin(), secret.end(), p.begin() + 16);
  writeLe(p, 64, nonce, 4);
  // Has to be the last write: the CRC covers the nonce and the ciphertext, so a later change would
  // make open fail.
  writeLe(p, 68, crc32Of(ByteView(p).first(68)), 4);
  return p;
}

std::optional<KeyPackage> KeyPackage::open(ByteView bytes, const AesKey& internal) {
  // Must come first, because the reads below reach byte 71 unchecked.
  if (bytes.size() != SIZE) return std::nullopt;
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) return std::nullopt;
  if (bytes[4] != kVersion) return std::nullopt;
  if (crc32Of(bytes.first(68)) != readLe32(bytes, 68)) return std::nullopt;
  KeyPackage k;
  k.type = bytes[5];
  k.programmer_uuid = readLe(bytes, 8, 8);
  Bytes secret(bytes.begin() + 16, bytes.begin() + 64);
  secret = QRVProgSign::_encrypt_data(std::move(secret), internal.key,
                                      counterBlock(internal, readLe32(bytes, 64)));
  std::copy(secret.begin(), secret.begin() + 32, k.key.key.begin());
  std::copy(secret.begin() + 32, secret.begin() + 48, k.key.iv.begin());
  return k;
}

std::string keyText(const Bytes& sealed_package, const AesKey& key) {
  Bytes all = sealed_package;
  const std::uint32_t check = key.checkValue();
  // Highest byte first, unlike the package's own integers: 0x12345678 is appended as 12 34 56 78.
  for (int shift = 24; shift >= 0; shift -= 8)
    all.push_back(static_cast<std::uint8_t>(check >> shift));
  return toHexUpper(all);
}

}  // namespace qrv::sim
