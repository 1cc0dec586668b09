// Payload transforms: padding, the AES-256 counter mode with its 4-byte
// counter, and the LZ4 block helpers, checked against OpenSSL and the lz4 tool.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "PackageTestUtil.h"
#include "packages/QRVProgSign.h"

namespace qrv {
namespace {

using S = QRVProgSign;
using namespace qrv::test;

Bytes opensslAes(const EVP_CIPHER* cipher, const std::array<std::uint8_t, 32>& key,
                 const std::uint8_t* iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::array<std::uint8_t, 32> testKey() {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}

TEST(PayloadPadding, AlignsToSixteen) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {1, 16}, {16, 16}, {17, 32}, {1000, 1008}};
  for (auto [in, out] : cases) {
    Bytes b = S::_align_data(Bytes(in, 0xAB));
    ASSERT_EQ(b.size(), out) << in;
    for (std::size_t i = in; i < out; ++i) EXPECT_EQ(b[i], 0) << in;
  }
}

TEST(AesCounter, MatchesStandardCtrWhenTheCounterDoesNotCarryOut) {
  auto key = testKey();
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0x30 + i);
  Bytes plain = randomBytes(4096, 1);
  Bytes ours = S::_encrypt_data(plain, key, iv);
  EXPECT_EQ(ours, opensslAes(EVP_aes_256_ctr(), key, iv.data(), plain));
  EXPECT_EQ(S::_encrypt_data(ours, key, iv), plain);  // the same call decrypts
}

TEST(AesCounter, CounterWrapsInsideItsLastFourBytes) {
  auto key = testKey();
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t i = 0; i < 12; ++i) iv[i] = static_cast<std::uint8_t>(0xC0 + i);
  for (std::size_t i = 12; i < 16; ++i) iv[i] = 0xFF;
  // Zero data: the output is the key stream itself.
  Bytes stream = S::_encrypt_data(Bytes(48, 0), key, iv);
  ASSERT_EQ(stream.size(), 48u);

  Bytes counters;
  for (std::uint32_t c : {0xFFFFFFFFu, 0u, 1u}) {
    counters.insert(counters.end(), iv.begin(), iv.begin() + 12);
    for (int s = 24; s >= 0; s -= 8) counters.push_back(static_cast<std::uint8_t>(c >> s));
  }
  EXPECT_EQ(stream, opensslAes(EVP_aes_256_ecb(), key, nullptr, counters));
  // A full 128-bit increment (stock CTR) would differ from the second block on.
  Bytes stock = opensslAes(EVP_aes_256_ctr(), key, iv.data(), Bytes(48, 0));
  EXPECT_EQ(Bytes(stock.begin(), stock.begin() + 16), Bytes(stream.begin(), stream.begin() + 16));
  EXPECT_NE(Bytes(stock.begin() + 16, stock.end()), Bytes(stream.begin() + 16, stream.end()));
}

TEST(AesCounter, PadsShortInputToWholeBlocks) {
  auto key = testKey();
  std::array<std::uint8_t, 16> iv{};
  Bytes out = S::_encrypt_data(Bytes(17, 0x55), key, iv);
  ASSERT_EQ(out.size(), 32u);
  Bytes back = S::_encrypt_data(out, key, iv);
  EXPECT_EQ(back, (S::_align_data(Bytes(17, 0x55))));
}

Bytes compressibleImage(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>((i / 3) % 61 + (i % 97 == 0));
  return b;
}

TEST(Lz4Block, ExtractedBlockDecompressesWithTheLz4Tool) {
  TempDir dir;
  Bytes image = compressibleImage(200000);
  auto block = S::_lz4_extract_pack_date(S::lz4CompressFrame(image));
  ASSERT_TRUE(block);
  EXPECT_LT(block->size(), image.size() / 4);
  writeFile(dir.file("b.lz4"), S::_lz4_create_file(*block));
  auto r = shell("lz4 -d -c " + quote(dir.file("b.lz4")) + " > " + quote(dir.file("b.out")));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.file("b.out")), image);
}

