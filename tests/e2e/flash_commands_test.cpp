// The flash commands run as the real binary against the virtual programmer:
// the flash content the stand-in holds after each command, the requests it
// received (where their order is the behaviour), messages and exit codes, and
// refusals that come before anything is erased or written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packages/FirmwareImage.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace qrv {
namespace {

using sim::BoxState;
using test::contains;
using test::faultOn;
using test::RunResult;
using test::SimFixture;
using test::SimFixtureOptions;
using Strings = std::vector<std::string>;

// Plain int copies of the protocol's subcommands, short enough to keep the expected request lists
// readable.
constexpr int kRead = sim::SUBCMD_SWD_READ, kReboot = sim::SUBCMD_CHIP_REBOOT,
              kUnlock = sim::SUBCMD_CHIP_UNLOCK, kResume = sim::SUBCMD_CHIP_CORE_RESUME,
              kErase = sim::SUBCMD_PAGE_ERASE, kMassErase = sim::SUBCMD_MASS_ERASE,
              kWrite = sim::SUBCMD_FLASH_WRITE, kLock = sim::SUBCMD_LOCK,
              kCrc = sim::SUBCMD_SWD_FLASH_CRC32;

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937. Masking with 0x7F keeps each byte in 0x00 to 0x7F, so an erased byte, 0xFF, differs
// from the data at every position.
Bytes pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen() & 0x7F);  // never 0xFF
  return b;
}

// Two uppercase digits per byte with leading zeros, as in {0x0A, 0xFF} to "0AFF". The buffer needs
// three characters, two digits and the terminator.
std::string hexText(const Bytes& b) {
  std::string s;
  char buf[4];
  for (auto x : b) {
    std::snprintf(buf, sizeof buf, "%02X", x);
    s += buf;
  }
  return s;
}

// One target request as the box received it: subcommand, address, length
// (for a write: the number of data bytes).
struct Req {
  int sub;
  std::uint32_t addr;
  std::uint32_t length;
  // Lets whole request lists be compared with EXPECT_EQ, in content and in order.
  bool operator==(const Req&) const = default;
};

// GoogleTest uses this to print a failed comparison, such as 5(0x100, 0x300) for subcommand 5. The
// stream is set back to decimal at the end, so the next subcommand is not printed in hex.
std::ostream& operator<<(std::ostream& os, const Req& r) {
  return os << r.sub << "(0x" << std::hex << r.addr << ", 0x" << r.length << ")" << std::dec;
}

// Offsets in the data of a memory request: the subcommand, the address, then
// the length (read, CRC, erase) or the bytes to write.
constexpr std::size_t kAddressAt = 1, kLengthAt = 5, kWriteDataAt = 5;
// The device information page, read while connecting.
constexpr std::uint32_t kDeviceInfoBase = 0x0FE08000, kDeviceInfoEnd = 0x0FE08200;

// A request too short to hold the field reads as 0 instead of running past the end. With the
// address at offset 1, the data must have at least 5 bytes.
std::uint32_t le32(const Bytes& d, std::size_t at) {
  return d.size() < at + 4 ? 0 : readLe32(d, at);
}

// One virtual programmer with its chip and folder, driven by the real binary. The flash content
// lasts from one run() to the next, so a test can check how a second command reacts to the result
// of the first.
class FlashE2E {
 public:
  // Takes a chip name and whether the SWD engine already runs. Both go through options() because
  // the simulator needs its setup when it is constructed.
  explicit FlashE2E(const std::string& chip = "ZGM130S", bool engine_started = true)
      : sim_(options(chip, engine_started)) {}

  SimFixture& sim() { return sim_; }

