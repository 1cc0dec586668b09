// Payload transforms: zero padding, AES-256 counter mode and the LZ4 block
// handling of package payloads.

#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <memory>

#include "packages/QRVProgSign.h"

namespace qrv {

Bytes QRVProgSign::_align_data(Bytes buffer) {
  std::size_t rem = buffer.size() % BLOCK_SIZE;
  if (rem) buffer.resize(buffer.size() + BLOCK_SIZE - rem, 0);
  return buffer;
}

Bytes QRVProgSign::_encrypt_data(Bytes buffer, const std::array<std::uint8_t, 32>& key,
                                 const std::array<std::uint8_t, 16>& iv) {
  buffer = _align_data(std::move(buffer));
  if (buffer.empty()) return buffer;

  // Counter blocks are made a chunk at a time and encrypted in one ECB pass:
  // the counter wraps in its last 4 bytes (big-endian), which no stock CTR
  // mode does.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx.get(), 0))
    return {};  // never hand back the plain text as if it were transformed
  constexpr std::size_t kChunk = 16 * 1024;
  std::array<std::uint8_t, kChunk> stream;
  std::array<std::uint8_t, 16> ctr = iv;
  for (std::size_t base = 0; base < buffer.size(); base += kChunk) {
    const std::size_t n = std::min(kChunk, buffer.size() - base);
    for (std::size_t off = 0; off < n; off += BLOCK_SIZE) {
      std::copy(ctr.begin(), ctr.end(), stream.begin() + static_cast<std::ptrdiff_t>(off));
      for (std::size_t i = 15; i >= 16 - CNTR_SIZE; --i)
        if (++ctr[i] != 0) break;
    }
    int outl = 0;
    if (!EVP_EncryptUpdate(ctx.get(), stream.data(), &outl, stream.data(), static_cast<int>(n)) ||
        static_cast<std::size_t>(outl) != n)
      return {};
    for (std::size_t i = 0; i < n; ++i) buffer[base + i] ^= stream[i];
  }
  return buffer;
}

Bytes QRVProgSign::lz4CompressFrame(ByteView image) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_max4MB;
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = image.size();
  prefs.compressionLevel = LZ4HC_CLEVEL_MAX;
  Bytes frame(LZ4F_compressFrameBound(image.size(), &prefs));
  std::size_t n =
      LZ4F_compressFrame(frame.data(), frame.size(), image.data(), image.size(), &prefs);
  if (LZ4F_isError(n)) return {};
  frame.resize(n);
  return frame;
}

std::optional<Bytes> QRVProgSign::_lz4_extract_pack_date(ByteView frame) {
  if (frame.size() < LZ4_MIN_SIZE_PACK || readLe32(frame, 0) != LZ4_MAGIC_NUMBER)
    return std::nullopt;
  // Version 01, independent blocks, content size present, nothing else.
  if (frame[4] != 0x68) return std::nullopt;
  if (frame.size() < 15) return std::nullopt;
  std::uint32_t hc = XXH32(frame.data() + 4, 10, 0);
  if (frame[14] != static_cast<std::uint8_t>(hc >> 8)) return std::nullopt;
  // Header (15) + block size word (4) + end mark (4).
  if (frame.size() < 15 + 4 + 4 || readLe32(frame, frame.size() - 4) != 0) return std::nullopt;
  std::uint32_t size_word = readLe32(frame, 15);
  std::size_t body = frame.size() - 4 - 19;
  // A stored block has bit 31 set and a second block would leave bytes over:
  // both make the size word differ from what follows it.
  if (size_word != body) return std::nullopt;
  return Bytes(frame.begin() + 19, frame.begin() + 19 + static_cast<std::ptrdiff_t>(body));
}

std::optional<std::size_t> QRVProgSign::_lz4_max_chank(ByteView block) {
  const std::size_t n = block.size();
  std::size_t pos = 0;
  std::size_t largest = 0;
  auto readLength = [&](std::size_t& value) {
    for (;;) {
      if (pos >= n) return false;
      std::uint8_t b = block[pos++];
      value += b;
      if (b != 255) return true;
    }
  };
  while (pos < n) {
    const std::size_t start = pos;
    const std::uint8_t token = block[pos++];
    std::size_t literals = token >> 4;
    if (literals == 15 && !readLength(literals)) return std::nullopt;
    if (literals > n - pos) return std::nullopt;
    pos += literals;
    if (n - pos < 6) {
      // The last sequence: literals only, and it ends the block.
      if ((token & 15) != 0 || pos != n) return std::nullopt;
      largest = std::max(largest, pos - start);
      break;
    }
    pos += 2;  // match offset
    std::size_t match = (token & 15) + LZ4K_MIN_COMPRESS;
    if ((token & 15) == 15 && !readLength(match)) return std::nullopt;
    largest = std::max(largest, pos - start);
  }
  return largest;
}

Bytes QRVProgSign::_lz4_create_file(ByteView block) {
  Bytes out = {0x04, 0x22, 0x4D, 0x18, 0x40, 0x70};
  out.push_back(static_cast<std::uint8_t>(XXH32(out.data() + 4, 2, 0) >> 8));
  appendLe(out, block.size() & 0x7FFFFFFFu, 4);
  out.insert(out.end(), block.begin(), block.end());
  appendLe(out, 0, 4);
  return out;
}

}  // namespace qrv
