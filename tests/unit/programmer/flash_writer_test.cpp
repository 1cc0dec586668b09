// The image write and the key-token write against a fake target: a byte-array
// NOR flash (erased 0xFF, writes only clear bits, whole-page erases) that logs
// every operation, so tests check both the requests made, in order, and the
// flash content that results.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "packages/PackageBytes.h"
#include "programmer/FlashWriter.h"

namespace qrv {
namespace {

// The numeric values matter beyond identity: they index the name table in the stream operator
// below and become the one byte of cmd_list that log() puts in a result. Reordering the
// enumerators means reordering that table too.
enum class Op { Crc, Read, Write, Erase };

// The defaulted comparison covers all three fields, so a test can compare a whole operation log
// with one expected vector and catches a wrong order, address or length alike.
struct OpRecord {
  Op op;
  std::uint32_t addr;
  std::uint32_t length;
  bool operator==(const OpRecord&) const = default;
};

// Lets the test framework print a record readably when an expectation fails, for example
// read(0x400, 0x400). The stream is set back to decimal at the end because std::hex would
// otherwise stick for later output.
std::ostream& operator<<(std::ostream& os, const OpRecord& r) {
  static const char* names[] = {"crc", "read", "write", "erase"};
  return os << names[static_cast<int>(r.op)] << "(0x" << std::hex << r.addr << ", 0x" << r.length
            << ")" << std::dec;
}

class FakeFlash final : public FlashTarget {
 public:
  explicit FakeFlash(std::uint32_t page_size) : page_size_(page_size) {}

  std::uint8_t at(std::uint32_t addr) const {
    // The map holds just the bytes that were set; an address without an entry is erased flash and
    // reads 0xFF. That makes a new FakeFlash blank everywhere.
    auto it = bytes_.find(addr);
    return it == bytes_.end() ? 0xFF : it->second;
  }
  Bytes range(std::uint32_t addr, std::uint32_t length) const {
    Bytes out;
    for (std::uint32_t i = 0; i < length; ++i) out.push_back(at(addr + i));
    return out;
  }
  // Puts bytes into the flash as they are (fixture set-up, not a NOR write).
  void preset(std::uint32_t addr, const Bytes& data) {
    // Assigns directly instead of ANDing, so a fixture can put any value over any other. The call
    // is not logged and does not count for failAt().
    for (std::size_t i = 0; i < data.size(); ++i) bytes_[addr + i] = data[i];
  }
  // The n-th operation (0-based) fails with a programmer status.
  void failAt(std::size_t n) { fail_at_ = n; }

  ValueResult<std::uint32_t> crc32(std::uint32_t addr, std::uint32_t length) override {
    ValueResult<std::uint32_t> r;
    // log() runs first, so a request chosen to fail is still recorded but leaves the value unset,
    // as a refused request carries no data.
    if (log(Op::Crc, addr, length, r)) r.value = crc32Of(range(addr, length));
    return r;
  }
  ValueResult<Bytes> read(std::uint32_t addr, std::uint32_t length) override {
    ValueResult<Bytes> r;
    if (log(Op::Read, addr, length, r)) r.value = range(addr, length);
    return r;
  }
  SapiResult write(std::uint32_t addr, ByteView data) override {
    SapiResult r;
    if (log(Op::Write, addr, static_cast<std::uint32_t>(data.size()), r)) {
      // The AND models NOR cells: 0x0F written over 0xF0 leaves 0x00, while over an erased 0xFF it
      // leaves 0x0F. A write that lacked its erase therefore shows up as wrong content, not just
      // as a missing log entry.
      for (std::size_t i = 0; i < data.size(); ++i) bytes_[addr + i] = at(addr + i) & data[i];
    }
    return r;
  }
  SapiResult erase(std::uint32_t addr, std::uint32_t length) override {
    SapiResult r;
    if (!log(Op::Erase, addr, length, r)) return r;
    // Both the start and the length must be whole multiples of the page. With 0x800 pages, erasing
    // 0x100 bytes at 0x800 is refused: the operation stays in the log, but no byte changes.
    if (addr % page_size_ != 0 || length % page_size_ != 0) {
      r.errcode = 0x2A;  // the programmer refuses a misaligned erase
      return r;
    }
    // Removing the entries is the erase, since at() gives 0xFF for an address that has none.
    for (std::uint32_t i = 0; i < length; ++i) bytes_.erase(addr + i);
    return r;
  }