// The header checksum is checked by the lz4 tool in the test above.
TEST(Lz4Block, FrameHeaderOfTheWrapper) {
  Bytes f = S::_lz4_create_file(Bytes{0x10, 0x41});
  // magic, FLG 0x40, BD 0x70, header checksum of FLG+BD, size word, block, end mark
  ASSERT_EQ(f.size(), 7u + 4 + 2 + 4);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x04, 0x22, 0x4D, 0x18, 0x40, 0x70}));
  EXPECT_EQ(Bytes(f.begin() + 7, f.begin() + 11), (Bytes{2, 0, 0, 0}));
}

TEST(Lz4Block, ExtractionRefusesFramesOfAnyOtherShape) {
  Bytes image = compressibleImage(5000);
  Bytes good = S::lz4CompressFrame(image);
  ASSERT_TRUE(S::_lz4_extract_pack_date(good));

  struct Case {
    const char* what;
    Bytes frame;
  };
  std::vector<Case> cases;
  auto mutate = [&](const char* what, auto fn) {
    Bytes f = good;
    fn(f);
    cases.push_back({what, f});
  };
  mutate("too short", [](Bytes& f) { f.resize(6); });
  mutate("bad magic", [](Bytes& f) { f[0] ^= 1; });
  mutate("flags other than 0x68", [](Bytes& f) { f[4] = 0x6C; });
  mutate("header checksum", [](Bytes& f) { f[14] ^= 0xFF; });
  mutate("no end mark", [](Bytes& f) { f.at(f.size() - 1) = 1; });
  mutate("size word too large", [](Bytes& f) { f[15] += 1; });
  mutate("second block", [](Bytes& f) {
    f.resize(f.size() - 4);
    for (std::uint8_t b : {2, 0, 0, 0, 0x10, 0x41, 0, 0, 0, 0}) f.push_back(b);
  });
  // Random bytes do not shrink: liblz4 stores the block (bit 31 of the size word).
  cases.push_back({"stored block", S::lz4CompressFrame(randomBytes(5000, 2))});
  for (const auto& c : cases) EXPECT_FALSE(S::_lz4_extract_pack_date(c.frame)) << c.what;
}

TEST(Lz4Block, LargestSequenceWalk) {
  struct Case {
    const char* what;
    Bytes block;
    std::optional<std::size_t> largest;
  };
  const Case cases[] = {
      {"literals only", {0x30, 'a', 'b', 'c'}, 4},
      {"empty block", {}, 0},
      {"match then tail",
       // token(1 literal, match 4) 'a' offset 1 | token(5 literals) "bcdef"
       {0x10, 'a', 1, 0, 0x50, 'b', 'c', 'd', 'e', 'f'},
       6},
      {"long literal count",
       [] {
         Bytes b = {0xF0, 255, 1};  // 15 + 255 + 1 = 271 literals
         b.insert(b.end(), 271, 'x');
         return b;
       }(),
       274},
      {"long match length",
       [] {
         Bytes b = {0x1F, 'a', 1, 0, 255, 255, 7, 0x50, 'b', 'c', 'd', 'e', 'f'};
         return b;
       }(),
       7},
      {"last sequence announces a match", {0x31, 'a', 'b', 'c'}, std::nullopt},
      {"literal run past the end", {0x50, 'a'}, std::nullopt},
      {"bytes left after the last literals", {0x50, 'a', 'b', 'c', 'd', 'e', 'f'}, std::nullopt},
      {"length bytes cut off", {0xF0, 255}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(S::_lz4_max_chank(c.block), c.largest) << c.what;
}

TEST(Lz4Block, RealCompressorOutputWalksToTheEnd) {
  auto block = S::_lz4_extract_pack_date(S::lz4CompressFrame(compressibleImage(300000)));
  ASSERT_TRUE(block);
  auto largest = S::_lz4_max_chank(*block);
  ASSERT_TRUE(largest);
  EXPECT_GT(*largest, 0u);
  EXPECT_LE(*largest, block->size());
}

}  // namespace
}  // namespace qrv