  // The log is cleared before the command starts, so memoryRequests() and sent() describe the
  // latest run alone.
  RunResult run(Strings args) {
    sim_.clearRequests();
    return sim_.runDevice(std::move(args));
  }
  // Reads the simulated chip directly and not through the programmer, so it adds nothing to the
  // request log. EXPECT is used because ASSERT cannot return from a function that has a result.
  Bytes flash(std::uint32_t addr, std::uint32_t length) {
    return sim_.state([&](BoxState& s) {
      Bytes out;
      EXPECT_EQ(s.target->read(addr, length, out), sim::MemResult::Ok);
      return out;
    });
  }
  // Puts data into the chip behind the tool's back. A failed write ends just the lambda, so the
  // test carries on with the failure recorded.
  void preset(std::uint32_t addr, const Bytes& data) {
    sim_.state([&](BoxState& s) { ASSERT_EQ(s.target->write(addr, data), sim::MemResult::Ok); });
  }
  // The memory requests (read, write, CRC, erases), in order; reads of the
  // device information during the connection are left out.
  std::vector<Req> memoryRequests() {
    std::vector<Req> out;
    for (const auto& r : sim_.requests()) {
      const int sub = r.sub();
      const std::uint32_t addr = le32(r.data, kAddressAt);
      // Only reads are filtered, and the end address is exclusive: a read at 0x0FE08200 would stay
      // in the list, and so would a write or an erase inside the page.
      if (sub == kRead && addr >= kDeviceInfoBase && addr < kDeviceInfoEnd) continue;
      // Reads, CRCs and erases carry their length in the request. A write carries its data, so its
      // length is what follows the first 5 bytes: a 7-byte request counts as 2. A mass erase has
      // neither address nor length and is recorded with zeros. Other subcommands are dropped.
      if (sub == kRead || sub == kCrc || sub == kErase)
        out.push_back({sub, addr, le32(r.data, kLengthAt)});
      else if (sub == kWrite)
        out.push_back({sub, addr, static_cast<std::uint32_t>(r.data.size() - kWriteDataAt)});
      else if (sub == kMassErase)
        out.push_back({sub, 0, 0});
    }
    return out;
  }
  // Looks through all subcommands of the latest run, including those memoryRequests() leaves out,
  // such as the lock and the core resume.
  bool sent(int sub) {
    const auto subs = sim_.subcommands();
    return std::find(subs.begin(), subs.end(), sub) != subs.end();
  }
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // its path is returned. A file of the same name is replaced, and binary mode keeps the bytes and
  // line ends as given.
  std::string file(const std::string& name, const std::string& content) {
    const auto path = (sim_.dir() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string path(const std::string& name) { return (sim_.dir() / name).string(); }

 private:
  // Static because it runs in the constructor's initializer list, before the simulator member
  // exists.
  static SimFixtureOptions options(const std::string& chip, bool engine_started) {
    SimFixtureOptions o;
    o.chip = chip;
    // A box that has served target commands before has its SWD engine running.
    if (engine_started) o.setup = [](BoxState& s) { s.swd_status = 1; };
    return o;
  }
  SimFixture sim_;
};

// Copies by range and not as a C string, so zero bytes in an image do not cut it short.
std::string binaryText(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// ---- flashFile: the image write ----

TEST(FlashFileE2E, DifferingChunkRebuildsThePageThenASecondRunWritesNothing) {
  FlashE2E t;  // ZGM130S: 0x800-byte pages
  ASSERT_TRUE(t.sim().ok()) << t.sim().error();
  // The page is full of data that differs from the image, so writing over it is not enough and an
  // erase is needed.
  const Bytes old_page = pattern(0x800, 1);
  t.preset(0, old_page);
  const Bytes image = pattern(0x300, 2);
  const auto bin = t.file("img.bin", binaryText(image));

  RunResult r = t.run({"flashFile", bin, "--address", "0x100"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The CRC shows a difference, so the rest of the page is read before the erase destroys it:
  // 0x000 to 0x100 and 0x400 to 0x800 around the image. Then the page is erased and written back
  // as one block, 0x100 + 0x300 + 0x400 = 0x800 bytes.
  EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kCrc, 0x100, 0x300},
                                                  {kRead, 0x000, 0x100},
                                                  {kRead, 0x400, 0x400},
                                                  {kErase, 0x000, 0x800},
                                                  {kWrite, 0x000, 0x800}}));
  Bytes expected = old_page;
  std::copy(image.begin(), image.end(), expected.begin() + 0x100);
  EXPECT_EQ(t.flash(0, 0x800), expected);
  EXPECT_TRUE(contains(r.out, "***INFO***")) << r.out;
  // The report names the part the image covers, not the rebuilt page. The second number is the
  // exclusive end, 0x100 + 0x300 = 0x400.
  EXPECT_TRUE(contains(r.out,
                       "\n        0x00000100:0x00000400 - PAGE ERASE\n"
                       "\n        0x00000100:0x00000400 - WRITE\n"))
      << r.out;
  EXPECT_EQ(t.sim().subcommands().back(), sim::SUBCMD_SWD_DIS_CONNECT) << "SWD disconnect last";
  EXPECT_TRUE(t.sent(kResume));

  r = t.run({"flashFile", bin, "--address", "0x100"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A matching CRC settles the chunk: no read, erase or write may follow it.
  EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kCrc, 0x100, 0x300}}));
  EXPECT_TRUE(contains(r.out, "0x00000100:0x00000400 - EQUALLY")) << r.out;
  EXPECT_FALSE(contains(r.out, "WRITE")) << r.out;
  EXPECT_EQ(t.flash(0, 0x800), expected);
}

