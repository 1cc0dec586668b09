// Intel HEX and S-record reading and writing, with srec_cat as the oracle in
// both directions.

#include <gtest/gtest.h>

#include "PackageTestUtil.h"
#include "packages/FirmwareImage.h"

namespace qrv {
namespace {

using namespace qrv::test;

std::string hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Reads and flattens in one step, with a failed expectation at either stage. The 64 MiB limit is
// far above the layouts used here, so size is not what these callers test.
FlatImage readFlat(const std::string& text, bool trim = false) {
  ImageReadResult r = readFirmwareText(text);
  EXPECT_EQ(r.error, ImageReadError::None);
  FlattenResult f = flattenImage(r.image, trim, 1u << 26);
  EXPECT_EQ(f.error, FlattenError::None);
  return f.image;
}

struct Layout {
  std::uint32_t base;
  std::size_t size;
};
// Bases that cross 64 KB segments and need 16-, 24- and 32-bit S-record addresses.
const Layout kLayouts[] = {{0x0, 100}, {0x0000FFF0, 70000}, {0x08000000, 40000}, {0xFFFFFF00, 256}};

TEST(FirmwareImage, SrecCatReadsWhatWeWrite) {
  TempDir dir;
  for (const auto& l : kLayouts) {
    // Seeding with the base gives every layout its own bytes and repeats them on each run.
    Bytes data = randomBytes(l.size, l.base);
    writeFile(dir.file("a.hex"), writeIntelHex(l.base, data));
    writeFile(dir.file("a.s37"), writeSRecord(l.base, data, "fw.s37"));
    for (const char* in : {"a.hex -Intel", "a.s37 -Motorola"}) {
      // The negative offset moves the image down to address 0. A binary file has no addresses, so
      // srec_cat would otherwise pad the output from 0 up to the base.
      std::string cmd = "cd " + quote(dir.path().string()) + " && srec_cat " + in + " -offset -" +
                        hex32(l.base) + " -o out.bin -Binary";
      ASSERT_EQ(shell(cmd).status, 0) << cmd;
      EXPECT_EQ(readFile(dir.file("out.bin")), data) << in << " at " << hex32(l.base);
    }
  }
}

TEST(FirmwareImage, WeReadWhatSrecCatWrites) {
  TempDir dir;
  for (const auto& l : kLayouts) {
    Bytes data = randomBytes(l.size, l.base + 1);
    writeFile(dir.file("in.bin"), data);
    for (const char* out : {"-Intel", "-Motorola", "-Motorola -address-length=2"}) {
      // 0xFFF0 + 70000 = 135520 lies beyond 65536, and the two higher bases do too, so only the
      // layout at 0 is tried with two-byte addresses.
      if (l.base + l.size > 0x10000 && std::string(out).find("length=2") != std::string::npos)
        continue;  // 16-bit addresses cannot reach there
      std::string cmd = "cd " + quote(dir.path().string()) +
                        " && srec_cat in.bin -Binary -offset " + hex32(l.base) + " -o out.txt " +
                        out;
      ASSERT_EQ(shell(cmd).status, 0) << cmd;
      FlatImage img = readFlat(readText(dir.file("out.txt")));
      EXPECT_EQ(img.base, l.base) << out;
      EXPECT_EQ(img.data, data) << out << " at " << hex32(l.base);
    }
  }
}

TEST(FirmwareImage, GapsAreFilledAndTrailingErasedBytesDropped) {
  TempDir dir;
  // Two blocks with a gap, the second ending in a run of 0xFF.
  Bytes first = {1, 2, 3, 4};
  Bytes second = {5, 6, 0xFF, 0xFF, 0xFF};
  writeFile(dir.file("a.bin"), first);
  writeFile(dir.file("b.bin"), second);
  std::string cmd = "cd " + quote(dir.path().string()) +
                    " && srec_cat a.bin -Binary -offset 0x1010 b.bin -Binary -offset 0x1020 -o "
                    "g.hex -Intel";
  ASSERT_EQ(shell(cmd).status, 0);
  FlatImage img = readFlat(readText(dir.file("g.hex")), true);
  EXPECT_EQ(img.base, 0x1010u);
  Bytes want = first;
  // The second block starts 0x10 after the first, so 4 data bytes and 12 fill bytes precede it.
  // Its three trailing 0xFF are trimmed, leaving 18 bytes.
  want.resize(0x10, 0xFF);
  want.push_back(5);
  want.push_back(6);
  EXPECT_EQ(img.data, want);

  // An image of nothing but 0xFF keeps one byte.
  FlatImage erased = readFlat(writeIntelHex(0x200, Bytes(64, 0xFF)), true);
  EXPECT_EQ(erased.base, 0x200u);
  EXPECT_EQ(erased.data, Bytes{0xFF});
}

TEST(FirmwareImage, SparseFilesAreRefusedBeforeMemoryIsLaidOut) {
  // Two bytes four gigabytes apart must not ask for four gigabytes.
  std::string text = writeIntelHex(0x0, Bytes{1});
  // Cutting the end record off lets the records of a second image follow, and the joined text
  // still has exactly one end record.
  text = text.substr(0, text.rfind(":00000001FF"));
  text += writeIntelHex(0xFFFFFFF0, Bytes{2});
  ImageReadResult r = readFirmwareText(text);
  ASSERT_EQ(r.error, ImageReadError::None);
  // The span would be 0xFFFFFFF1 bytes against a limit of 4 MiB. Reading succeeds, as the records
  // themselves are valid; the refusal belongs to flattening.
  EXPECT_EQ(flattenImage(r.image, true, 4u << 20).error, FlattenError::TooLarge);
  // A far run of 0xFF is trimmed before the span is judged.
  std::string ff = writeIntelHex(0x0, Bytes{1});
  ff = ff.substr(0, ff.rfind(":00000001FF"));
  ff += writeIntelHex(0x08000000, Bytes(16, 0xFF));
  // Untrimmed, the span would pass 128 MiB and be refused under the same limit; trimmed, one byte
  // is left.
  FlattenResult f = flattenImage(readFirmwareText(ff).image, true, 4u << 20);
  ASSERT_EQ(f.error, FlattenError::None);
  EXPECT_EQ(f.image.data, Bytes{1});
}

TEST(FirmwareImage, MalformedInputIsRefused) {
  std::string good = writeIntelHex(0x100, Bytes{1, 2, 3});
  std::string goodS = writeSRecord(0x100, Bytes{1, 2, 3});
  struct Case {
    const char* what;
    std::string text;
    ImageReadError error;
  };
  std::string badSum = good;
  // The record's bytes 03 01 00 00 01 02 03 add up to 0x0A, so its checksum is F6; flipping the
  // low bit of '6' gives '7', still a hex digit.
  badSum[badSum.find('\n', 1) - 1] ^= 1;  // last digit of the data record's checksum
  std::string badSumS = goodS;
  // Offset 10 is past "S3", two count digits and six address digits, so this changes the address
  // from 00000100 to 00000110 and leaves the checksum as it was, which no longer matches.
  badSumS[goodS.find("S3") + 10] = goodS[goodS.find("S3") + 10] == '0' ? '1' : '0';
  // Where a row tests something other than the checksum, the checksum can be right: 05+01+02+03+04
  // = 0x0F gives F1 in the length mismatch, and 03 gives FC in the S4 record. Those rows can fail
  // only for the reason they name.
  const Case cases[] = {
      {"neither format", "hello\n", ImageReadError::UnknownFormat},
      {"empty", "", ImageReadError::UnknownFormat},
      {"hex checksum", badSum, ImageReadError::BadRecord},
      {"s-record checksum", badSumS, ImageReadError::BadRecord},
      {"hex without end record", good.substr(0, good.find(":00000001FF")),
       ImageReadError::BadRecord},
      {"hex without data", ":00000001FF\n", ImageReadError::BadRecord},
      {"hex odd digits", ":0300000001020\n:00000001FF\n", ImageReadError::BadRecord},
      {"hex length mismatch", ":0500000001020304F1\n:00000001FF\n", ImageReadError::BadRecord},
      {"unknown s-record type", "S4030000FC\n", ImageReadError::BadRecord},
  };
  for (const auto& c : cases) EXPECT_EQ(readFirmwareText(c.text).error, c.error) << c.what;
  // Windows line ends and blank lines are fine.
  std::string crlf;
  // Each line end becomes two CRLF pairs, which puts a blank line after every record.
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n\r\n") : std::string(1, ch);
  EXPECT_EQ(readFlat(crlf).data, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace qrv
