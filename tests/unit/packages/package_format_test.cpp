// Package bytes: envelope and sections, header and cipher segments, padding,
// and every refusal of the decoder.

#include <gtest/gtest.h>

#include "PackageTestUtil.h"
#include "packages/QRVProgSign.h"

namespace qrv {
namespace {

using S = QRVProgSign;
using namespace qrv::test;

constexpr const char* kCrcMsg = "The checksum of the decoded data does not match.";
constexpr const char* kDataMsg = "The decoded data is not valid even though the checksum matches.";

PkqrvProfile testProfile(std::uint8_t seed = 1) {
  PkqrvProfile p;
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(seed + i);
  for (std::size_t i = 0; i < 16; ++i) p.iv[i] = static_cast<std::uint8_t>(0x80 + seed + i);
  return p;
}

std::string profileJson(const PkqrvProfile& p) {
  return "{\"key\": \"" + toHexUpper(p.key) + "\", \"iv\": \"" + toHexUpper(p.iv) + "\"}";
}

PackageMetadata metadata(Bytes image, std::uint8_t obj, std::string name = "fw.hex") {
  PackageMetadata md;
  md.image = std::move(image);
  md.obj = obj;
  md.type = S::PKQRV_TYPE_APP;
  md.base_addr = 0x08006000;
  md.filename = std::move(name);
  md.version_app = 0x0007011E;
  md.chip = 9;
  md.family = 4;
  md.se_version = 0x00020201;
  ProductId pid{};
  for (std::size_t i = 0; i < 16; ++i) pid[i] = static_cast<std::uint8_t>(0xA0 + i);
  md.productId = pid;
  md.profile = testProfile();
  for (std::size_t i = 0; i < 16; ++i) md.file_md5[i] = static_cast<std::uint8_t>(i);
  md.timestamp = 1700000000;
  return md;
}

Bytes build(const PackageMetadata& md) {
  BuildResult r = S::_append_header(md);
  EXPECT_TRUE(r.ok()) << r.error_str;
  return r.value;
}

std::uint32_t innerOffset(const Bytes& pkg) {
  return readLe32(pkg, 34);
}

void fixMd5(Bytes& pkg) {
  Md5Digest d = md5Of(ByteView(pkg).subspan(30));
  std::copy(d.begin(), d.end(), pkg.begin() + 14);
}

// Recomputes the segment CRC of an unencrypted package and the envelope MD5,
// so that a test reaches the checks behind them.
void resealPlain(Bytes& pkg) {
  std::size_t seg = innerOffset(pkg) + 80;
  writeLe(pkg, seg, crc32Of(ByteView(pkg).subspan(seg + 4)), 4);
  fixMd5(pkg);
}

Bytes compressible(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i / 9 + i % 3);
  return b;
}

TEST(PackageLayout, SectionsComeInOrderAndPlaceTheInnerPackage) {
  struct Case {
    std::uint8_t obj;
    std::vector<std::uint16_t> types;
    std::uint32_t inner;
  };
  const Case cases[] = {
      {S::PKQRV_OBJ_FORMAT_BIN, {3, 0, 1}, 108},
      {S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_AES_CTR, {2, 3, 0, 1}, 118},
      {S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_AES_CTR | S::PKQRV_OBJ_FORMAT_LZ4,
       {4, 2, 3, 0, 1},
       140},
  };
  for (const auto& c : cases) {
    Bytes pkg = build(metadata(compressible(3000), c.obj));
    EXPECT_TRUE(
        std::equal(S::PKQRV_SIGNATURE_START.begin(), S::PKQRV_SIGNATURE_START.end(), pkg.begin()));
    EXPECT_EQ(readLe16(pkg, 30), 64);
    EXPECT_EQ(readLe16(pkg, 32), c.types.size());
    EXPECT_EQ(innerOffset(pkg), c.inner) << int(c.obj);
    EXPECT_EQ(readLe32(pkg, 38), pkg.size());
    for (std::size_t i = 42; i < 64; ++i) EXPECT_EQ(pkg[i], 0);
    std::size_t pos = 64;
    for (std::uint16_t t : c.types) {
      EXPECT_EQ(readLe16(pkg, pos), t);
      pos += 6 + readLe32(pkg, pos + 2);
    }
    EXPECT_EQ(pos, c.inner);
    EXPECT_EQ((pkg.size() - c.inner) % 16, 0u);
  }
}

TEST(PackageLayout, HeaderFieldsAndNameTruncation) {
  const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  PackageMetadata md = metadata(compressible(1000), S::PKQRV_OBJ_FORMAT_BIN, name40);
  Bytes pkg = build(md);
  ByteView inner = ByteView(pkg).subspan(innerOffset(pkg));
  EXPECT_EQ(readLe32(inner, 0), crc32Of(inner.subspan(4, 76)));
  EXPECT_EQ(readLe32(inner, 4), md.base_addr);
  EXPECT_EQ(readLe32(inner, 8), 1008u);
  EXPECT_EQ(readLe(inner, 12, 8), 1700000000u);
  EXPECT_EQ(std::string(inner.begin() + 20, inner.begin() + 51), name40.substr(0, 31));
  EXPECT_EQ(inner[51], 0);
  EXPECT_EQ(inner[52], 1);
  EXPECT_EQ(inner[53], S::PKQRV_TYPE_APP);
  EXPECT_EQ(inner[54], S::PKQRV_OBJ_FORMAT_BIN);
  EXPECT_EQ(readLe32(inner, 55), md.version_app);
  EXPECT_EQ(inner[59], 9);
  EXPECT_EQ(inner[60], 4);
  EXPECT_EQ(readLe32(inner, 61), md.se_version);
  for (std::size_t i = 65; i < 80; ++i) EXPECT_EQ(inner[i], 0);
  // Cipher segment: CRC, header CRC copy, product id, zeros.
  EXPECT_EQ(readLe32(inner, 84), readLe32(inner, 0));
  EXPECT_EQ(Bytes(inner.begin() + 88, inner.begin() + 104),
            Bytes(md.productId->begin(), md.productId->end()));
  for (std::size_t i = 104; i < 112; ++i) EXPECT_EQ(inner[i], 0);

  DecodeResult d = S::decoder(pkg);
  ASSERT_TRUE(d.ok()) << d.error_str;
  EXPECT_EQ(d.header.filename, name40.substr(0, 31));
  EXPECT_EQ(d.envelope.filename_full_original, name40);
  EXPECT_EQ(d.envelope.filemd5_full_original, Bytes(md.file_md5.begin(), md.file_md5.end()));
  EXPECT_EQ(d.header.chip_name, "EFR32ZG23B020F512IM48");
  EXPECT_EQ(d.header.family_name, "EFR32ZG23");
  EXPECT_EQ(d.header.type_name, "APP");
  EXPECT_EQ(d.header.obj_name, "BIN");
  EXPECT_EQ(d.inner, Bytes(inner.begin(), inner.end()));
}

TEST(PackageLayout, PayloadIsPaddedAndCoveredByItsChecksum) {
  for (auto [in, out] : {std::pair<std::size_t, std::uint32_t>{16, 16}, {17, 32}, {1000, 1008}}) {
    Bytes pkg = build(metadata(compressible(in), S::PKQRV_OBJ_FORMAT_BIN));
    DecodeResult d = S::decoder(pkg);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.header.size, out);
    ASSERT_EQ(d.header.bin_data.size(), out);
    EXPECT_EQ(d.envelope.fw_crc32, crc32Of(d.header.bin_data));
    EXPECT_EQ(Bytes(d.header.bin_data.begin(), d.header.bin_data.begin() + in), compressible(in));
  }
}