TEST(FlashFileE2E, HexAndSRecordImagesAreChunkedByPagesOntoBlankFlash) {
  const Bytes image = pattern(0x1000, 3);
  struct Case {
    const char* name;
    std::string content;
  };
  // Both formats carry the address 0x100 themselves, so the command line has none.
  const Case cases[] = {{"fw.hex", writeIntelHex(0x100, image)},
                        {"fw.s37", writeSRecord(0x100, image, "fw")}};
  for (const auto& c : cases) {
    // A new programmer for each format, so the second file also meets blank flash and is not
    // skipped as equal.
    FlashE2E t;
    ASSERT_TRUE(t.sim().ok());
    const RunResult r = t.run({"flashFile", t.file(c.name, c.content)});
    ASSERT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    // The image runs from 0x100 to 0x1100 and is cut at the page borders 0x800 and 0x1000, which
    // gives 0x700, 0x800 and 0x100 bytes. On blank flash each write follows its CRC directly, with
    // no read or erase between them.
    EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kCrc, 0x100, 0x700},
                                                    {kWrite, 0x100, 0x700},
                                                    {kCrc, 0x800, 0x800},
                                                    {kWrite, 0x800, 0x800},
                                                    {kCrc, 0x1000, 0x100},
                                                    {kWrite, 0x1000, 0x100}}))
        << c.name;
    EXPECT_EQ(t.flash(0x100, 0x1000), image) << c.name;
    // The start of page 0 lies before the image and has to stay blank.
    EXPECT_EQ(t.flash(0, 0x100), Bytes(0x100, 0xFF)) << c.name;
    EXPECT_TRUE(contains(r.out,
                         "0x00000100:0x00000800 - WRITE\n\n"
                         "        0x00000800:0x00001000 - WRITE\n\n"
                         "        0x00001000:0x00001100 - WRITE\n"))
        << r.out;
  }
}

