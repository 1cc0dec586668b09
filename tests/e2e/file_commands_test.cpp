// The package commands run as the real binary: fileSign, fileInfo,
// fileExtract and fileGenKey, their reports, refusals and exit codes.

#include <gtest/gtest.h>

#include <sstream>

#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"
#include "support/RunBinary.h"
#include "unit/packages/PackageTestUtil.h"

namespace qrv {
namespace {

using qrv::test::RunResult;
using qrv::test::TempDir;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Also the text that fileInfo must print back in its "Chip" row. The name has to be one the tool
// offers as a choice: "EFR32XX" ends with exit code 2.
constexpr const char* kChip = "EFR32ZG23B020F512IM48";
// Intel HEX input carries this address in its records, so signing it needs no "-b". A raw .bin has
// no address and needs one.
constexpr std::uint32_t kBase = 0x08006000;

// HOME points into the test's own folder, so the binary does not see the home directory of whoever
// runs the tests. A command that hangs is ended by the 20 second limit.
RunResult run(const Strings& args, const fs::path& home) {
  qrv::test::RunOptions o;
  o.env = {{"QRV_PROG7_UPDATE_CHECK", "0"}, {"HOME", home.string()}};
  o.timeout = std::chrono::seconds(20);
  return qrv::test::runProgram(QRV_PROG7_BIN, args, o);
}

// Report rows "caption    message" as (caption, message), in order.
std::vector<std::pair<std::string, std::string>> reportRows(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The indentation is skipped first, so that its spaces are not taken for the gap between
    // caption and message. A blank line gives npos and is dropped.
    auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    // Three spaces mark the gap, so captions with single spaces, such as "File name", stay whole.
    // For "  Type     APP" start is 2, gap is 6 and the message begins at 11, which gives ("Type",
    // "APP"). Headings and indented paths have no such gap and are left out.
    auto gap = line.find("   ", start);
    if (gap == std::string::npos) continue;
    auto msg = line.find_first_not_of(' ', gap);
    if (msg == std::string::npos) continue;
    rows.emplace_back(line.substr(start, gap - start), line.substr(msg));
  }
  return rows;
}

// Keeps report order and repeated captions, so comparing the result with a list also checks the
// order of the rows.
Strings captions(const std::string& text) {
  Strings out;
  for (const auto& [c, m] : reportRows(text)) out.push_back(c);
  return out;
}

// GoogleTest builds a fresh fixture for each test, so each one starts with its own folder: the
// image as HEX two levels down, the generated key files at the top.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "a" / "b");
    // The size and the version come back in the reports: 20000 is 0x4E20, and 0x0007011E is shown
    // as 00.07.01.30.
    image = test::appImage(20000, kBase, 128, 0x0007011E);
    // The name has two dots on purpose: the default package name is cut at the first one, so
    // fw.v2.hex becomes fw.pkqrv beside the input.
    test::writeFile(file("a/b/fw.v2.hex"), writeIntelHex(kBase, image));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without
    // profile_developer.json.
    ASSERT_EQ(cmd({"fileGenKey", dir.path().string(), "-t", "PKQRV"}).exitCode, 0);
  }
  // Builds the path without touching the disk, so it also serves for files that must be missing.
  std::string file(const std::string& rel) const { return (dir.path() / rel).string(); }
  RunResult cmd(const Strings& args) { return run(args, dir.path()); }

  TempDir dir;
  Bytes image;
};