  std::vector<OpRecord> ops;

 private:
  // Common first step of the four operations. It records the request before deciding whether it
  // fails, so a failing one appears in ops, and cmd_list tells the test which kind of request a
  // result came from.
  bool log(Op op, std::uint32_t addr, std::uint32_t length, SapiResult& r) {
    ops.push_back({op, addr, length});
    r.cmd_list = {static_cast<std::uint8_t>(op)};
    // The record was just added, so size() - 1 is the 0-based number of this operation. Clearing
    // ops restarts that count.
    if (ops.size() - 1 == fail_at_) {
      r.errcode = 0x17;
      return false;
    }
    return true;
  }

  std::uint32_t page_size_;
  std::map<std::uint32_t, std::uint8_t> bytes_;
  // The largest size_t is an index the log does not reach, so no operation fails unless failAt()
  // was called.
  std::size_t fail_at_ = static_cast<std::size_t>(-1);
};

// The fixed seed gives the same bytes on each run. Because no byte is 0xFF, a non-empty pattern
// cannot be mistaken for erased flash, which the comparisons after a failed write rely on.
Bytes pattern(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen() & 0x7F);  // never 0xFF
  return b;
}

// Turns events into their printed lines, so one comparison checks the order, the range and the
// wording of the status output.
std::vector<std::string> statusLines(const std::vector<ChunkEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(chunkStatusLine(e));
  return lines;
}

// The sink holds a pointer to this object, so the Recorder has to stay alive and in place while
// the write that uses the sink runs.
struct Recorder {
  std::vector<ChunkEvent> events;
  ChunkEventSink sink() {
    return [this](const ChunkEvent& e) { events.push_back(e); };
  }
};

// Ranges are half-open: the second number is the first address after the chunk.
TEST(FlashImageChunks, EndAtTheNextPageBoundaryOrTheImageEnd) {
  struct Case {
    std::uint32_t start;
    std::size_t length;
    std::uint32_t page;
    std::vector<ChunkRange> chunks;
  };
  // For 0x100 + 0x1000 the image ends at 0x1100, and the 0x800 boundaries between cut it into
  // 0x700, 0x800 and 0x100 bytes. Two bytes at 0x7FF straddle a boundary and give two one-byte
  // chunks; an empty image gives none.
  const Case cases[] = {
      {0x100, 0x1000, 0x800, {{0x100, 0x800}, {0x800, 0x1000}, {0x1000, 0x1100}}},
      {0x100, 0x300, 0x800, {{0x100, 0x400}}},
      {0x800, 0x800, 0x800, {{0x800, 0x1000}}},
      {0x7FF, 2, 0x800, {{0x7FF, 0x800}, {0x800, 0x801}}},
      {0x08000000, 0x4000, 0x2000, {{0x08000000, 0x08002000}, {0x08002000, 0x08004000}}},
      {0x100, 0, 0x800, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imageChunks(c.start, c.length, c.page), c.chunks)
        << std::hex << c.start << " + " << c.length;
  }
}

TEST(FlashImageWrite, ImageAlreadyInFlashSendsOnlyCrcRequests) {
  FakeFlash flash(0x800);
  const Bytes image = pattern(0x1000, 1);
  flash.preset(0x100, image);
  Recorder rec;
  ASSERT_TRUE(func_argparse_swd_flash_write_file(flash, 0x100, image, 0x800, rec.sink()).ok());
  // Each CRC covers the chunk, not the page: the first is 0x700 long because the image starts
  // 0x100 into page 0. A match needs no read, erase or write.
  EXPECT_EQ(flash.ops,
            (std::vector<OpRecord>{
                {Op::Crc, 0x100, 0x700}, {Op::Crc, 0x800, 0x800}, {Op::Crc, 0x1000, 0x100}}));
  EXPECT_EQ(statusLines(rec.events), (std::vector<std::string>{"0x00000100:0x00000800 - EQUALLY",
                                                               "0x00000800:0x00001000 - EQUALLY",
                                                               "0x00001000:0x00001100 - EQUALLY"}));
}

// The image covers 0x100 to 0x400 of a page holding other data. Erase works on the whole page, so
// the bytes on both sides must be saved and written back.
TEST(FlashImageWrite, DifferingChunkRebuildsItsPageKeepingTheBytesAround) {
  FakeFlash flash(0x800);
  const Bytes old_page = pattern(0x800, 2);
  flash.preset(0, old_page);
  const Bytes image = pattern(0x300, 3);
  Recorder rec;
  ASSERT_TRUE(func_argparse_swd_flash_write_file(flash, 0x100, image, 0x800, rec.sink()).ok());

  // The two reads fetch what the image does not cover, 0x000-0x100 and 0x400-0x800. They have to
  // come before the erase, which destroys those bytes; a single page-long write then restores them
  // together with the image.
  EXPECT_EQ(flash.ops, (std::vector<OpRecord>{{Op::Crc, 0x100, 0x300},
                                              {Op::Read, 0x000, 0x100},
                                              {Op::Read, 0x400, 0x400},
                                              {Op::Erase, 0x000, 0x800},
                                              {Op::Write, 0x000, 0x800}}));
  Bytes expected = old_page;
  std::copy(image.begin(), image.end(), expected.begin() + 0x100);
  EXPECT_EQ(flash.range(0, 0x800), expected);
  // One chunk reports two events here, the erase and then the write. Both name the chunk's range,
  // although the operations covered the full page.
  EXPECT_EQ(statusLines(rec.events), (std::vector<std::string>{"0x00000100:0x00000400 - PAGE ERASE",
                                                               "0x00000100:0x00000400 - WRITE"}));
}

TEST(FlashImageWrite, ChunksOnBlankFlashAreWrittenWithoutErase) {
  FakeFlash flash(0x800);
  // Bytes outside the image are not blank: only the chunk's range counts.
  flash.preset(0x000, Bytes(0x100, 0x11));
  flash.preset(0x1100, Bytes(0x10, 0x22));
  Bytes image = pattern(0x1000, 4);
  // An 0xFF inside the image equals the erased state, so writing it changes nothing and must not
  // lead to an erase.
  image[0x10] = 0xFF;  // whatever the image holds
  Recorder rec;
  ASSERT_TRUE(func_argparse_swd_flash_write_file(flash, 0x100, image, 0x800, rec.sink()).ok());

  for (const auto& op : flash.ops) EXPECT_NE(op.op, Op::Erase) << op;
  // Each chunk is checked and written before the next one is checked. The writes have the chunk's
  // own length, so the preset bytes before 0x100 and after 0x1100 are neither read nor rewritten.
  EXPECT_EQ(flash.ops, (std::vector<OpRecord>{{Op::Crc, 0x100, 0x700},
                                              {Op::Write, 0x100, 0x700},
                                              {Op::Crc, 0x800, 0x800},
                                              {Op::Write, 0x800, 0x800},
                                              {Op::Crc, 0x1000, 0x100},
                                              {Op::Write, 0x1000, 0x100}}));
  EXPECT_EQ(flash.range(0x100, 0x1000), image);
  EXPECT_EQ(flash.range(0x000, 0x100), Bytes(0x100, 0x11));
  EXPECT_EQ(flash.range(0x1100, 0x10), Bytes(0x10, 0x22));
  EXPECT_EQ(statusLines(rec.events), (std::vector<std::string>{"0x00000100:0x00000800 - WRITE",
                                                               "0x00000800:0x00001000 - WRITE",
                                                               "0x00001000:0x00001100 - WRITE"}));
}

// The chunk 0x800-0xA00 begins at its page start, so there is nothing to keep in front of it and
// no zero-length read is sent. The call also leaves out the event sink, which is optional.
TEST(FlashImageWrite, ChunkStartingOnABoundaryReadsOnlyWhatFollowsIt) {
  FakeFlash flash(0x800);
  // All-zero bytes have no bits left to clear, so the image can get in only through an erase.
  flash.preset(0x800, Bytes(0x800, 0x00));
  const Bytes image = pattern(0x200, 5);
  ASSERT_TRUE(func_argparse_swd_flash_write_file(flash, 0x800, image, 0x800).ok());
  EXPECT_EQ(flash.ops, (std::vector<OpRecord>{{Op::Crc, 0x800, 0x200},
                                              {Op::Read, 0xA00, 0x600},
                                              {Op::Erase, 0x800, 0x800},
                                              {Op::Write, 0x800, 0x800}}));
  EXPECT_EQ(flash.range(0x800, 0x200), image);
  EXPECT_EQ(flash.range(0xA00, 0x600), Bytes(0x600, 0x00));
}

// A failed request ends the write at once with that request's record; what
// was finished before stays written.
TEST(FlashImageWrite, FirstFailedRequestEndsTheWrite) {
  // Page 0 is blank (CRC, write); page 1 differs (CRC, read, erase, write).
  struct Case {
    std::size_t fail_at;
    Op failing;
    bool page0_written;
    bool page1_erased;
  };
  // The image runs from 0x100 to 0xA00, giving chunks of 0x700 and 0x200 bytes. The second starts
  // on its page boundary and needs a single read, so the run has six operations, and each case
  // fails one of them.
  const Case cases[] = {
      {0, Op::Crc, false, false}, {1, Op::Write, false, false}, {2, Op::Crc, true, false},
      {3, Op::Read, true, false}, {4, Op::Erase, true, false},  {5, Op::Write, true, true},
  };
  for (const auto& c : cases) {
    FakeFlash flash(0x800);
    // Makes page 1 neither blank nor equal to the image, which forces the read, erase and write
    // path there.
    flash.preset(0x800, Bytes(0x800, 0x55));
    flash.failAt(c.fail_at);
    const Bytes image = pattern(0x900, 6);
    const FlashWriteResult r = func_argparse_swd_flash_write_file(flash, 0x100, image, 0x800);
    ASSERT_FALSE(r.ok()) << c.fail_at;
    EXPECT_EQ(r.failed->errcode, 0x17u);
    EXPECT_EQ(r.failed->cmd_list, Bytes{static_cast<std::uint8_t>(c.failing)});
    EXPECT_EQ(flash.ops.size(), c.fail_at + 1) << "nothing after the failure";
    // If page 0 was not written it still reads 0xFF throughout, which cannot equal the pattern, so
    // the comparison gives false as the table expects.
    EXPECT_EQ(flash.range(0x100, 0x700) == Bytes(image.begin(), image.begin() + 0x700),
              c.page0_written)
        << c.fail_at;
    // Only a failure of the last write leaves page 1 fully erased: the erase has gone through by
    // then and nothing has been put back.
    EXPECT_EQ(flash.range(0x800, 0x800) == Bytes(0x800, 0xFF), c.page1_erased) << c.fail_at;
  }
}

struct TokenFixture {
  // The encryption token takes offsets 646 to 661 and the signing token 842 to 905, so they do not
  // overlap and both lie inside the 0x800-byte key page.
  KeyTokenLayout layout{0x0FE04000, 0x800, 0x0FE04000 + 646, 0x0FE04000 + 842};
  Bytes enc = pattern(16, 7);
  Bytes sign = pattern(64, 8);
};

TEST(KeyTokenWrite, BlankTokensAreWrittenAloneWithoutErase) {
  TokenFixture t;
  FakeFlash flash(0x800);
  // Fills offsets 0 to 255, clear of both tokens, so the page is in use while the token ranges
  // themselves are blank.
  flash.preset(t.layout.key_page, Bytes(0x100, 0x33));  // other data in the page
  const TokenWriteResult r = writeKeyTokens(flash, t.layout, t.enc, t.sign);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.encrypt, TokenState::Blank);
  EXPECT_EQ(r.sign, TokenState::Blank);
  // Both tokens are checked before either is written, because one differing token changes the plan
  // for the whole page.
  EXPECT_EQ(flash.ops, (std::vector<OpRecord>{{Op::Crc, t.layout.encrypt_addr, 16},
                                              {Op::Crc, t.layout.sign_addr, 64},
                                              {Op::Write, t.layout.encrypt_addr, 16},
                                              {Op::Write, t.layout.sign_addr, 64}}));
  EXPECT_EQ(flash.range(t.layout.encrypt_addr, 16), t.enc);
  EXPECT_EQ(flash.range(t.layout.sign_addr, 64), t.sign);
  EXPECT_EQ(flash.range(t.layout.key_page, 0x100), Bytes(0x100, 0x33));
}

