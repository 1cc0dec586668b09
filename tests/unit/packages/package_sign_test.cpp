// Signing inputs into packages: image identification, key profiles, token
// files and key pairs, every refusal of sign, and extraction back to files.

#include <gtest/gtest.h>

#include "PackageTestUtil.h"
#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"

namespace qrv {
namespace {

using S = QRVProgSign;
using namespace qrv::test;

constexpr const char* kChip = "EFR32ZG23B020F512IM48";
const std::vector<std::string> kBin = {"BIN"};

std::string profileText(const std::string& key, const std::string& iv) {
  return "{\"key\": \"" + key + "\", \"iv\": \"" + iv + "\"}";
}
const std::string kKeyHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string kIvHex = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";

// ---------------------------------------------------------------------------
// Image identification

TEST(ImageIdentification, RulesInOrder) {
  const std::uint32_t base = 0x08000000;
  struct Case {
    const char* what;
    Bytes image;
    std::optional<std::uint8_t> type;
    std::uint32_t version;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, Bytes img, std::optional<std::uint8_t> type,
                 std::uint32_t version = 0) {
    cases.push_back({what, std::move(img), type, version});
  };

  add("too short", Bytes(255, 0), std::nullopt);
  {
    Bytes se(256, 0);
    putLe32(se, 0, 0x5EA617EB);
    putLe32(se, 12, 0x00020203);
    add("SE image", se, S::PKQRV_TYPE_SE, 0x00020203);
  }
  auto bootloader = [&](std::size_t size) {
    Bytes b(size, 0);
    putLe32(b, 40, base + 0x200);
    putLe32(b, 0x200, 0xB00710AD);
    putLe32(b, 2088, base + 0xF00);
    putLe32(b, 0xF00, 0x5ECDB007);
    putLe32(b, 0xF08, 0x02040001);
    return b;
  };
  add("two-stage bootloader", bootloader(8192), S::PKQRV_TYPE_BOOTLOADER, 0x02040001);
  add("bootloader not longer than 4096", bootloader(4096), std::nullopt);
  auto marked = [&](std::initializer_list<std::uint8_t> magic) {
    Bytes b(1024, 0);
    putLe32(b, 52, base + 0x100);
    std::copy(magic.begin(), magic.end(), b.begin() + 0x100);
    putLe32(b, 0x100 + 12, 0x11223344);
    return b;
  };
  add("programmer", marked({0x26, 0x4B, 0x04, 0xEC, 0x5E, 0x0D, 0x6D, 0x60}),
      S::PKQRV_TYPE_PROGBOARD, 0x11223344);
  add("RAM bootloader", marked({0x28, 0x41, 0x59, 0x44, 0x82, 0x19, 0x7B, 0x19}),
      S::PKQRV_TYPE_RAMBOOT, 0x11223344);
  add("extension", marked({0x71, 0x4C, 0x1F, 0x2B, 0xFE, 0xA3, 0x65, 0x70}),
      S::PKQRV_TYPE_EXTENSION, 0x11223344);
  auto tagged = [&](std::uint8_t marker) {
    Bytes b(1024, 0);
    putLe32(b, 52, base + 0x100);
    const std::uint8_t head[18] = {0x4A, 0x44, 0xB8, 0xA1, 0x86,   0xA7,
                                   0xA1, 0xFF, 0x81, 0xA5, 0xE0,   0xE2,
                                   0x76, 0x71, 0xB4, 0x82, marker, S::PKQRV_TYPE_TUNE};
    std::copy(std::begin(head), std::end(head), b.begin() + 0x100);
    putLe32(b, 0x100 + 20, 0x00000905);
    return b;
  };
  add("typed marker", tagged(1), S::PKQRV_TYPE_TUNE, 0x905);
  add("typed marker of another layout", tagged(2), std::nullopt);
  add("Z-Wave application", appImage(4096, base, 128, 0x0007011E), S::PKQRV_TYPE_APP, 0x0007011E);
  add("Zigbee and Thread application", appImage(4096, base, 3, 7), S::PKQRV_TYPE_APP, 7);
  add("Bluetooth application", appImage(4096, base, 32, 8), S::PKQRV_TYPE_APP, 8);
  add("bootloader properties", appImage(4096, base, 64, 9), S::PKQRV_TYPE_BOOTLOADER, 9);
  add("Flex application", appImage(4096, base, 4, 9), std::nullopt);
  {
    // The pointer misses the properties: the first occurrence in the image wins.
    Bytes b = appImage(4096, base, 128, 0x111, 0x800);
    putLe32(b, 52, base + 0x40);
    std::copy(std::begin(kAppPropsMagic), std::end(kAppPropsMagic), b.begin() + 0xC00);
    putLe32(b, 0xC00 + 32, 0x222);
    add("properties found by search", b, S::PKQRV_TYPE_APP, 0x111);
  }
  for (std::uint32_t pointer : {0u, base - 4, base + 4096}) {
    Bytes b = appImage(4096, base);
    putLe32(b, 52, pointer);
    add("pointer zero or outside the image", b, std::nullopt);
  }

  for (const auto& c : cases) {
    auto id = S::_extract_FW(c.image, base);
    ASSERT_EQ(id.has_value(), c.type.has_value()) << c.what;
    if (!id) continue;
    EXPECT_EQ(id->type, *c.type) << c.what;
    EXPECT_EQ(id->version, c.version) << c.what;
  }
  auto app = S::_extract_FW(appImage(4096, base), base);
  ASSERT_TRUE(app && app->productId);
  EXPECT_EQ((*app->productId)[0], 0xA0);
  EXPECT_EQ((*app->productId)[15], 0xAF);
}

// ---------------------------------------------------------------------------
// Key profiles and token files

TEST(KeyProfile, ValidityRules) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"upper case", profileText(kKeyHex, kIvHex), true},
      {"lower case with blanks between pairs",
       profileText(
           "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a "
           "1b 1c 1d 1e 1f",
           kIvHex),
       true},
      {"extra members",
       "{\"name\": \"x\", \"key\": \"" + kKeyHex + "\", \"iv\": \"" + kIvHex + "\"}", true},
      {"62-digit key", profileText(kKeyHex.substr(2), kIvHex), false},
      {"66-digit key", profileText(kKeyHex + "00", kIvHex), false},
      {"odd digits", profileText(kKeyHex.substr(1), kIvHex), false},
      {"blank inside a pair", profileText("0 0" + kKeyHex.substr(2), kIvHex), false},
      {"missing iv", "{\"key\": \"" + kKeyHex + "\"}", false},
      {"key not a string", "{\"key\": 5, \"iv\": \"" + kIvHex + "\"}", false},
      {"not an object", "[1, 2]", false},
      {"not JSON", "key=00", false},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("p.json"), c.text);
    auto p = S::_parse_json_profile(dir.file("p.json"));
    EXPECT_EQ(p.has_value(), c.valid) << c.what;
    if (p) {
      EXPECT_EQ(p->key[31], 0x1F);
      EXPECT_EQ(p->iv[0], 0xF0);
    }
  }
  EXPECT_FALSE(S::_parse_json_profile(dir.file("absent.json")));
}