TEST_F(FileCommands, SignInfoExtractAndSignAgainAgree) {
  // Repeated "-obj" options add up, here to "BIN|AES|LZ4". Without "-o" the package lands next to
  // its input in a/b.
  RunResult s =
      cmd({"fileSign", file("a/b/fw.v2.hex"), "-c", kChip, "-p", file("profile_developer.json"),
           "-obj", "BIN", "-obj", "AES", "-obj", "LZ4", "-sv", "0x00020201"});
  ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("pkqrv created successfully\n        " + file("a/b/fw.pkqrv")),
            std::string::npos)
      << s.out;

  RunResult info = cmd({"fileInfo", file("a/b/fw.pkqrv")});
  ASSERT_EQ(info.exitCode, 0) << info.out;
  EXPECT_NE(info.out.find("PKQRV\n"), std::string::npos);
  // The full list is compared, so a missing, extra or moved row fails. The captions must match the
  // printed text letter by letter, "Base adress" included.
  EXPECT_EQ(captions(info.out),
            (Strings{"Time stamp", "Type", "Obj", "Base adress", "Version", "Family", "Chip",
                     "Minimum SE", "File name", "File md5", "Slot size", "Slot crc32", "Key",
                     "Compressed size", "Uncompressed size", "Compression ratio",
                     "Compressed crc32", "Uncompressed crc32"}));
  auto rows = reportRows(info.out);
  // Looking up a caption that is absent adds an empty string, so the comparison below fails
  // instead of throwing.
  std::map<std::string, std::string> m(rows.begin(), rows.end());
  EXPECT_EQ(m["Type"], "APP");
  EXPECT_EQ(m["Obj"], "BIN|AES|LZ4");
  EXPECT_EQ(m["Base adress"], "0x08006000");
  // The four bytes of 0x0007011E are printed in decimal, highest first: 0x00, 0x07, 0x01 and 0x1E,
  // which is 30.
  EXPECT_EQ(m["Version"], "00.07.01.30");
  EXPECT_EQ(m["Chip"], kChip);
  EXPECT_EQ(m["Minimum SE"], "0x00020201");
  EXPECT_EQ(m["File name"], "fw.v2.hex");
  // The checksum covers the HEX file as it lies on disk, not the image decoded from it.
  EXPECT_EQ(m["File md5"], toHexUpper(md5Of(test::readFile(file("a/b/fw.v2.hex")))));
  // 20000 / 1024 is 19.53, and the report cuts it to 19 instead of rounding.
  EXPECT_EQ(m["Uncompressed size"], "0x00004E20 - 19Kb");
  // The keys are generated in SetUp, so the expected check value has to be computed from the
  // profile and cannot be a constant.
  auto profile = QRVProgSign::_parse_json_profile(file("profile_developer.json"));
  ASSERT_TRUE(profile);
  char key[16];
  std::snprintf(key, sizeof key, "0x%08X", profile->checkValue());
  EXPECT_EQ(m["Key"], key);
  // No profile is passed although the package is encrypted: the envelope with its sizes can be
  // read without the key. The LZ4 part may be dereferenced because the package was signed with
  // "-obj LZ4".
  DecodeResult d = QRVProgSign::decoder(test::readFile(file("a/b/fw.pkqrv")));
  ASSERT_TRUE(d.ok());
  const auto& z = *d.envelope.lz4_struct;
  char ratio[32];
  // The ratio is the compressed size in percent of the original. 5000 bytes out of 20000 would
  // give 5000 / 200.0, printed as "25.00%".
  std::snprintf(ratio, sizeof ratio, "%3.2f%%", z.compressed_len / (z.uncompressed_len / 100.0));
  EXPECT_EQ(m["Compression ratio"], ratio);

  // Without --output the files go to a/b/fw.
  RunResult x = cmd({"fileExtract", file("a/b/fw.pkqrv"), "-p", file("profile_developer.json")});
  ASSERT_EQ(x.exitCode, 0) << x.out;
  EXPECT_NE(x.out.find("Files were successfully extracted\n        " + file("a/b/fw/fw.v2.hex")),
            std::string::npos)
      << x.out;
  // The extracted HEX is compared by base address and bytes after flattening, so its records may
  // be split differently from those of the input.
  FlattenResult flat = flattenImage(
      readFirmwareText(test::readText(file("a/b/fw/fw.v2.hex"))).image, false, 1 << 24);
  EXPECT_EQ(flat.image.base, kBase);
  EXPECT_EQ(flat.image.data, image);

  // Signs the extracted file, not the original, so a loss during extraction would show up in the
  // second package. "-sv" is left out this time.
  RunResult again =
      cmd({"fileSign", file("a/b/fw/fw.v2.hex"), "-c", kChip, "-p", file("profile_developer.json"),
           "-obj", "BIN", "-obj", "AES", "-obj", "LZ4", "-o", file("again.pkqrv")});
  ASSERT_EQ(again.exitCode, 0) << again.out;
  ExtractRequest req{true, file("profile_developer.json")};
  DecodeResult first = QRVProgSign::_decoder(test::readFile(file("a/b/fw.pkqrv")), req);
  DecodeResult second = QRVProgSign::_decoder(test::readFile(file("again.pkqrv")), req);
  ASSERT_TRUE(first.ok() && second.ok());
  // Payload and application version are compared, not whole packages: these also hold a time
  // stamp, and the minimum SE version was given just for the first one.
  EXPECT_EQ(first.header.bin_data, second.header.bin_data);
  EXPECT_EQ(first.header.version_app, second.header.version_app);
}