TEST(KeyTokenWrite, EqualTokenIsLeftAloneAndBlankOneWritten) {
  TokenFixture t;
  FakeFlash flash(0x800);
  flash.preset(t.layout.encrypt_addr, t.enc);
  const TokenWriteResult r = writeKeyTokens(flash, t.layout, t.enc, t.sign);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.encrypt, TokenState::Equal);
  EXPECT_EQ(r.sign, TokenState::Blank);
  // Two CRC requests and one write: the equal token is not sent again.
  EXPECT_EQ(flash.ops.size(), 3u);
  EXPECT_EQ(flash.ops.back(), (OpRecord{Op::Write, t.layout.sign_addr, 64}));

  // The second run works on the flash the first one left; clearing the log makes the next count
  // cover that run alone.
  flash.ops.clear();
  ASSERT_TRUE(writeKeyTokens(flash, t.layout, t.enc, t.sign).ok());
  EXPECT_EQ(flash.ops.size(), 2u) << "both equal: only the two CRC requests";
}

TEST(KeyTokenWrite, DifferentTokenRewritesTheWholeKeyPageKeepingOtherBytes) {
  TokenFixture t;
  FakeFlash flash(0x800);
  const Bytes old_page = pattern(0x800, 9);
  flash.preset(t.layout.key_page, old_page);
  // Has to follow the preset of the old page, which would otherwise overwrite the token.
  flash.preset(t.layout.encrypt_addr, t.enc);  // one equal, the other different
  const TokenWriteResult r = writeKeyTokens(flash, t.layout, t.enc, t.sign);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.encrypt, TokenState::Equal);
  EXPECT_EQ(r.sign, TokenState::Different);
  // The page is read once as a whole, patched in memory and written back after the erase. The
  // equal token takes part in this as well, since the erase removes it.
  EXPECT_EQ(flash.ops, (std::vector<OpRecord>{{Op::Crc, t.layout.encrypt_addr, 16},
                                              {Op::Crc, t.layout.sign_addr, 64},
                                              {Op::Read, t.layout.key_page, 0x800},
                                              {Op::Erase, t.layout.key_page, 0x800},
                                              {Op::Write, t.layout.key_page, 0x800}}));
  Bytes expected = old_page;
  std::copy(t.enc.begin(), t.enc.end(), expected.begin() + 646);
  std::copy(t.sign.begin(), t.sign.end(), expected.begin() + 842);
  EXPECT_EQ(flash.range(t.layout.key_page, 0x800), expected);
}