TEST(TokenFile, LineRules) {
  std::string text =
      "# comment : with colon\n"
      "  TOKEN_A : 0x1234  \r\n"
      "\n"
      "TOKEN_B: AB CD EF\n"
      "TOKEN_C : one : two\n"
      "no colon here\n"
      "token_a : lower\n"
      "TOKEN_B : replaced\n"
      "\xff\xfeTOKEN_D\xc3\xa9 : x\n";
  SiTokenMap m = S::parseSiTokenText(view(text));
  EXPECT_EQ(m["TOKEN_A"], "0x1234");
  EXPECT_EQ(m["token_a"], "lower");  // names are exact
  EXPECT_EQ(m["TOKEN_B"], "replaced");
  EXPECT_EQ(m.count("TOKEN_C"), 0u);
  EXPECT_EQ(m["TOKEN_D\xc3\xa9"], "x");  // invalid UTF-8 dropped, valid kept
  EXPECT_EQ(m.size(), 4u);
}

struct KeyFiles {
  Bytes key = randomBytes(16, 5);
  Bytes x = randomBytes(32, 6);
  Bytes y = randomBytes(32, 7);
};

// The token texts that Silicon Labs tools write; X with blanks between bytes.
void writeKeyPair(const TempDir& dir, const KeyFiles& k, const std::string& stem) {
  writeFile(dir.file(stem + "_encrypt.key"), S::gblKeyEncryptText(k.key));
  std::string spaced;
  for (std::uint8_t b : k.x) spaced += toHexUpper(Bytes{b}) + " ";
  writeFile(dir.file(stem + "_sign.key-tokens.txt"),
            "# tokens\nMFG_SIGNED_BOOTLOADER_KEY_X : " + spaced +
                "\nMFG_SIGNED_BOOTLOADER_KEY_Y : " + toHexUpper(k.y) + "\n");
}