// Every chip model: an image across a page boundary with data around it,
// read back into a file, and flashed a second time without any write.
TEST(FlashFileE2E, EveryChipModelWritesReadsBackAndSkipsTheUnchangedImage) {
  struct Model {
    const char* name;
    std::uint32_t flash;
    std::uint32_t page;
  };
  const Model models[] = {{"ZGM130S", 0x00000000, 0x800},  {"EFR32ZG23", 0x08000000, 0x2000},
                          {"ZGM230S", 0x08000000, 0x2000}, {"EFR32MG21", 0x00000000, 0x2000},
                          {"MGM21", 0x00000000, 0x2000},   {"EFR32MG24", 0x08000000, 0x2000}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    FlashE2E t(m.name);
    ASSERT_TRUE(t.sim().ok());
    // Both pages are filled, so each half of the image lands on old data and its page has to be
    // rebuilt around it.
    const Bytes around = pattern(2 * m.page, 4);
    t.preset(m.flash, around);
    // Puts half of the 0x100 bytes on each side of the page border. For ZGM130S that is 0x780 to
    // 0x880, cut at 0x800.
    const std::uint32_t start = m.flash + m.page - 0x80;
    const Bytes image = pattern(0x100, 5);
    RunResult r = t.run({"flashFile", t.file("fw.hex", writeIntelHex(start, image))});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Bytes expected = around;
    std::copy(image.begin(), image.end(), expected.begin() + (m.page - 0x80));
    EXPECT_EQ(t.flash(m.flash, 2 * m.page), expected);

    const std::string out = t.path("read.bin");
    // The numbers go out in decimal, which the tool accepts as well as hex: 0x08000000 becomes
    // 134217728.
    r = t.run(
        {"flashRead", "-a", std::to_string(m.flash), "-l", std::to_string(2 * m.page), "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "The file was successfully saved: " + out)) << r.out;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, expected);

    r = t.run({"flashFile", t.path("fw.hex")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(t.sent(kWrite));
    EXPECT_FALSE(t.sent(kErase));
    EXPECT_EQ(t.memoryRequests().size(), 2u) << "one CRC request per chunk";
  }
}

TEST(FlashFileE2E, FailedRequestEndsWithTheErrorReportAndKeepsEarlierChunks) {
  // Built by hand because FlashE2E has no way to pass faults to the simulator.
  SimFixtureOptions o;
  o.chip = "ZGM130S";
  o.setup = [](BoxState& s) { s.swd_status = 1; };
  // Page erases are answered with status 41, so the run fails at the first page that has to be
  // erased.
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_PAGE_ERASE, "status=41"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // These 16 zero bytes make page 1 neither blank nor equal to the image, so it needs an erase.
  // Page 0 stays blank and can be written without one.
  sim.state([](BoxState& s) { s.target->write(0x800, Bytes(0x10, 0x00)); });
  // At 0x100 the image covers 0x100 to 0xA00: 0x700 bytes in page 0 and 0x200 in page 1.
  const Bytes image = pattern(0x900, 6);  // blank page 0 part, differing page 1
  std::ofstream(sim.dir() / "img.bin", std::ios::binary) << binaryText(image);
  const RunResult r = sim.runDevice({"flashFile", (sim.dir() / "img.bin").string(), "-a", "0x100"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "***ERROR***")) << r.out;
  EXPECT_TRUE(contains(r.out, "CHIP")) << "the chip block comes with the report";
  const Bytes written = sim.state([](BoxState& s) {
    Bytes out;
    s.target->read(0x100, 0x700, out);
    return out;
  });
  // Nothing is rolled back: the chunk written before the failing erase stays in flash.
  EXPECT_EQ(written, Bytes(image.begin(), image.begin() + 0x700));
}

// ---- refusals ----

TEST(FlashRefusalE2E, ArgumentErrorsEndTheRunBeforeTheProgrammerIsOpened) {
  FlashE2E t;
  ASSERT_TRUE(t.sim().ok());
  // The content is valid HEX. The file is refused for its uppercase extension alone, so the suffix
  // check is case-sensitive.
  const auto hex = t.file("FW.HEX", writeIntelHex(0, pattern(16, 1)));
  const auto garbage = t.file("bad.hex", "this is no hex file\n");
  const auto bin = t.file("raw.bin", "abc");
  const auto badkey = t.file("pair.key", "TOKEN_MFG_SECURE_BOOTLOADER_KEY: 0011\n");
  struct Case {
    Strings args;
    int code;
    std::string message;
  };
  // Code 27 stands for arguments the tool rejects, 10 for image files it cannot read or parse and
  // 31 for data with characters that are not hex digits. Numbers need at least one digit and no
  // sign, so "0x" and "-1" are both refused.
  const Case cases[] = {
      {{"flashFile", hex}, 27, "Supported files: *.bin, *.s37, *.key and *.hex"},
      {{"flashFile", garbage}, 10, "Could not read or parse the file"},
      {{"flashFile", t.path("missing.s37")}, 10, "Could not read or parse the file"},
      {{"flashFile", bin}, 27, "For *.bin files you need to specify the start address"},
      {{"flashFile", t.path("missing.bin"), "-a", "0"}, 10, "Could not read or parse the file"},
      {{"flashFile", bin, "-a", "0x"}, 27, "Address should be a decimal or a hexadecimal number"},
      {{"flashFile", badkey}, 27, "Failed to parse key files"},
      {{"flashFile", t.path("none_encrypt.key")}, 27, "No such file exists"},
      {{"flashData", "-a", "0", "-da", "XYZ"},
       31,
       "The data provided for recording contains unsupported characters"},
      {{"flashData", "-a", "zero", "-da", "00"},
       27,
       "Address should be a decimal or a hexadecimal number"},
      {{"flashRead", "-a", "0", "-l", "0x1G"},
       27,
       "Size should be a decimal or a hexadecimal number"},
      {{"erasePage", "-a", "-1", "-l", "0x800"},
       27,
       "Address should be a decimal or a hexadecimal number"},
  };
  for (const auto& c : cases) {
    const RunResult r = t.run(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << " " << c.args[1] << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // An empty log means that not even a connection request went out, so these checks run on the
    // arguments and files alone.
    EXPECT_TRUE(t.sim().requests().empty()) << c.args[0] << " " << c.args[1];
  }
}

// The limits depend on the chip, so these ranges can be refused only after connecting. What counts
// is that no memory request follows.
TEST(FlashRefusalE2E, RangeOutsideTheChipRefusedOnceConnectedWithoutWriting) {
  FlashE2E t;  // ZGM130S: 512 KiB main flash
  ASSERT_TRUE(t.sim().ok());
  const auto bin = t.file("raw.bin", binaryText(pattern(0x100, 1)));
  // The first range ends at 0x80080, past the 0x80000 bytes of main flash. The second starts on
  // the last byte of the 0x800-byte user data and runs one byte over. Then come an address outside
  // flash and a length of 0. The erase ends at 0x0FE14100, past its area; its start is also off a
  // page border, but the range is judged first.
  const Strings cases[] = {
      {"flashFile", bin, "-a", "0x7FF80"},
      {"flashData", "-a", "0x0FE007FF", "-da", "0102"},
      {"flashRead", "-a", "0x20000000", "-l", "4"},
      {"flashRead", "-a", "0", "-l", "0"},
      {"erasePage", "-a", "0x0FE10100", "-l", "0x4000"},
  };
  for (const auto& args : cases) {
    const RunResult r = t.run(args);
    EXPECT_EQ(r.exitCode, 27) << args[0] << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "The specified arguments for reading flash memory are not correct"))
        << r.out;
    EXPECT_TRUE(t.memoryRequests().empty()) << args[0];
    // Refusing is not enough: the run must still send the core resume, or the firmware on the chip
    // would not go on.
    EXPECT_TRUE(t.sent(kResume)) << "the core runs on";
  }
}

TEST(FlashRefusalE2E, ChipTheToolDoesNotKnowIsRefusedBeforeAnyMemoryRequest) {
  FlashE2E t("UNKNOWN");
  ASSERT_TRUE(t.sim().ok());
  const auto bin = t.file("raw.bin", "abc");
  // A command with an address and two without, so the refusal cannot come from a range check.
  const Strings cases[] = {{"flashFile", bin, "-a", "0"}, {"eraseMass"}, {"chipLock"}};
  for (const auto& args : cases) {
    const RunResult r = t.run(args);
    EXPECT_EQ(r.exitCode, 4) << args[0] << r.out << r.err;
    EXPECT_TRUE(t.memoryRequests().empty()) << args[0];
    // The lock request is not part of memoryRequests() and needs its own check.
    EXPECT_FALSE(t.sent(kLock)) << args[0];
  }
}

// ---- flashData, flashRead ----

TEST(FlashDataE2E, OddDigitGetsAnFAndBytesGoOverTheFlashWithoutErase) {
  FlashE2E t("EFR32ZG23");
  ASSERT_TRUE(t.sim().ok());
  // Three digits are filled up to "ABCF", which makes the two bytes 0xAB and 0xCF.
  const RunResult r = t.run({"flashData", "-a", "0x08000010", "-da", "ABC"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The data was successfully written to the flash.")) << r.out;
  // A single write and nothing else: flashData neither compares nor saves what is there, unlike
  // flashFile.
  EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kWrite, 0x08000010, 2}}));
  // Starts one byte early and ends one byte late, so the neighbours are shown to be untouched.
  EXPECT_EQ(t.flash(0x0800000F, 4), (Bytes{0xFF, 0xAB, 0xCF, 0xFF}));
}

TEST(FlashReadE2E, DumpsTheBytesOrWarnsWhenTheFileCannotBeSaved) {
  FlashE2E t;
  ASSERT_TRUE(t.sim().ok());
  t.preset(0x0FE00000, {0x01, 0xA2, 0x3B});
  RunResult r = t.run({"flashRead", "-a", "0x0FE00000", "-l", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "DUMP")) << r.out;
  EXPECT_TRUE(contains(r.out, "01 A2 3B")) << r.out;
  // The request asks for exactly 3 bytes, with no rounding to words.
  EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kRead, 0x0FE00000, 3}}));

  // 5000 bytes: requests of at most 2048 bytes.
  r = t.run({"flashRead", "-a", "0", "-l", "5000", "-o", t.path("out.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(t.memoryRequests(),
            (std::vector<Req>{{kRead, 0, 2048}, {kRead, 2048, 2048}, {kRead, 4096, 904}}));
  EXPECT_EQ(std::filesystem::file_size(t.path("out.bin")), 5000u);

  // Missing parent folders are not created. The failed save is a warning and not an error, but the
  // exit code still reports it as 33.
  const std::string unwritable = t.path("no/such/folder/out.bin");
  r = t.run({"flashRead", "-a", "0", "-l", "16", "-o", unwritable});
  EXPECT_EQ(r.exitCode, 33) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "***WARNING***")) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to save to file " + unwritable)) << r.out;
  EXPECT_TRUE(t.sent(kResume));
}

