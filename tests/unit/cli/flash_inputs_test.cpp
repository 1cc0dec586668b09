// The inputs of the flash commands: the data text of "flashData", the kind
// of file "flashFile" makes of a name, and the HEX/S-record and binary file
// readers, on files the tests write themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/procedures/FlashInputs.h"
#include "packages/FirmwareImage.h"
#include "packages/PackageBytes.h"

namespace qrv::cli {
namespace {

// Blanks may separate bytes but not split one, and only the last digit may lack a partner.
TEST(FlashDataText, HexPairsWithOptionalBlanksAndAnFForAnOddDigit) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  // "ABC" gives AB, then C is left alone and becomes CF. In " 01\t02 3 " the final 3 becomes 3F in
  // the same way. "A BC" is refused because digits follow the lone A. Empty text is valid and
  // gives an empty list, which differs from nullopt.
  const Case cases[] = {
      {"ABC", Bytes{0xAB, 0xCF}},   {"abcd", Bytes{0xAB, 0xCD}},
      {"AB CD", Bytes{0xAB, 0xCD}}, {" 01\t02 3 ", Bytes{0x01, 0x02, 0x3F}},
      {"7", Bytes{0x7F}},           {"", Bytes{}},
      {"A BC", std::nullopt},  // blank inside a byte
      {"0x12", std::nullopt},       {"G1", std::nullopt},
      {"12-34", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFlashDataText(c.text), c.bytes) << c.text;
}

TEST(FlashFileName, KindIsDecidedByTheCaseSensitiveEnding) {
  struct Case {
    const char* name;
    FlashFileKind kind;
  };
  // Only the end of the name counts, dot included: "dir.x/fw.s37" is not misled by the dot in the
  // folder, "fw.hex.txt" ends in something else, and plain "hex" has no dot.
  const Case cases[] = {
      {"fw.hex", FlashFileKind::HexOrSrec},       {"dir.x/fw.s37", FlashFileKind::HexOrSrec},
      {"k_encrypt.key", FlashFileKind::KeyPair},  {"raw.bin", FlashFileKind::Binary},
      {"fw.HEX", FlashFileKind::Unsupported},     {"fw.Bin", FlashFileKind::Unsupported},
      {"fw.hex.txt", FlashFileKind::Unsupported}, {"hex", FlashFileKind::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(flashFileKind(c.name), c.kind) << c.name;
}

// Gives each test a fresh folder of its own, so tests may reuse file names and run side by side.
class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrv_flash_XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable string, and dir_ can be set
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps bytes and line ends as given. The stream is a temporary, closed at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

// An Intel HEX data record (type 0) or extended linear address record (type 4).
std::string hexRecord(std::uint16_t addr, std::uint8_t type, const Bytes& data) {
  // The checksum covers length, both address bytes, type and data. For address 0x0100 with {9, 8}
  // the sum is 2 + 1 + 0 + 0 + 9 + 8 = 20 (0x14), the checksum is 0xEC and the line reads
  // ":020100000908EC".
  unsigned sum = data.size() + (addr >> 8) + (addr & 0xFF) + type;
  char buf[16];
  std::string line = ":";
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), addr, type);
  line += buf;
  for (auto b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    line += buf;
    sum += b;
  }
  // The outer mask matters when the low byte of the sum is 0: 0x100 then becomes 00 instead of
  // three digits.
  std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + buf;
}

TEST_F(ImageFile, RecordsBecomeOneRunFromTheLowestAddressWithErasedGaps) {
  // The type 4 record sets the upper half to 0x0800, and the data records come in descending order
  // on purpose. Bytes 9 and 8 land at 0x08000100, the other three at 0x08000104, and the two
  // addresses between them read as 0xFF.
  const std::string text = hexRecord(0, 4, {0x08, 0x00}) + hexRecord(0x0104, 0, {1, 2, 0xFF}) +
                           hexRecord(0x0100, 0, {9, 8}) + ":00000001FF\n";
  const auto image = readImageFile(write("fw.hex", text));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->base, 0x08000100u);
  // Trailing 0xFF bytes of the file are kept: they are part of the image.
  EXPECT_EQ(image->data, (Bytes{9, 8, 0xFF, 0xFF, 1, 2, 0xFF}));

  // The same reader takes S-records.
  const auto srec = readImageFile(write("fw.s37", writeSRecord(0x00001000, Bytes{5, 6, 7})));
  ASSERT_TRUE(srec);
  EXPECT_EQ(srec->base, 0x1000u);
  EXPECT_EQ(srec->data, (Bytes{5, 6, 7}));
}

TEST_F(ImageFile, UnreadableOrUnusableFilesGiveNoImage) {
  // Each record is valid by itself; only the distance between the two bytes makes the file
  // unusable.
  const std::string sparse = hexRecord(0, 0, {1}) + hexRecord(0, 4, {0x02, 0x00}) +
                             hexRecord(0, 0, {2}) + ":00000001FF\n";  // 32 MiB apart
  EXPECT_FALSE(readImageFile(write("sparse.hex", sparse)));
  EXPECT_FALSE(readImageFile(write("bad.hex", ":0201000009\n")));  // checksum
  EXPECT_FALSE(readImageFile(write("text.hex", "hello\n")));
  // A well-formed file with nothing but an end record counts as no image, not as an empty one.
  EXPECT_FALSE(readImageFile(write("empty.hex", ":00000001FF\n")));
  EXPECT_FALSE(readImageFile((dir_ / "missing.hex").string()));
  EXPECT_FALSE(readBinaryFile((dir_ / "missing.bin").string()));
  EXPECT_FALSE(readBinaryFile(dir_.string())) << "a folder is no file";
  // The explicit length is needed because the leading zero byte would otherwise end the string at
  // once.
  EXPECT_EQ(readBinaryFile(write("raw.bin", std::string("\x00\xFF\x10", 3))),
            (Bytes{0x00, 0xFF, 0x10}));
}

}  // namespace
}  // namespace qrv::cli