TEST(KeyPair, ReadsTwoFilesOrOne) {
  TempDir dir;
  KeyFiles k;
  writeKeyPair(dir, k, "k");
  KeyPairResult two = S::parseKeyPare(dir.file("k_encrypt.key"));
  ASSERT_TRUE(two.ok()) << two.error_str;
  EXPECT_EQ(two.token_encrypt_list, k.key);
  Bytes xy = k.x;
  xy.insert(xy.end(), k.y.begin(), k.y.end());
  EXPECT_EQ(two.token_sign_list, xy);
  Bytes both = readFile(dir.file("k_encrypt.key"));
  Bytes tokens = readFile(dir.file("k_sign.key-tokens.txt"));
  both.insert(both.end(), tokens.begin(), tokens.end());
  EXPECT_EQ(two.file_md5, md5Of(both));

  writeFile(dir.file("pair.key"),
            S::gblKeyEncryptText(k.key) + "\n" + S::gblSignTokenText(k.x, k.y));
  KeyPairResult one = S::parseKeyPare(dir.file("pair.key"));
  ASSERT_TRUE(one.ok()) << one.error_str;
  EXPECT_EQ(one.token_sign_list, xy);
  Bytes pair = readFile(dir.file("pair.key"));
  Bytes doubled = pair;
  doubled.insert(doubled.end(), pair.begin(), pair.end());
  EXPECT_EQ(one.file_md5, md5Of(doubled));
}

TEST(KeyPair, Refusals) {
  TempDir dir;
  KeyFiles k;
  const std::string parse = "Failed to parse key files";
  struct Case {
    const char* what;
    std::string key_text;
    std::optional<std::string> token_text;  // none: no token file
    std::string message;
  };
  const std::string good_tokens = S::gblSignTokenText(k.x, k.y);
  const std::string good_key = S::gblKeyEncryptText(k.key);
  const Case cases[] = {
      {"no token file", good_key, std::nullopt,
       "No such file exists " + dir.file("c_sign.key-tokens.txt")},
      {"key of 15 bytes", S::gblKeyEncryptText(Bytes(15, 1)), good_tokens, parse},
      {"key not hex", "TOKEN_MFG_SECURE_BOOTLOADER_KEY: XYZ", good_tokens, parse},
      {"token name in another case", "token_mfg_secure_bootloader_key: " + toHexUpper(k.key),
       good_tokens, parse},
      {"Y on a line with two colons", good_key,
       "MFG_SIGNED_BOOTLOADER_KEY_X : " + toHexUpper(k.x) +
           "\nMFG_SIGNED_BOOTLOADER_KEY_Y : " + toHexUpper(k.y) + " : x\n",
       parse},
      {"Y too short", good_key,
       "MFG_SIGNED_BOOTLOADER_KEY_X : " + toHexUpper(k.x) + "\nMFG_SIGNED_BOOTLOADER_KEY_Y : 00\n",
       parse},
  };
  for (const auto& c : cases) {
    fs::remove(dir.file("c_sign.key-tokens.txt"));
    writeFile(dir.file("c_encrypt.key"), c.key_text);
    if (c.token_text) writeFile(dir.file("c_sign.key-tokens.txt"), *c.token_text);
    EXPECT_EQ(S::parseKeyPare(dir.file("c_encrypt.key")).error_str, c.message) << c.what;
  }
  EXPECT_EQ(S::parseKeyPare(dir.file("none_encrypt.key")).error_str,
            "No such file exists " + dir.file("none_encrypt.key"));
}

