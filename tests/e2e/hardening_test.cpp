// The real binary as a careless or hostile user drives it: outputs planted
// with links or failing half-way, an extraction over its own package, secret
// files, inputs that are not files, options files built to blow up, a port
// that another process holds, and key bytes that must stay out of the log.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "link/Port.h"
#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"
#include "support/SimFixture.h"
#include "unit/packages/PackageTestUtil.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::SimFixture;
using Strings = std::vector<std::string>;

constexpr const char* kChip = "EFR32ZG23B020F512IM48";
constexpr std::uint32_t kBase = 0x08006000;

fs::perms permsOf(const fs::path& p) {
  return fs::symlink_status(p).permissions() & fs::perms::mask;
}
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

Strings entries(const fs::path& dir) {
  Strings names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Hardening : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok()) << sim.error();
    umask(022);
    test::writeFile(file("fw.hex"), writeIntelHex(kBase, test::appImage(20000, kBase)));
  }
  std::string file(const std::string& name) const { return (sim.dir() / name).string(); }
  RunResult sign(const std::string& out) {
    return sim.run(
        {"fileSign", file("fw.hex"), "-c", kChip, "-o", out, "-obj", "BIN", "-obj", "LZ4"});
  }
  // A copy of the binary in a folder of its own, so that its debug log (kept
  // beside the executable) belongs to this test alone.
  fs::path privateBinary() {
    const fs::path dir = sim.dir() / "bin";
    fs::create_directories(dir);
    const fs::path exe = dir / "qrv_prog7";
    std::error_code ec;
    fs::create_hard_link(QRV_PROG7_BIN, exe, ec);
    if (ec) fs::copy_file(QRV_PROG7_BIN, exe);
    sim.setBinary(exe.string());
    return dir;
  }
  std::string logText(const fs::path& dir) {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("QRVProg7-"))
        all += test::readText(e.path().string());
    return all;
  }
  // The log without blanks and line breaks, so that a byte dump reads as one
  // hexadecimal run wherever its rows break.
  std::string compactLogText(const fs::path& dir) {
    std::string log = logText(dir);
    std::erase_if(log, [](char c) { return c == ' ' || c == '\n'; });
    return log;
  }
  // A fresh GBL key set in keys/; the path of its encryption key file.
  std::string newEncryptKeyFile() {
    fs::create_directories(file("keys"));
    EXPECT_EQ(sim.run({"fileGenKey", file("keys")}).exitCode, 0);
    return file("keys/key_encrypt.key");
  }

  SimFixture sim;
};