TEST(PackageLayout, EveryFormatRoundTripsThroughExtraction) {
  TempDir dir;
  writeFile(dir.file("p.json"), profileJson(testProfile()));
  const Bytes image = compressible(1000);
  for (std::uint8_t obj : {1, 3, 5, 7}) {
    Bytes pkg = build(metadata(image, obj));
    DecodeResult d = S::_decoder(pkg, ExtractRequest{true, dir.file("p.json")});
    ASSERT_TRUE(d.ok()) << int(obj) << d.error_str;
    if (obj & S::PKQRV_OBJ_FORMAT_LZ4) {
      EXPECT_EQ(d.header.bin_data, image) << int(obj);  // exactly the image
      ASSERT_TRUE(d.envelope.lz4_struct);
      EXPECT_EQ(d.envelope.lz4_struct->uncompressed_len, 1000u);
      EXPECT_EQ(d.envelope.lz4_struct->uncompressed_crc32, crc32Of(image));
    } else {
      EXPECT_EQ(d.header.bin_data, S::_align_data(image)) << int(obj);  // with its padding
    }
    if (obj & S::PKQRV_OBJ_FORMAT_AES_CTR) {
      EXPECT_EQ(d.envelope.aes_key_crcr32, testProfile().checkValue());
    }
  }
}