TEST_F(FileCommands, RefusalsEndWithTheirMessageAndCode) {
  // Inputs for the cases below: an image without an address, 300 bytes that are no package, and a
  // regular file standing where a folder is wanted.
  test::writeFile(file("fw.bin"), image);
  test::writeFile(file("not_a_package.pkqrv"), std::string(300, 'x'));
  test::writeFile(file("plain"), "x");
  // Without "-obj" the default formats apply, and those need a profile, so extracting enc.pkqrv
  // needs it too. "-o" keeps the default name a/b/fw.pkqrv unused, which the check after the loop
  // depends on.
  ASSERT_EQ(cmd({"fileSign", file("a/b/fw.v2.hex"), "-c", kChip, "-p",
                 file("profile_developer.json"), "-o", file("enc.pkqrv")})
                .exitCode,
            0);
  struct Case {
    const char* what;
    Strings args;
    int code;
    std::string message;
  };
  // Most refusals end with 27, but a file that cannot be saved gives 33 and a folder that cannot
  // be created 34. The same missing package gives 27 from fileInfo and 35 from fileExtract.
  const Case cases[] = {
      {"default formats without a profile",
       {"fileSign", file("a/b/fw.v2.hex"), "-c", kChip},
       27,
       "Specify the key profile for pkqrv."},
      {"format names are case-sensitive",
       {"fileSign", file("a/b/fw.v2.hex"), "-c", kChip, "-obj", "BIN", "-obj", "lz4"},
       27,
       "Use only  BIN AES LZ4 for \"--pkqrvObj\""},
      {"SE version not a number",
       {"fileSign", file("a/b/fw.v2.hex"), "-c", kChip, "-sv", "0xZZ"},
       27,
       "Version should be a decimal or a hexadecimal number"},
      {"raw image without address",
       {"fileSign", file("fw.bin"), "-c", kChip, "-obj", "BIN"},
       27,
       "Please enter the start address"},
      {"raw image with a bad address",
       {"fileSign", file("fw.bin"), "-c", kChip, "-b", "12ab"},
       27,
       "Address should be a decimal or a hexadecimal number"},
      {"output cannot be written",
       {"fileSign", file("a/b/fw.v2.hex"), "-c", kChip, "-obj", "BIN", "-o", file("nope/x.pkqrv")},
       33,
       "Failed to save to file " + file("nope/x.pkqrv")},
      {"info of a missing file",
       {"fileInfo", file("missing.pkqrv")},
       27,
       "Failed to open and read from file " + file("missing.pkqrv")},
      {"info of something else",
       {"fileInfo", file("not_a_package.pkqrv")},
       27,
       "The checksum of the decoded data does not match."},
      {"extract of a missing file",
       {"fileExtract", file("missing.pkqrv")},
       35,
       "Failed to open and read from file " + file("missing.pkqrv")},
      {"extract into a file",
       {"fileExtract", file("enc.pkqrv"), "-o", file("plain")},
       27,
       file("plain") + " is not a directory"},
      {"extract below a file",
       {"fileExtract", file("enc.pkqrv"), "-o", file("plain/sub")},
       34,
       "Failed to create directory " + file("plain/sub")},
      {"extract without the key",
       {"fileExtract", file("enc.pkqrv")},
       27,
       "Specify the key profile for pkqrv."},
      {"keys into a missing folder",
       {"fileGenKey", file("absent")},
       27,
       "Failed to open and write to file " + file("absent") + "/key_encrypt.key"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every case that fails, labelled
  // with its "what" text.
  for (const auto& c : cases) {
    RunResult r = cmd(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("***ERROR***"), std::string::npos) << c.what;
    // The eight spaces and the newline pin the message to the end of its own indented line, so
    // text added behind it fails the check.
    EXPECT_NE(r.out.find("        " + c.message + "\n"), std::string::npos) << c.what << "\n"
                                                                            << r.out;
  }
  EXPECT_FALSE(fs::exists(file("a/b/fw.pkqrv")));  // no refusal left a package behind
  // Kept out of the table because an unknown chip ends with 2, not with one of the codes above,
  // and its message is not compared.
  EXPECT_EQ(cmd({"fileSign", file("a/b/fw.v2.hex"), "-c", "EFR32XX"}).exitCode, 2);  // not a choice
}

TEST_F(FileCommands, KeyPackagesFromGeneratedKeys) {
  // This run has no "-t" and supplies the key files. The profile used to encrypt them below comes
  // from the run in SetUp.
  ASSERT_EQ(cmd({"fileGenKey", dir.path().string()}).exitCode, 0);
  // Just the encryption key file is named, yet the signing key goes into the package as well: the
  // extraction below gives back both.
  RunResult s =
      cmd({"fileSign", file("key_encrypt.key"), "-c", kChip, "-p", file("profile_developer.json")});
  ASSERT_EQ(s.exitCode, 0) << s.out;

  // Encrypted, and described without any key; no address, version, family or chip.
  RunResult info = cmd({"fileInfo", file("key_encrypt.pkqrv")});
  ASSERT_EQ(info.exitCode, 0);
  // The compression rows of the application report are missing here too.
  EXPECT_EQ(captions(info.out), (Strings{"Time stamp", "Type", "Obj", "Minimum SE", "File name",
                                         "File md5", "Slot size", "Slot crc32", "Key"}));

  RunResult x = cmd({"fileExtract", file("key_encrypt.pkqrv"), "-p", file("profile_developer.json"),
                     "-o", file("keys")});
  ASSERT_EQ(x.exitCode, 0) << x.out;
  // The encryption key file has to come back character for character. The signing key file is
  // compared by its parsed tokens, so its layout may differ.
  EXPECT_EQ(test::readText(file("keys/key_encrypt.key")), test::readText(file("key_encrypt.key")));
  auto tokens = QRVProgSign::qrv_loadSiTokenFile(file("keys/key_sign.key-tokens.txt"));
  auto original = QRVProgSign::qrv_loadSiTokenFile(file("key_sign.key-tokens.txt"));
  ASSERT_TRUE(tokens && original);
  EXPECT_EQ(*tokens, *original);
  // Packs the extracted keys again as plain BIN, which needs no profile.
  ASSERT_EQ(cmd({"fileSign", file("keys/key_encrypt.key"), "-c", kChip, "-obj", "BIN", "-o",
                 file("k2.pkqrv")})
                .exitCode,
            0);
  ExtractRequest req{true, file("profile_developer.json")};
  // One payload is decrypted with the profile and the other was never encrypted. They are equal
  // only if both keys survived the round trip and decryption leaves no extra bytes.
  EXPECT_EQ(QRVProgSign::_decoder(test::readFile(file("key_encrypt.pkqrv")), req).header.bin_data,
            QRVProgSign::decoder(test::readFile(file("k2.pkqrv"))).header.bin_data);
}

TEST_F(FileCommands, ExtractNeverWritesOutsideTheOutputFolder) {
  // The package is built through the library because fileSign stores just the last part of the
  // input path, as "fw.v2.hex" shows, and could not produce this name.
  PackageMetadata md;
  md.image = image;
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.base_addr = kBase;
  // Counted from the default output folder deep/er/evil the name leads to deep/escaped.hex, and
  // counted from the package's folder deep/er to escaped.hex at the top. Both places are checked
  // below.
  md.filename = "../../escaped.hex";
  md.chip = 9;
  md.family = 4;
  BuildResult b = QRVProgSign::_append_header(md);
  ASSERT_TRUE(b.ok());
  // Two folder levels keep either climb inside the temporary folder, where the test can look for
  // it.
  fs::create_directories(dir.path() / "deep" / "er");
  test::writeFile(file("deep/er/evil.pkqrv"), b.value);
  RunResult x = cmd({"fileExtract", file("deep/er/evil.pkqrv")});
  // Such a name is no reason to refuse the package: the extraction succeeds and uses the last part
  // of the name.
  ASSERT_EQ(x.exitCode, 0) << x.out;
  EXPECT_TRUE(fs::is_regular_file(file("deep/er/evil/escaped.hex")));
  EXPECT_FALSE(fs::exists(file("escaped.hex")));
  EXPECT_FALSE(fs::exists(file("deep/escaped.hex")));
}

TEST_F(FileCommands, RawImagesAtTheirAddress) {
  test::writeFile(file("fw.bin"), image);
  // The address has to come from "-b" here. The same command without it is refused with "Please
  // enter the start address".
  RunResult s = cmd({"fileSign", file("fw.bin"), "-c", kChip, "-obj", "BIN", "-b", "0x08006000"});
  ASSERT_EQ(s.exitCode, 0) << s.out;
  auto rows = reportRows(cmd({"fileInfo", file("fw.pkqrv")}).out);
  std::map<std::string, std::string> m(rows.begin(), rows.end());
  EXPECT_EQ(m["Base adress"], "0x08006000");
  // Nothing on the command line names the type, yet the raw image is reported as an application.
  EXPECT_EQ(m["Type"], "APP");
  // The folder "out" does not exist beforehand, so the command has to create it.
  ASSERT_EQ(cmd({"fileExtract", file("fw.pkqrv"), "-o", file("out")}).exitCode, 0);
  EXPECT_EQ(test::readFile(file("out/fw.bin")), image);  // 20000 is a multiple of 16
}

}  // namespace
}  // namespace qrv