// ---------------------------------------------------------------------------
// sign

class SignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("profile.json"), profileText(kKeyHex, kIvHex));
    image = appImage(6000, 0x08006000);
    writeFile(dir.file("fw.hex"), writeIntelHex(0x08006000, image));
  }
  BuildResult sign(const std::string& file, std::vector<std::string> obj = {"BIN"},
                   std::optional<std::string> profile = std::nullopt, std::string chip = kChip,
                   std::optional<std::uint32_t> base = std::nullopt) {
    return S::sign(file, obj, profile, chip, base, 0);
  }
  TempDir dir;
  Bytes image;
};

TEST_F(SignTest, RefusalsInOrder) {
  const std::string hex = dir.file("fw.hex");
  const std::string prof = dir.file("profile.json");
  writeFile(dir.file("bad.json"), profileText(kKeyHex.substr(2), kIvHex));
  writeFile(dir.file("text.hex"), "this is not a hex file\n");
  std::string corrupt = writeIntelHex(0x08006000, image);
  corrupt[corrupt.find('\n', 30) - 1] ^= 1;
  writeFile(dir.file("corrupt.hex"), corrupt);
  writeFile(dir.file("flex.hex"), writeIntelHex(0x08006000, appImage(6000, 0x08006000, 4)));
  writeFile(dir.file("fw.txt"), "x");
  writeFile(dir.file("fw.bin"), image);
  std::string sparse = writeIntelHex(0x0, Bytes{1});
  sparse = sparse.substr(0, sparse.rfind(":00000001FF")) + writeIntelHex(0x08006000, image);
  writeFile(dir.file("sparse.hex"), sparse);

  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> obj;
    std::optional<std::string> profile;
    std::string chip;
    std::string message;
  };
  const Case cases[] = {
      // The profile is asked for before the chip or the file is looked at.
      {"default formats need a profile",
       dir.file("absent.hex"),
       {"BIN", "AES"},
       std::nullopt,
       "X",
       "Specify the key profile for pkqrv."},
      {"names are case-sensitive",
       hex,
       {"BIN", "lz4"},
       prof,
       kChip,
       "Use only  BIN AES LZ4 for \"--pkqrvObj\""},
      {"profile missing",
       hex,
       {"AES"},
       dir.file("nope.json"),
       kChip,
       "No such file exists " + dir.file("nope.json")},
      {"profile invalid",
       hex,
       {"AES"},
       dir.file("bad.json"),
       kChip,
       "The file is not valid " + dir.file("bad.json")},
      {"unknown chip", hex, kBin, std::nullopt, "EFR32XX",
       "The \"EFR32XX\" chip is not supported."},
      {"input missing", dir.file("absent.hex"), kBin, std::nullopt, kChip,
       "No such file exists " + dir.file("absent.hex")},
      {"other extension", dir.file("fw.txt"), kBin, std::nullopt, kChip,
       "This extension \".txt\" is not supported."},
      {"neither format", dir.file("text.hex"), kBin, std::nullopt, kChip,
       "The file " + dir.file("text.hex") + " extension is valid, but the format is not."},
      {"bad record", dir.file("corrupt.hex"), kBin, std::nullopt, kChip,
       "Failed to open and read from file " + dir.file("corrupt.hex")},
      {"Flex application", dir.file("flex.hex"), kBin, std::nullopt, kChip,
       "Failed to extract data - firmware version and type from '" + dir.file("flex.hex") + "'"},
      {"raw image without address", dir.file("fw.bin"), kBin, std::nullopt, kChip,
       "Please enter the start address"},
      {"sparse image", dir.file("sparse.hex"), kBin, std::nullopt, kChip,
       "The file \"" + dir.file("sparse.hex") + "\" size is too large."},
  };
  for (const auto& c : cases) {
    BuildResult r = sign(c.file, c.obj, c.profile, c.chip);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error_str, c.message) << c.what;
    EXPECT_TRUE(r.value.empty()) << c.what;
  }
}