// ---- erasing ----

TEST(EraseE2E, ErasePageFollowsTheAreaRules) {
  struct Case {
    const char* chip;
    const char* addr;
    const char* length;
    int code;
    const char* message;
    std::uint32_t watch;  // a range filled with data before the run and checked after it
    std::uint32_t watch_len;
  };
  // User data is erased as a whole, 0x800 bytes on ZGM130S and 0x400 on EFR32ZG23. Elsewhere
  // address and length must be multiples of the chip's page: 0x08000800 would fit 0x800-byte pages
  // but not the 0x2000 of EFR32ZG23. The row with 2048 and 4096 gives the numbers in decimal.
  const Case cases[] = {
      {"ZGM130S", "0x0FE00000", "0x800", 0, "The page was successfully cleared", 0x0FE00000, 0x800},
      {"ZGM130S", "0x0FE00000", "0x400", 27,
       "The length in the case of user data should be equal to the size of user data", 0x0FE00000,
       0x800},
      {"ZGM130S", "0x0FE10000", "0x4000", 0, "The page was successfully cleared", 0x0FE10000,
       0x4000},
      {"ZGM130S", "0x0FE10100", "0x800", 27,
       "The address must be a multiple of the flash page size", 0x0FE10000, 0x4000},
      {"ZGM130S", "0x800", "0x700", 27, "The length must be a multiple of the flash page size", 0,
       0x2000},
      {"ZGM130S", "2048", "4096", 0, "The page was successfully cleared", 0, 0x2000},
      {"EFR32ZG23", "0x0FE00000", "0x400", 0, "The page was successfully cleared", 0x0FE00000,
       0x400},
      {"EFR32ZG23", "0x08000800", "0x2000", 27,
       "The address must be a multiple of the flash page size", 0x08000000, 0x4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.addr + " " + c.length);
    FlashE2E t(c.chip);
    ASSERT_TRUE(t.sim().ok());
    // Base 0 lets stoul take both notations in the table, "0x800" and "2048".
    const std::uint32_t addr = std::stoul(c.addr, nullptr, 0);
    const std::uint32_t len = std::stoul(c.length, nullptr, 0);
    // The watched range is filled first, because erasing blank flash would look the same as doing
    // nothing.
    t.preset(c.watch, pattern(c.watch_len, 7));
    const Bytes before = t.flash(c.watch, c.watch_len);

    const RunResult r = t.run({"erasePage", "-a", c.addr, "-l", c.length});
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_TRUE(t.sent(kResume)) << "the core runs on";
    if (c.code != 0) {
      // A refused erase must neither send the request nor change a byte of the watched range.
      EXPECT_FALSE(t.sent(kErase));
      EXPECT_EQ(t.flash(c.watch, c.watch_len), before);
      continue;
    }
    // Several pages go out as one request: 2048 and 4096 give a single erase of 0x1000 bytes at
    // 0x800.
    EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kErase, addr, len}}));
    Bytes expected = before;
    // Only the erased part turns to 0xFF. For 2048 and 4096 that is 0x800 to 0x1800, while the
    // pages before and after keep their data inside the watched 0x2000 bytes.
    for (std::uint32_t a = addr; a < addr + len; ++a) expected[a - c.watch] = 0xFF;
    EXPECT_EQ(t.flash(c.watch, c.watch_len), expected);
  }
}