TEST(PackageLayout, TwoBuildsDifferOnlyWhereTheTimestampReaches) {
  PackageMetadata md = metadata(compressible(500), S::PKQRV_OBJ_FORMAT_BIN);
  Bytes a = build(md);
  md.timestamp = *md.timestamp + 1;
  Bytes b = build(md);
  ASSERT_EQ(a.size(), b.size());
  std::size_t inner = innerOffset(a);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    bool allowed = (i >= 14 && i < 30) ||                  // MD5
                   (i >= inner && i < inner + 4) ||        // header CRC
                   (i >= inner + 12 && i < inner + 20) ||  // timestamp
                   (i >= inner + 80 && i < inner + 88);    // segment CRC, header CRC copy
    EXPECT_TRUE(allowed) << "byte " << i;
  }
}

TEST(PackageDecoder, CorruptionInEachRegionIsCaught) {
  const Bytes pkg = build(metadata(compressible(2000), S::PKQRV_OBJ_FORMAT_BIN));
  const std::size_t inner = innerOffset(pkg);
  struct Case {
    const char* what;
    std::size_t at;  // byte flipped
    bool fix_md5;
    const char* message;
  };
  const Case cases[] = {
      {"section byte, envelope MD5 stale", 70, false, kCrcMsg},
      {"payload byte, envelope MD5 stale", pkg.size() - 1, false, kCrcMsg},
      {"header byte", inner + 30, true, kCrcMsg},
      {"segment CRC", inner + 80, true, kCrcMsg},
      {"header CRC copy", inner + 85, true, kCrcMsg},
      {"product id", inner + 90, true, kCrcMsg},
      {"payload byte", inner + 112 + 500, true, kCrcMsg},
      {"file length", 38, true, kDataMsg},
      {"section length", 64 + 2 + 1, true, kDataMsg},
  };
  for (const auto& c : cases) {
    Bytes bad = pkg;
    bad[c.at] ^= 0x01;
    if (c.fix_md5) fixMd5(bad);
    DecodeResult d = S::decoder(bad);
    EXPECT_FALSE(d.ok()) << c.what;
    EXPECT_EQ(d.error_str, c.message) << c.what;
    EXPECT_TRUE(d.inner.empty()) << c.what;
  }
}

// An envelope around the inner package of `pkg` with the given raw section bytes.
Bytes withSections(const Bytes& pkg, const Bytes& sections, std::uint16_t count,
                   std::optional<std::uint32_t> inner_override = std::nullopt) {
  Bytes out(pkg.begin(), pkg.begin() + 64);
  out.insert(out.end(), sections.begin(), sections.end());
  writeLe(out, 32, count, 2);
  writeLe(out, 34, inner_override.value_or(static_cast<std::uint32_t>(out.size())), 4);
  out.insert(out.end(), pkg.begin() + innerOffset(pkg), pkg.end());
  writeLe(out, 38, out.size(), 4);
  fixMd5(out);
  return out;
}