TEST_F(SignTest, SizeLimitIsFourMegabytes) {
  Bytes se(4194303, 0x11);
  putLe32(se, 0, 0x5EA617EB);
  writeFile(dir.file("ok.seu"), se);
  se.push_back(0x22);
  writeFile(dir.file("big.seu"), se);
  EXPECT_TRUE(sign(dir.file("ok.seu")).ok());
  EXPECT_EQ(sign(dir.file("big.seu")).error_str,
            "The file \"" + dir.file("big.seu") + "\" size is too large.");
}

TEST_F(SignTest, HexImageIsTrimmedAndIdentified) {
  // Trailing 0xFF and a base below the flash start.
  Bytes img = appImage(3000, 0x100);
  Bytes padded = img;
  padded.insert(padded.end(), 5000, 0xFF);
  writeFile(dir.file("app.hex"), writeIntelHex(0x100, padded));
  BuildResult r = sign(dir.file("app.hex"));
  ASSERT_TRUE(r.ok()) << r.error_str;
  DecodeResult d = S::decoder(r.value);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.header.base_addr, 0x100u);
  EXPECT_EQ(d.header.size, 3008u);
  EXPECT_EQ(d.header.type, S::PKQRV_TYPE_APP);
  EXPECT_EQ(d.header.version_app, 0x01020304u);
  EXPECT_EQ(d.header.chip_name, kChip);
  EXPECT_EQ(d.envelope.filename_full_original, "app.hex");
  const Md5Digest file_md5 = md5Of(readFile(dir.file("app.hex")));
  EXPECT_EQ(d.envelope.filemd5_full_original, Bytes(file_md5.begin(), file_md5.end()));
  EXPECT_EQ(d.inner[88], 0xA0);  // product identifier in the cipher segment
  EXPECT_EQ(Bytes(d.header.bin_data.begin(), d.header.bin_data.begin() + 3000), img);
}

TEST_F(SignTest, RawImageAtTheGivenAddress) {
  writeFile(dir.file("fw.bin"), appImage(2000, 0x4000));
  BuildResult r = sign(dir.file("fw.bin"), kBin, std::nullopt, kChip, 0x4000);
  ASSERT_TRUE(r.ok()) << r.error_str;
  DecodeResult d = S::decoder(r.value);
  EXPECT_EQ(d.header.base_addr, 0x4000u);
  EXPECT_EQ(d.header.type, S::PKQRV_TYPE_APP);
  // The same bytes at another address no longer carry their properties pointer.
  EXPECT_EQ(sign(dir.file("fw.bin"), kBin, std::nullopt, kChip, 0x9000).error_str,
            "Failed to extract data - firmware version and type from '" + dir.file("fw.bin") + "'");
}

TEST_F(SignTest, KeyPackageImage) {
  KeyFiles k;
  writeKeyPair(dir, k, "k");
  BuildResult r = sign(dir.file("k_encrypt.key"), {"BIN", "AES"}, dir.file("profile.json"));
  ASSERT_TRUE(r.ok()) << r.error_str;
  DecodeResult d = S::_decoder(r.value, ExtractRequest{true, dir.file("profile.json")});
  ASSERT_TRUE(d.ok()) << d.error_str;
  EXPECT_EQ(d.header.type, S::PKQRV_TYPE_KEY);
  EXPECT_EQ(d.header.base_addr, 0u);
  EXPECT_EQ(d.header.version_app, 0u);
  Bytes want = {0xFF, 0xFF};
  want.insert(want.end(), k.key.begin(), k.key.end());
  want.insert(want.end(), 4, 0xFF);
  want.insert(want.end(), k.x.begin(), k.x.end());
  want.insert(want.end(), k.y.begin(), k.y.end());
  want.insert(want.end(), 2, 0xFF);
  EXPECT_EQ(d.header.bin_data, S::_align_data(want));
  EXPECT_EQ(sign(dir.file("k_encrypt.key"), {"BIN", "LZ4"}).error_str,
            "This type cannot be compressed.");
}