TEST_F(Hardening, FileSignReplacesALinkInsteadOfWritingThroughIt) {
  test::writeFile(file("victim"), std::string("not yours"));
  fs::create_symlink(file("victim"), file("out.pkqrv"));
  const RunResult r = sign(file("out.pkqrv"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(test::readText(file("victim")), "not yours");
  EXPECT_FALSE(fs::is_symlink(file("out.pkqrv")));
  EXPECT_TRUE(QRVProgSign::decoder(test::readFile(file("out.pkqrv"))).ok());
}

TEST_F(Hardening, AFailedFileSignKeepsThePackageThatWasThere) {
  ASSERT_EQ(sign(file("fw.pkqrv")).exitCode, 0);
  const Bytes before = test::readFile(file("fw.pkqrv"));
  ASSERT_GT(before.size(), 1024u);
  // One 512-byte block of file size: the new package cannot be written whole.
  test::RunOptions o;
  o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  const RunResult r = test::runProgram(
      "/bin/sh",
      {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", QRV_PROG7_BIN, "fileSign",
       file("fw.hex"), "-c", kChip, "-o", file("fw.pkqrv"), "-obj", "BIN"},
      o);
  EXPECT_EQ(r.exitCode, 33) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed to save to file"), std::string::npos) << r.out;
  EXPECT_EQ(test::readFile(file("fw.pkqrv")), before);
  for (const auto& name : entries(sim.dir())) EXPECT_EQ(name.find(".tmp"), std::string::npos);
}

TEST_F(Hardening, FileExtractRefusesToOverwriteThePackageItReads) {
  // A package whose own file name is the name it extracts to.
  fs::create_directories(sim.dir() / "pkg");
  const std::string pkg = (sim.dir() / "pkg" / "fw.hex").string();
  ASSERT_EQ(sign(pkg).exitCode, 0);
  const Bytes before = test::readFile(pkg);
  const RunResult r = sim.run({"fileExtract", pkg, "-o", (sim.dir() / "pkg").string()});
  EXPECT_EQ(r.exitCode, 27) << r.out << r.err;
  EXPECT_EQ(test::readFile(pkg), before);
  // Into another folder it extracts as usual.
  const RunResult ok = sim.run({"fileExtract", pkg, "-o", file("out")});
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_TRUE(fs::exists(file("out/fw.hex")));
}

TEST_F(Hardening, SecretFilesAreOwnerOnly) {
  fs::create_directories(file("keys"));
  ASSERT_EQ(sim.run({"fileGenKey", file("keys")}).exitCode, 0);
  ASSERT_EQ(sim.run({"fileGenKey", file("keys"), "-t", "PKQRV"}).exitCode, 0);
  EXPECT_EQ(permsOf(file("keys/key_encrypt.key")), kOwnerOnly);
  EXPECT_EQ(permsOf(file("keys/key_sign.key")), kOwnerOnly);
  EXPECT_EQ(permsOf(file("keys/profile_developer.json")), kOwnerOnly);
  EXPECT_NE(permsOf(file("keys/key_sign.key.pub")) & fs::perms::others_read, fs::perms::none);

  // A key package extracted again: its key texts are secret too.
  ASSERT_EQ(sim.run({"fileSign", file("keys/key_encrypt.key"), "-c", kChip, "-o", file("k.pkqrv"),
                     "-obj", "BIN"})
                .exitCode,
            0);
  const RunResult r = sim.run({"fileExtract", file("k.pkqrv"), "-o", file("k")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_FALSE(entries(file("k")).empty());
  for (const auto& name : entries(file("k"))) EXPECT_EQ(permsOf(file("k/" + name)), kOwnerOnly);
}

TEST_F(Hardening, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  fs::create_symlink("/dev/zero", file("zero.hex"));
  ASSERT_EQ(mkfifo(file("pipe.bin").c_str(), 0600), 0);
  const Strings cases[] = {{"flashFile", file("zero.hex")},
                           {"flashFile", file("pipe.bin"), "-a", "0x0"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    test::RunOptions o;
    o.timeout = std::chrono::seconds(10);
    const RunResult r = sim.runDevice(args, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 10) << r.out << r.err;
  }
  const RunResult info = sim.run({"fileInfo", file("pipe.bin")});
  EXPECT_EQ(info.exitCode, 27) << info.out << info.err;
  // slotStore looks for an archive signature first; that look must not wait
  // on a FIFO either.
  test::RunOptions o;
  o.timeout = std::chrono::seconds(10);
  const RunResult slot = sim.runDevice({"slotStore", file("pipe.bin")}, o);
  EXPECT_FALSE(slot.timedOut);
  EXPECT_EQ(slot.exitCode, 27) << slot.out << slot.err;
  EXPECT_NE(slot.out.find("Failed to open and read from file"), std::string::npos) << slot.out;
}

TEST_F(Hardening, ANestedOptionsFileIsIgnoredAndReplacedByAFlatOne) {
  test::SimFixtureOptions o;
  o.speed = 460800;
  SimFixture fast(o);
  ASSERT_TRUE(fast.ok()) << fast.error();
  const fs::path options = fast.home() / "QRVStorage" / "prog7" / "options.json";
  fs::create_directories(options.parent_path());
  std::string nested = R"({"uart_sapi_sped": 230400, "x": )";
  for (int i = 0; i < 100000; ++i) nested += R"({"x": )";
  nested += "1";
  nested += std::string(100001, '}');
  test::writeFile(options.string(), nested);
  const RunResult r = fast.runDevice({"info"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(test::readText(options.string()), "{\n\t\"uart_sapi_sped\": 460800\n}");
  EXPECT_EQ(entries(options.parent_path()), Strings{"options.json"});
}

TEST_F(Hardening, APortHeldByAnotherProcessFailsAtOnce) {
  const fs::path bin = privateBinary();
  Port holder(sim.device(), 230400);
  ASSERT_TRUE(holder.Open());
  const RunResult r = sim.runDevice({"info"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed to open port"), std::string::npos) << r.out;
  EXPECT_NE(logText(bin).find("in use"), std::string::npos);
  holder.Close();
  EXPECT_EQ(sim.runDevice({"info"}).exitCode, 0);
}

TEST_F(Hardening, TheDebugLogIsOwnerOnlyAndHoldsNoKeyBytes) {
  const fs::path bin = privateBinary();
  const std::string key_file = newEncryptKeyFile();
  const RunResult r = sim.runDevice({"flashFile", key_file});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const KeyPairResult pair = QRVProgSign::parseKeyPare(key_file);
  ASSERT_TRUE(pair.ok());
  const std::string log = compactLogText(bin);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find(toHexUpper(pair.token_encrypt_list)), std::string::npos);
  EXPECT_EQ(log.find(toHexUpper(ByteView(pair.token_sign_list).subspan(0, 16))), std::string::npos);
  EXPECT_NE(log.find("bytes,CRC-32"), std::string::npos);
  for (const auto& e : fs::directory_iterator(bin))
    if (e.path().filename().string().starts_with("QRVProg7-")) {
      EXPECT_EQ(permsOf(e.path()), kOwnerOnly);
    }
}

TEST_F(Hardening, AKeyPackageStoredInASlotLeavesNoKeyBytesInTheLog) {
  const fs::path bin = privateBinary();
  const std::string key_file = newEncryptKeyFile();
  // Built without AES: the key travels in the clear inside the package.
  ASSERT_EQ(
      sim.run({"fileSign", key_file, "-c", kChip, "-o", file("k.pkqrv"), "-obj", "BIN"}).exitCode,
      0);
  const RunResult r = sim.runDevice({"slotStore", file("k.pkqrv")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const KeyPairResult pair = QRVProgSign::parseKeyPare(key_file);
  ASSERT_TRUE(pair.ok());
  const std::string log = compactLogText(bin);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find(toHexUpper(ByteView(pair.token_encrypt_list).subspan(0, 16))),
            std::string::npos);
  EXPECT_NE(log.find("bytes,CRC-32"), std::string::npos);
}

}  // namespace
}  // namespace qrv