TEST(EraseE2E, EraseUserDataAndEraseMassClearTheirAreaOnly) {
  struct Case {
    const char* chip;
    std::uint32_t flash;
    std::uint32_t user_data_size;
  };
  const Case cases[] = {{"ZGM130S", 0, 0x800}, {"EFR32ZG23", 0x08000000, 0x400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    FlashE2E t(c.chip);
    ASSERT_TRUE(t.sim().ok());
    const Bytes user = pattern(c.user_data_size, 8);
    const Bytes code = pattern(0x100, 9);
    t.preset(0x0FE00000, user);
    t.preset(c.flash, code);

    RunResult r = t.run({"eraseUserData"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "User data was successfully cleared")) << r.out;
    // The command takes no arguments, so address and size have to come from the connected chip.
    EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kErase, 0x0FE00000, c.user_data_size}}));
    EXPECT_EQ(t.flash(0x0FE00000, c.user_data_size), Bytes(c.user_data_size, 0xFF));
    EXPECT_EQ(t.flash(c.flash, 0x100), code);

    // The user data was just erased, so it is filled again. Otherwise the check that a mass erase
    // spares it would prove nothing.
    t.preset(0x0FE00000, user);
    r = t.run({"eraseMass"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Flash was successfully cleared")) << r.out;
    EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kMassErase, 0, 0}}));
    EXPECT_EQ(t.flash(c.flash, 0x100), Bytes(0x100, 0xFF));
    EXPECT_EQ(t.flash(0x0FE00000, c.user_data_size), user);
    EXPECT_TRUE(t.sent(kResume));
  }
}

// ---- lock state and reboot ----