// ---------------------------------------------------------------------------
// extract

TEST_F(SignTest, ExtractWritesTheSourceFormatBack) {
  writeFile(dir.file("fw.s37"), writeSRecord(0x08006000, image));
  struct Case {
    std::string input;
    std::vector<std::string> obj;
    std::string written;
    std::size_t size;
  };
  const Case cases[] = {
      {"fw.hex", {"BIN"}, "fw.hex", 6000 + 0},
      {"fw.hex", {"BIN", "AES", "LZ4"}, "fw.hex", 6000},
      {"fw.s37", {"BIN", "AES"}, "fw.s37", 6000},
  };
  for (const auto& c : cases) {
    BuildResult b = sign(dir.file(c.input), c.obj, dir.file("profile.json"));
    ASSERT_TRUE(b.ok()) << b.error_str;
    TempDir out;
    ExtractResult e = S::extract(b.value, dir.file("profile.json"), out.path().string());
    ASSERT_TRUE(e.ok()) << e.error_str;
    ASSERT_EQ(e.extract_filename_list, std::vector<std::string>{out.file(c.written)});
    ImageReadResult rd = readFirmwareText(readText(out.file(c.written)));
    ASSERT_EQ(rd.error, ImageReadError::None);
    EXPECT_EQ(rd.format,
              c.written.ends_with(".s37") ? ImageFormat::SRecord : ImageFormat::IntelHex);
    FlattenResult flat = flattenImage(rd.image, false, 1 << 24);
    EXPECT_EQ(flat.image.base, 0x08006000u);
    EXPECT_EQ(Bytes(flat.image.data.begin(), flat.image.data.begin() + 6000), image);
  }
}

TEST_F(SignTest, ExtractKeepsPaddingOnlyWithoutCompression) {
  Bytes thousand = appImage(1000, 0);
  writeFile(dir.file("k.hex"), writeIntelHex(0, thousand));
  for (auto [obj, size] :
       {std::pair<std::vector<std::string>, std::size_t>{{"BIN"}, 1008}, {{"BIN", "LZ4"}, 1000}}) {
    BuildResult b = sign(dir.file("k.hex"), obj);
    ASSERT_TRUE(b.ok()) << b.error_str;
    TempDir out;
    ASSERT_TRUE(S::extract(b.value, std::nullopt, out.path().string()).ok());
    FlattenResult flat =
        flattenImage(readFirmwareText(readText(out.file("k.hex"))).image, false, 1 << 24);
    EXPECT_EQ(flat.image.data.size(), size);
  }
}

TEST_F(SignTest, ExtractedKeyFilesSignToTheSameKeyImage) {
  KeyFiles k;
  for (std::string name : {"k_encrypt.key", "pair.key"}) {
    if (name == "pair.key") {
      writeFile(dir.file(name), S::gblKeyEncryptText(k.key) + "\n" + S::gblSignTokenText(k.x, k.y));
    } else {
      writeKeyPair(dir, k, "k");
    }
    BuildResult first = sign(dir.file(name));
    ASSERT_TRUE(first.ok()) << first.error_str;
    TempDir out;
    ExtractResult e = S::extract(first.value, std::nullopt, out.path().string());
    ASSERT_TRUE(e.ok()) << e.error_str;
    if (name == "pair.key") {
      // One file holds both texts; nothing is lost to an overwrite.
      EXPECT_EQ(e.extract_filename_list, std::vector<std::string>{out.file("pair.key")});
    } else {
      EXPECT_EQ(
          e.extract_filename_list,
          (std::vector<std::string>{out.file("k_encrypt.key"), out.file("k_sign.key-tokens.txt")}));
    }
    BuildResult again = sign(out.file(name));
    ASSERT_TRUE(again.ok()) << again.error_str;
    EXPECT_EQ(S::decoder(again.value).header.bin_data, S::decoder(first.value).header.bin_data);
  }
}