TEST(KeyTokenWrite, FailedCrcRequestWritesNothing) {
  TokenFixture t;
  FakeFlash flash(0x800);
  // Operation 1 is the signing token's CRC. The encryption token has been checked by then, but its
  // write waits for both checks, so the flash stays untouched.
  flash.failAt(1);
  const TokenWriteResult r = writeKeyTokens(flash, t.layout, t.enc, t.sign);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failed->cmd_list, Bytes{static_cast<std::uint8_t>(Op::Crc)});
  EXPECT_EQ(flash.ops.size(), 2u);
  // Without a CRC the token's state is unknown, and it is left unset instead of being reported as
  // blank or different.
  EXPECT_FALSE(r.sign.has_value());
}

// Device-information windows of a chip, from register values.
QRVProgCpu chipWith(std::uint32_t icode, const std::map<std::uint32_t, std::uint32_t>& regs) {
  QRVProgCpu cpu(icode);
  // This is a copy of the chip's window list; the filled copy goes back through setAddrList()
  // below.
  auto windows = *cpu.getAddrList();
  for (auto& w : windows) {
    // Registers that a test does not list read as zero.
    w.data.assign(w.lenght, 0);
    // Spreads each 32-bit value over the windows in little-endian order, so 512 becomes 00 02 00
    // 00. The range test is made for each byte, so a byte that falls outside a window is skipped
    // there.
    for (const auto& [addr, value] : regs)
      for (std::uint32_t i = 0; i < 4; ++i)
        if (addr + i >= w.addr && addr + i < w.addr + w.lenght)
          w.data[addr + i - w.addr] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  cpu.setAddrList(std::move(windows));
  return cpu;
}

TEST(KeyTokenLayoutOfChip, LockBitPageWhenTheFamilyHasOneElseLastFlashPage) {
  // ZGM13 module (series 1): family 46, module revision 1, 2 KiB pages, 512 KiB.
  const QRVProgCpu zgm13 = chipWith(
      QRVProgCpu::CPU_M4_ICODE,
      {{0x0FE081FC, 46u << 16 | 231}, {0x0FE081B4, 1}, {0x0FE081E4, 1u << 24}, {0x0FE081F8, 512}});
  ASSERT_TRUE(zgm13.isSupport());
  const auto a = keyTokenLayout(zgm13);
  ASSERT_TRUE(a);
  // This chip's key page lies outside main flash, at the fixed address that TokenFixture also
  // uses.
  EXPECT_EQ(a->key_page, 0x0FE04000u);
  EXPECT_EQ(a->page_size, 0x800u);
  EXPECT_EQ(a->encrypt_addr, 0x0FE04000u + 646);
  EXPECT_EQ(a->sign_addr, 0x0FE04000u + 842);

  // EFR32ZG23 (series 2): letters ZG, number 23, 8 KiB pages, 512 KiB at 0x08000000.
  const QRVProgCpu zg23 = chipWith(QRVProgCpu::CPU_M33_ICODE, {{0x0FE08004, 3u << 24 | 23u << 16},
                                                               {0x0FE08008, 0x0103},
                                                               {0x0FE0800C, 512},
                                                               {0x0FE0814C, 0xFFFFFFFF}});
  ASSERT_TRUE(zg23.isSupport());
  const auto b = keyTokenLayout(zg23);
  ASSERT_TRUE(b);
  // The last 8 KiB page of the 512 KiB flash: 0x08000000 + 0x80000 - 0x2000 = 0x0807E000.
  EXPECT_EQ(b->key_page, 0x08000000u + 0x80000 - 0x2000);
  EXPECT_EQ(b->encrypt_addr, b->key_page + 646);
  // The signing token sits at offset 844 here and at 842 on the chip above, while the encryption
  // token's offset is 646 on both.
  EXPECT_EQ(b->sign_addr, b->key_page + 844);

  // An unknown core code gives no layout at all, so a caller has to test the result before using
  // an address from it.
  EXPECT_FALSE(keyTokenLayout(QRVProgCpu(0x12345678)));
}

}  // namespace
}  // namespace qrv
