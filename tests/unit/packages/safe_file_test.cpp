// Bounded reads, atomic replacement of outputs, and images that would end
// above the 32-bit address space.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "unit/packages/PackageTestUtil.h"

namespace qrv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Hidden files are listed too, which exposes a temporary file left beside the target.
std::vector<std::string> folderEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BoundedRead, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  test::writeFile(dir.file("small"), std::string("12345"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A sparse file: above the cap without costing the disk anything.
  { std::ofstream(dir.file("sparse")); }
  // 1 MiB against the cap of 1000 bytes used below.
  fs::resize_file(dir.file("sparse"), 1u << 20);
  struct Case {
    std::string path;
    ReadFileError error;
  } cases[] = {
      {dir.file("small"), ReadFileError::None},
      {dir.file("fifo"), ReadFileError::NotRegular},  // must not wait for a writer
      {"/dev/zero", ReadFileError::NotRegular},       // must not read forever
      {dir.path().string(), ReadFileError::NotRegular},
      {dir.file("sparse"), ReadFileError::TooLarge},
      {dir.file("missing"), ReadFileError::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ReadFileResult r = readRegularFile(c.path, 1000);
    EXPECT_EQ(r.error, c.error);
    if (c.error == ReadFileError::None) {
      EXPECT_EQ(r.data, (Bytes{'1', '2', '3', '4', '5'}));
    }
    // The shorter form must succeed for exactly the same paths, only without telling the reason
    // for a failure.
    EXPECT_EQ(readFileBytes(c.path, 1000).has_value(), c.error == ReadFileError::None);
  }
  // The cap is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(readRegularFile(dir.file("small"), 5).error, ReadFileError::None);
  EXPECT_EQ(readRegularFile(dir.file("small"), 4).error, ReadFileError::TooLarge);
}

// Opening the link for writing would follow it and truncate the victim. Replacing the directory
// entry removes the link and leaves its target alone. The victim sits in a second directory so
// that the final listing shows the output folder only.
TEST(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  TempDir outside;
  test::writeFile(outside.file("victim"), std::string("precious"));
  fs::create_symlink(outside.file("victim"), dir.file("out.bin"));
  ASSERT_TRUE(writeFileAtomic(dir.file("out.bin"), view(std::string("new"))).ok());
  EXPECT_EQ(test::readText(outside.file("victim")), "precious");
  EXPECT_FALSE(fs::is_symlink(dir.file("out.bin")));
  EXPECT_EQ(test::readText(dir.file("out.bin")), "new");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  test::writeFile(dir.file("pkg.pkqrv"), std::string("old package"));
  // A file size limit makes the write fail half-way, as a full disk would.
  struct sigaction ignore {
  }, old_action{};
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write call returns an error instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
  // limit, but could not undo a lowered hard limit.
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const WriteFileResult r = writeFileAtomic(dir.file("pkg.pkqrv"), Bytes(5000, 0xAB));
  // The limit applies to the whole process, so it is lifted before any check can write output. It
  // goes before the signal handler is restored, so the default action never meets the small limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  // The error names the write step, and the old content survives because the target is not touched
  // until the new data is complete.
  EXPECT_EQ(r.error, WriteFileError::Write);
  EXPECT_EQ(test::readText(dir.file("pkg.pkqrv")), "old package");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"pkg.pkqrv"});
}