TEST(Extract, PackageNamesStayInsideTheOutputFolder) {
  struct Case {
    std::string section_name;
    std::string written;
  };
  const Case cases[] = {
      {"../../evil.hex", "evil.hex"}, {"/etc/evil.s37", "evil.s37"}, {"..", "output.hex"},
      {"a\\..\\b.hex", "b.hex"},      {"C:x.hex", "x.hex"},          {"", "output.hex"},
  };
  for (const auto& c : cases) {
    PackageMetadata md;
    md.image = appImage(400, 0);
    md.obj = S::PKQRV_OBJ_FORMAT_BIN;
    md.type = S::PKQRV_TYPE_APP;
    md.filename = c.section_name;
    md.chip = 1;
    md.family = 0;
    BuildResult b = S::_append_header(md);
    ASSERT_TRUE(b.ok());
    TempDir parent;
    fs::create_directory(parent.path() / "out");
    ExtractResult e = S::extract(b.value, std::nullopt, (parent.path() / "out").string());
    ASSERT_TRUE(e.ok()) << e.error_str;
    EXPECT_EQ(e.extract_filename_list,
              std::vector<std::string>{(parent.path() / "out" / c.written).string()})
        << c.section_name;
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(parent.path());
         it != fs::recursive_directory_iterator(); ++it)
      files += it->is_regular_file();
    EXPECT_EQ(files, 1u) << c.section_name;
  }
}

TEST(Extract, UnwritableOutputAndSeImages) {
  Bytes se(512, 0x33);
  putLe32(se, 0, 0x5EA617EB);
  PackageMetadata md;
  md.image = se;
  md.obj = S::PKQRV_OBJ_FORMAT_BIN;
  md.type = S::PKQRV_TYPE_SE;
  md.chip = 1;
  md.family = 1;
  BuildResult b = S::_append_header(md);
  ASSERT_TRUE(b.ok());
  TempDir dir;
  ExtractResult e = S::extract(b.value, std::nullopt, dir.path().string());
  ASSERT_TRUE(e.ok()) << e.error_str;
  EXPECT_EQ(readFile(dir.file("output.seu")), se);  // no section name: the default
  ExtractResult bad = S::extract(b.value, std::nullopt, dir.file("missing"));
  EXPECT_EQ(bad.error_str,
            "Failed to open and write to file " + dir.file("missing") + "/output.seu");
}

// ---------------------------------------------------------------------------
// Key generation, with openssl as the oracle for the PEM files