TEST(LockE2E, LockUnlockAndTheirRefusal) {
  FlashE2E t("EFR32ZG23");
  ASSERT_TRUE(t.sim().ok());
  // Gives the unlock at the end something to erase.
  t.preset(0x08000000, pattern(0x40, 10));

  RunResult r = t.run({"chipLock"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Chip successfully locked")) << r.out;
  auto subs = t.sim().subcommands();
  auto lock = std::find(subs.begin(), subs.end(), kLock);
  // Must hold before the next line, which starts its search at this position.
  ASSERT_NE(lock, subs.end());
  // Searching from the lock onwards ignores a reboot sent earlier, for example while connecting.
  EXPECT_NE(std::find(lock, subs.end(), kReboot), subs.end()) << "reboot after the lock";
  EXPECT_EQ(t.sim().state([](BoxState& s) { return s.target->lockState(); }), 1);

  // The lock state is kept by the simulated chip, so a second lock is refused with 29 before any
  // lock request is sent.
  r = t.run({"chipLock"});
  EXPECT_EQ(r.exitCode, 29) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The chip is locked")) << r.out;
  EXPECT_FALSE(t.sent(kLock));

  r = t.run({"chipUnlock"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Chip unlocked successfully")) << r.out;
  // Assigning the new list invalidates the iterator into the old one, so the unlock is looked up
  // afresh.
  subs = t.sim().subcommands();
  auto unlock = std::find(subs.begin(), subs.end(), kUnlock);
  ASSERT_NE(unlock, subs.end());
  EXPECT_NE(std::find(unlock, subs.end(), kReboot), subs.end()) << "reboot after the unlock";
  EXPECT_EQ(t.sim().state([](BoxState& s) { return s.target->lockState(); }), 0);
  // The stand-in's debug unlock erases the chip, as the real device does.
  EXPECT_EQ(t.flash(0x08000000, 0x40), Bytes(0x40, 0xFF));
}

TEST(RebootE2E, RebootsWithoutTheConnectionSequenceOrReportsTheSwdFailure) {
  FlashE2E t("EFR32MG21");
  ASSERT_TRUE(t.sim().ok());
  RunResult r = t.run({"chipReboot"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Chip successfully reboot")) << r.out;
  const auto subs = t.sim().subcommands();
  EXPECT_NE(std::find(subs.begin(), subs.end(), kReboot), subs.end());
  EXPECT_EQ(std::find(subs.begin(), subs.end(), sim::SUBCMD_SWD_CONNECT), subs.end())
      << "no SWD connection";

  // The reboot is a pin reset: a stopped SWD engine does not matter...
  FlashE2E stopped("EFR32MG21", false);
  ASSERT_TRUE(stopped.sim().ok());
  r = stopped.run({"chipReboot"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // ...but a connector without a RESET pin makes it fail.
  stopped.sim().state([](BoxState& s) {
    // The actions are looked for at the odd positions of the pinout list, hence the start at 1 and
    // the step of 2. Each RESET entry is switched off, and the change stays for the next command
    // on this programmer.
    for (std::size_t i = 1; i < s.pinout_active.size(); i += 2)
      if (s.pinout_active[i] == sim::IDC_ACTION_SWD_RESET) s.pinout_active[i] = sim::IDC_ACTION_OFF;
  });
  r = stopped.run({"chipReboot"});
  // The missing pin is reported with the general text about a bad SWD connection, although no SWD
  // connection is part of this command.
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "***ERROR***")) << r.out;
  EXPECT_TRUE(
      contains(r.out, "Failed to connect to the chip via SWD, you may have a bad connection"))
      << r.out;
}

// ---- key tokens ----

// Where a chip keeps its key tokens: the page, its size, and the offset of the
// signing key in it (the encryption key sits at the same offset on both chips).
constexpr std::uint32_t kEncryptKeyOffset = 646;

// The 16-byte encryption key ends at offset 662, before either signing offset, and the 64-byte
// signing key ends at 906 or 908. The two therefore do not overlap and both fit in the page.
struct TokenPage {
  std::string chip;
  std::uint32_t key_page;
  std::uint32_t page_size;
  std::uint32_t sign_offset;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it. The hex and
// uppercase flags are undone again, so the offset is printed in decimal and the stream is left as
// it was.
void PrintTo(const TokenPage& p, std::ostream* os) {
  *os << p.chip << std::hex << std::uppercase << " key page 0x" << p.key_page << " size 0x"
      << p.page_size << std::dec << std::nouppercase << " sign offset " << p.sign_offset;
}

class TokenE2E : public ::testing::TestWithParam<TokenPage> {};

// Three stages on the same chip, each building on the flash left by the one before: tokens written
// into blank slots, the same tokens again, then a changed signing key. Their order matters.
TEST_P(TokenE2E, BlankEqualAndDifferentTokens) {
  const auto [chip, key_page, page_size, sign_offset] = GetParam();
  FlashE2E t(chip);
  ASSERT_TRUE(t.sim().ok());
  // Writes the two files of a pair and returns the path of the encryption key alone; the command
  // has to find the signing key through the shared prefix "k". The 64-byte signing key is split
  // into X, the first 32 bytes, and Y, the rest. The files differ in the space before the colon,
  // so the parser must accept both.
  auto writePair = [&t](const Bytes& key, const Bytes& sign) {
    t.file("k_encrypt.key", "# GBL key\nTOKEN_MFG_SECURE_BOOTLOADER_KEY: " + hexText(key) + "\n");
    t.file("k_sign.key-tokens.txt",
           "MFG_SIGNED_BOOTLOADER_KEY_X : " + hexText(Bytes(sign.begin(), sign.begin() + 32)) +
               "\nMFG_SIGNED_BOOTLOADER_KEY_Y : " + hexText(Bytes(sign.begin() + 32, sign.end())) +
               "\n");
    return t.path("k_encrypt.key");
  };
  // Covers the first 0x100 bytes of the page, below the first token at offset 646, so the token
  // slots themselves stay blank.
  const Bytes other = pattern(0x100, 11);  // data in the key page beside the tokens
  t.preset(key_page, other);
  const Bytes key = pattern(16, 12), sign = pattern(64, 13);
  const std::string pair = writePair(key, sign);

  RunResult r = t.run({"flashFile", pair});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The keys were successfully loaded")) << r.out;
  // Both tokens are compared before either is written. Their slots are blank, so no erase is
  // needed although the page holds other data.
  EXPECT_EQ(t.memoryRequests(), (std::vector<Req>{{kCrc, key_page + kEncryptKeyOffset, 16},
                                                  {kCrc, key_page + sign_offset, 64},
                                                  {kWrite, key_page + kEncryptKeyOffset, 16},
                                                  {kWrite, key_page + sign_offset, 64}}));
  EXPECT_EQ(t.flash(key_page + kEncryptKeyOffset, 16), key);
  EXPECT_EQ(t.flash(key_page + sign_offset, 64), sign);

  r = t.run({"flashFile", pair});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The keys were successfully loaded")) << r.out;
  EXPECT_EQ(t.memoryRequests().size(), 2u) << "equal tokens: CRC requests only";

  // Holds the other data and the first tokens, which the rebuild of the page has to preserve.
  const Bytes page_before = t.flash(key_page, page_size);
  const Bytes sign2 = pattern(64, 14);
  // Only the signing key changes, and the files are replaced under their old names, so "pair"
  // still fits.
  writePair(key, sign2);
  r = t.run({"flashFile", pair});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<Req> expected = {{kCrc, key_page + kEncryptKeyOffset, 16},
                               {kCrc, key_page + sign_offset, 64},
                               {kErase, key_page, page_size}};
  // The list is not compared as a whole, so the page may be read and written in pieces of any
  // size. Fixed are the two CRCs, then a read from the start of the page, and an erase of the full
  // page. The size check guards the indexing below.
  const auto reqs = t.memoryRequests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[0], expected[0]);
  EXPECT_EQ(reqs[1], expected[1]);
  EXPECT_EQ(reqs[2].sub, kRead);
  EXPECT_EQ(reqs[2].addr, key_page);
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), expected[2]), reqs.end());
  Bytes page_after = page_before;
  // Only the 64 signing key bytes may differ; the encryption key and the data beside the tokens
  // must come through the erase unchanged.
  std::copy(sign2.begin(), sign2.end(), page_after.begin() + sign_offset);
  EXPECT_EQ(t.flash(key_page, page_size), page_after);
}

// For EFR32ZG23 the keys lie in the last page of a 0x80000-byte flash, at 0x0807E000. The chip
// name becomes part of the test name, which GoogleTest allows because it is made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Chips, TokenE2E,
                         ::testing::Values(TokenPage{"ZGM130S", 0x0FE04000u, 0x800u, 842u},
                                           TokenPage{"EFR32ZG23", 0x08000000u + 0x80000 - 0x2000,
                                                     0x2000u, 844u}),
                         [](const auto& info) { return info.param.chip; });

}  // namespace
}  // namespace qrv