TEST(PackageDecoder, EnvelopeSectionRules) {
  const Bytes pkg = build(metadata(compressible(100), S::PKQRV_OBJ_FORMAT_BIN));
  auto section = [](std::uint16_t type, Bytes data) {
    Bytes s;
    appendLe(s, type, 2);
    appendLe(s, data.size(), 4);
    s.insert(s.end(), data.begin(), data.end());
    return s;
  };
  struct Case {
    const char* what;
    Bytes envelope_pkg;
    bool ok;
  };
  Bytes unknown_then_name = section(77, {1, 2, 3});
  Bytes name = section(0, {'a', 0, 0xC3, 'b'});
  unknown_then_name.insert(unknown_then_name.end(), name.begin(), name.end());
  const Case cases[] = {
      {"no sections", withSections(pkg, {}, 0), true},
      {"unknown type skipped", withSections(pkg, unknown_then_name, 2), true},
      {"short FW CRC section", withSections(pkg, section(3, {1, 2}), 1), false},
      {"short AES check section", withSections(pkg, section(2, {1, 2, 3}), 1), false},
      {"short LZ4 section", withSections(pkg, section(4, Bytes(15, 0)), 1), false},
      {"count larger than the sections", withSections(pkg, section(3, {1, 2, 3, 4}), 2), false},
      {"no sections but a gap", withSections(pkg, Bytes(6, 0), 0), false},
  };
  for (const auto& c : cases) {
    DecodeResult d = S::decoder(c.envelope_pkg);
    EXPECT_EQ(d.ok(), c.ok) << c.what << ": " << d.error_str;
    if (!c.ok) {
      EXPECT_EQ(d.error_str, kDataMsg) << c.what;
    }
  }
  DecodeResult named = S::decoder(cases[1].envelope_pkg);
  EXPECT_EQ(named.envelope.filename_full_original, "ab");  // NUL and non-ASCII dropped
}

TEST(PackageDecoder, BareInnerPackages) {
  const Bytes pkg = build(metadata(compressible(100), S::PKQRV_OBJ_FORMAT_BIN));
  Bytes inner(pkg.begin() + innerOffset(pkg), pkg.end());
  DecodeResult d = S::decoder(inner);
  ASSERT_TRUE(d.ok()) << d.error_str;
  EXPECT_FALSE(d.envelope.filename_full_original || d.envelope.fw_crc32 ||
               d.envelope.filemd5_full_original);
  EXPECT_EQ(d.inner, inner);

  Bytes tiny(pkg.begin(), pkg.begin() + 63);  // starts with the magic, but too short for it
  EXPECT_EQ(S::decoder(tiny).error_str, "The data to decode is too small.");
  EXPECT_EQ(S::decoder(Bytes(inner.begin(), inner.begin() + 127)).error_str,
            "The data to decode is too small.");
}