TEST(KeyGeneration, GblKeySetMatchesItsTokensAndSignsAKeyPackage) {
  TempDir dir;
  KeyGenResult r = S::createGblKeySet(dir.path().string());
  ASSERT_TRUE(r.ok()) << r.error_str;
  EXPECT_EQ(r.written, (std::vector<std::string>{
                           dir.file("key_encrypt.key"), dir.file("key_sign.key"),
                           dir.file("key_sign.key.pub"), dir.file("key_sign.key-tokens.txt")}));
  EXPECT_TRUE(readText(dir.file("key_sign.key")).starts_with("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_TRUE(readText(dir.file("key_sign.key.pub")).starts_with("-----BEGIN PUBLIC KEY-----"));
  std::string d = quote(dir.path().string());
  ASSERT_EQ(shell("openssl ec -in " + d + "/key_sign.key -check -noout 2>/dev/null").status, 0);
  auto curve = shell("openssl pkey -pubin -in " + d + "/key_sign.key.pub -noout -text 2>/dev/null");
  ASSERT_EQ(curve.status, 0);
  EXPECT_NE(curve.out.find("P-256"), std::string::npos);
  // The public point from both PEM files: the last 64 bytes of the DER form.
  for (std::string cmd :
       {"openssl ec -in " + d + "/key_sign.key -pubout -outform DER -out " + d + "/a.der",
        "openssl pkey -pubin -in " + d + "/key_sign.key.pub -outform DER -out " + d + "/b.der"})
    ASSERT_EQ(shell(cmd + " 2>/dev/null").status, 0) << cmd;
  Bytes a = readFile(dir.file("a.der"));
  ASSERT_GE(a.size(), 65u);
  EXPECT_EQ(readFile(dir.file("b.der")), a);
  Bytes point(a.end() - 64, a.end());

  auto tokens = S::qrv_loadSiTokenFile(dir.file("key_sign.key-tokens.txt"));
  ASSERT_TRUE(tokens);
  Bytes xy = *parseHexBytes((*tokens)["MFG_SIGNED_BOOTLOADER_KEY_X"]);
  Bytes y = *parseHexBytes((*tokens)["MFG_SIGNED_BOOTLOADER_KEY_Y"]);
  xy.insert(xy.end(), y.begin(), y.end());
  EXPECT_EQ(xy, point);

  std::string token_text = readText(dir.file("key_sign.key-tokens.txt"));
  EXPECT_EQ(std::count(token_text.begin(), token_text.begin() + token_text.find("\n\n"), '\n'), 20);
  std::string key_text = readText(dir.file("key_encrypt.key"));
  EXPECT_TRUE(
      key_text.starts_with("# Key randomly generated by 'commander ebl keygen'\n"
                           "TOKEN_MFG_SECURE_BOOTLOADER_KEY: "));
  EXPECT_NE(key_text.back(), '\n');

  BuildResult pkg =
      S::sign(dir.file("key_encrypt.key"), {"BIN"}, std::nullopt, kChip, std::nullopt, 0);
  ASSERT_TRUE(pkg.ok()) << pkg.error_str;
  Bytes img = S::decoder(pkg.value).header.bin_data;
  EXPECT_EQ(Bytes(img.begin() + 2, img.begin() + 18),
            *parseHexBytes(key_text.substr(key_text.find(": ") + 2)));
  EXPECT_EQ(Bytes(img.begin() + 22, img.begin() + 86), point);
}

TEST(KeyGeneration, EveryRunMakesNewKeys) {
  TempDir one, two;
  ASSERT_TRUE(S::createGblKeySet(one.path().string()).ok());
  ASSERT_TRUE(S::createGblKeySet(two.path().string()).ok());
  for (const char* f : {"key_encrypt.key", "key_sign.key", "key_sign.key-tokens.txt"})
    EXPECT_NE(readText(one.file(f)), readText(two.file(f))) << f;
  ASSERT_TRUE(S::createPkqrvProfile(one.path().string()).ok());
  ASSERT_TRUE(S::createPkqrvProfile(two.path().string()).ok());
  EXPECT_NE(readText(one.file("profile_developer.json")),
            readText(two.file("profile_developer.json")));
}

TEST(KeyGeneration, PkqrvProfileIsAcceptedAsAKeyProfile) {
  TempDir dir;
  ASSERT_TRUE(S::createPkqrvProfile(dir.path().string()).ok());
  std::string text = readText(dir.file("profile_developer.json"));
  EXPECT_TRUE(text.starts_with("{\n\t\"key\": \"")) << text;
  EXPECT_LT(text.find("\"key\""), text.find("\"iv\""));
  auto p = S::_parse_json_profile(dir.file("profile_developer.json"));
  ASSERT_TRUE(p);
  EXPECT_NE(text.find(toHexUpper(p->key)), std::string::npos);  // upper-case digits
  EXPECT_NE(text.find(toHexUpper(p->iv)), std::string::npos);
}

TEST(KeyGeneration, MissingFolderFailsOnTheFirstFile) {
  TempDir dir;
  std::string missing = dir.file("nope");
  EXPECT_EQ(S::createGblKeySet(missing).error_str,
            "Failed to open and write to file " + missing + "/key_encrypt.key");
  EXPECT_EQ(S::createPkqrvProfile(missing).error_str,
            "Failed to open and write to file " + missing + "/profile_developer.json");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace qrv