TEST(AtomicWrite, ModesAndRefusalOfTheInputItself) {
  TempDir dir;
  // The umask is inherited from whoever runs the tests, so it is fixed here to make the resulting
  // modes predictable. It is process-wide and is put back straight after the two writes.
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(writeFileAtomic(dir.file("secret"), view(std::string("k")), FILE_MODE_SECRET).ok());
  ASSERT_TRUE(writeFileAtomic(dir.file("public"), view(std::string("p"))).ok());
  umask(old_mask);
  // A umask of 022 only strips write permission for group and others, so the missing read bits
  // must come from FILE_MODE_SECRET itself.
  EXPECT_EQ(fs::status(dir.file("secret")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir.file("public")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // The same file under another name (a hard link) is still the input.
  fs::create_hard_link(dir.file("public"), dir.file("alias"));
  // The last argument lists the inputs that must not be overwritten. The two paths differ as text,
  // so the refusal depends on comparing the files themselves.
  const WriteFileResult same = writeFileAtomic(dir.file("alias"), view(std::string("x")),
                                               FILE_MODE_PUBLIC, {dir.file("public")});
  EXPECT_EQ(same.error, WriteFileError::SameAsInput);
  EXPECT_EQ(test::readText(dir.file("public")), "p");
  // The counterpart: with the same protected list, an unrelated target is still written.
  EXPECT_TRUE(writeFileAtomic(dir.file("other"), view(std::string("x")), FILE_MODE_PUBLIC,
                              {dir.file("public")})
                  .ok());
}

// One S3 data record of n bytes 0x22 at the address.
std::string s3Record(std::uint32_t address, std::size_t n) {
  // The count byte covers four address bytes, the data and the checksum, hence n + 5; 32 data
  // bytes give 0x25. It is a single byte, so n may be at most 250. The address follows with its
  // highest byte first.
  Bytes rec = {static_cast<std::uint8_t>(n + 5), static_cast<std::uint8_t>(address >> 24),
               static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address)};
  rec.insert(rec.end(), n, 0x22);
  std::uint8_t sum = 0;
  for (auto b : rec) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum is the complement of the low byte of the sum over count, address and data. For 32
  // bytes at 0xFFFFFFE0 the sum is 0x842, so the checksum is 0xBD.
  rec.push_back(static_cast<std::uint8_t>(~sum));
  return "S3" + toHexUpper(rec) + "\n";
}

// Data records whose last byte lies above 0xFFFFFFFF.
TEST(AddressSpace, ImagesEndingAbove4GiBAreRefusedByReaderAndWriters) {
  // Extended linear address 0xFFFF, offset 0xFFF0, 32 bytes: ends at 2^32 + 16.
  std::string hex = ":02000004FFFFFC\n:20FFF000";
  // Starts with the count and the two offset bytes; the record type is 00 and adds nothing.
  unsigned sum = 0x20 + 0xFF + 0xF0;
  for (int i = 0; i < 32; ++i) {
    hex += "11";
    sum += 0x11;
  }
  char tail[8];
  // Intel HEX uses the two's complement: the sum is 0x42F, so the checksum is 0x100 - 0x2F = 0xD1.
  // The outer mask turns 0x100 into 0 when the low byte is zero. The checksum has to be right, or
  // BadRecord could come from it instead of from the address.
  std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  hex += tail;
  hex += ":00000001FF\n";
  EXPECT_EQ(readFirmwareText(hex).error, ImageReadError::BadRecord);

  // The same 32 bytes as S3 records: ending exactly at 2^32 is fine, 16
  // bytes higher is not.
  EXPECT_EQ(readFirmwareText(s3Record(0xFFFFFFE0, 32) + "S70500000000FA\n").error,
            ImageReadError::None);
  EXPECT_EQ(readFirmwareText(s3Record(0xFFFFFFF0, 32) + "S70500000000FA\n").error,
            ImageReadError::BadRecord);

  // The writers report refusal with an empty string. 17 bytes from 0xFFFFFFF0 end one byte past
  // 2^32, while 16 end exactly on it.
  EXPECT_TRUE(writeIntelHex(0xFFFFFFF0, Bytes(17, 1)).empty());
  EXPECT_TRUE(writeSRecord(0xFFFFFFF0, Bytes(17, 1)).empty());
  EXPECT_FALSE(writeIntelHex(0xFFFFFFF0, Bytes(16, 1)).empty());
}

TEST(AddressSpace, SignAndExtractRefuseAnImageCrossing4GiB) {
  TempDir dir;
  // 4096 bytes remain above this base, so the 6000-byte image overshoots by 1904.
  const std::uint32_t base = 0xFFFFF000;
  test::writeFile(dir.file("fw.bin"), test::appImage(6000, base));
  const std::vector<std::string> plain = {"BIN", "LZ4"};
  BuildResult signed_pkg =
      QRVProgSign::sign(dir.file("fw.bin"), plain, std::nullopt, "EFR32ZG23B020F512IM48", base, 0);
  EXPECT_FALSE(signed_pkg.ok());
  // The message has to name the input file, so that a user can tell which image was refused.
  EXPECT_NE(signed_pkg.error_str.find("fw.bin"), std::string::npos) << signed_pkg.error_str;
  // Ending exactly at the top of the address space is allowed.
  test::writeFile(dir.file("top.bin"), test::appImage(4096, base));
  EXPECT_TRUE(
      QRVProgSign::sign(dir.file("top.bin"), plain, std::nullopt, "EFR32ZG23B020F512IM48", base, 0)
          .ok());

  // A package built directly (as a forged file would be) is not extracted.
  PackageMetadata md;
  // Filling the metadata by hand and calling _append_header goes around the range check in sign,
  // so extract has to refuse the image on its own.
  md.image = test::appImage(6000, base);
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN | QRVProgSign::PKQRV_OBJ_FORMAT_LZ4;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.base_addr = base;
  md.filename = "fw.hex";
  const auto cf = QRVProgSign::_get_chip_family_str_to_int("EFR32ZG23B020F512IM48");
  ASSERT_TRUE(cf);
  md.chip = cf->chip;
  md.family = cf->family;
  BuildResult forged = QRVProgSign::_append_header(md);
  // The package must build successfully, otherwise the refusal below would prove nothing about
  // extract.
  ASSERT_TRUE(forged.ok()) << forged.error_str;
  ExtractResult e = QRVProgSign::extract(forged.value, std::nullopt, dir.path().string());
  EXPECT_FALSE(e.ok());
  // A failed extract must also leave no output under the file name carried in the package.
  EXPECT_FALSE(fs::exists(dir.file("fw.hex")));
}

}  // namespace
}  // namespace qrv