TEST(PackageDecoder, ChipAndFamilyNumbers) {
  struct Case {
    std::uint8_t chip, family;
    const char* chip_name;  // nullptr: refused
    const char* family_name;
  };
  const Case cases[] = {
      {0, 7, "EFR32ZG23A020F512GM40", "EFR32ZG23"},
      {0, 9, nullptr, nullptr},
      {42, 5, "UNKNOWN", "EFR32MG24"},
      {3, 17, "UNKNOWN", "UNKNOWN"},
      {255, 4, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    PackageMetadata md = metadata(compressible(100), S::PKQRV_OBJ_FORMAT_BIN);
    md.chip = c.chip;
    md.family = c.family;
    DecodeResult d = S::decoder(build(md));
    if (!c.chip_name) {
      EXPECT_EQ(d.error_str, "It was not possible to recognize the chip in the format.");
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error_str;
    EXPECT_EQ(d.header.chip_name, c.chip_name);
    EXPECT_EQ(d.header.family_name, c.family_name);
  }
}

TEST(PackageDecoder, EncryptedPackagesNeedTheirKeyOnlyToExtract) {
  TempDir dir;
  writeFile(dir.file("good.json"), profileJson(testProfile()));
  writeFile(dir.file("wrong_key.json"), profileJson(testProfile(2)));
  PkqrvProfile wrong_iv = testProfile();
  wrong_iv.iv[3] ^= 1;
  writeFile(dir.file("wrong_iv.json"), profileJson(wrong_iv));
  writeFile(dir.file("bad.json"), "{\"key\": \"00\"}");
  Bytes pkg =
      build(metadata(compressible(700), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_AES_CTR));

  // Without extraction the cipher segment is neither decrypted nor checked.
  Bytes tampered = pkg;
  tampered[tampered.size() - 20] ^= 0x40;
  fixMd5(tampered);
  DecodeResult info = S::decoder(tampered);
  ASSERT_TRUE(info.ok()) << info.error_str;
  EXPECT_EQ(info.header.version_app, 0x0007011Eu);

  struct Case {
    std::optional<std::string> profile;
    std::string message;  // empty: success
  };
  const Case cases[] = {
      {std::nullopt, "Specify the key profile for pkqrv."},
      {dir.file("missing.json"), "No such file exists " + dir.file("missing.json")},
      {dir.file("bad.json"), "The file is not valid " + dir.file("bad.json")},
      {dir.file("wrong_key.json"), kCrcMsg},
      {dir.file("wrong_iv.json"), kCrcMsg},
      {dir.file("good.json"), ""},
  };
  for (const auto& c : cases) {
    DecodeResult d = S::_decoder(pkg, ExtractRequest{true, c.profile});
    EXPECT_EQ(d.error_str, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(d.header.bin_data, S::_align_data(compressible(700)));
    }
  }
  EXPECT_EQ(S::_decoder(tampered, ExtractRequest{true, dir.file("good.json")}).error_str, kCrcMsg);
}

TEST(PackageDecoder, Lz4PayloadChecks) {
  const Bytes image = compressible(3000);
  const Bytes pkg = build(metadata(image, S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4));
  const std::size_t payload = innerOffset(pkg) + 112;
  const std::uint32_t clen = readLe32(pkg, payload);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    std::size_t width;
    const char* message;
  };
  const Case cases[] = {
      {"continuation byte", payload + 12, 1, 1, "Failed to unpack header"},
      {"compressed length past the payload", payload, 0x100000, 4, "Failed to unpack header"},
      {"uncompressed length beyond one block", payload + 4, 0x7FFFFFFF, 4,
       "Failed to unpack header"},
      {"uncompressed CRC", payload + 8, crc32Of(image) ^ 1, 4, kCrcMsg},
      {"uncompressed length short", payload + 4, 2999, 4, kCrcMsg},
      {"block byte", payload + 13 + clen / 2, pkg[payload + 13 + clen / 2] ^ 0x5Au, 1, kCrcMsg},
  };
  for (const auto& c : cases) {
    Bytes bad = pkg;
    writeLe(bad, c.at, c.value, c.width);
    resealPlain(bad);
    ASSERT_TRUE(S::decoder(bad).ok()) << c.what;  // only extraction looks inside
    EXPECT_EQ(S::_decoder(bad, ExtractRequest{true, std::nullopt}).error_str, c.message) << c.what;
  }
}

TEST(PackageBuilder, CompressionRefusals) {
  for (std::uint8_t type : {S::PKQRV_TYPE_KEY, S::PKQRV_TYPE_SE, S::PKQRV_TYPE_BOOT_PROGBOARD}) {
    PackageMetadata md =
        metadata(compressible(300), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4);
    md.type = type;
    EXPECT_EQ(S::_append_header(md).error_str, "This type cannot be compressed.") << int(type);
  }
  PackageMetadata random =
      metadata(randomBytes(4000, 9), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4);
  EXPECT_EQ(S::_append_header(random).error_str, "Failed to pack data.");

  // One repeated byte: each 255 bytes of run cost one match-length byte, so
  // 2.2 MB make a sequence of more than 8192 bytes.
  PackageMetadata run =
      metadata(Bytes(2200000, 0x5A), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4);
  EXPECT_EQ(S::_append_header(run).error_str, "Too much duplicate data.");
  PackageMetadata shorter =
      metadata(Bytes(1500000, 0x5A), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_LZ4);
  EXPECT_TRUE(S::_append_header(shorter).ok());

  PackageMetadata no_profile =
      metadata(compressible(100), S::PKQRV_OBJ_FORMAT_BIN | S::PKQRV_OBJ_FORMAT_AES_CTR);
  no_profile.profile.reset();
  EXPECT_EQ(S::_append_header(no_profile).error_str, "Specify the key profile for pkqrv.");
}

}  // namespace
}  // namespace qrv
