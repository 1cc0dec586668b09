/*
 * Checks the text shown for a failed programmer request, the parsing of typed addresses, and the
 * test whether a range lies inside one memory area of a chip. The failure tests fill a SapiResult
 * by hand and compare the whole text, so line order, padding and line breaks are all fixed here.
 * The range tests need a decoded chip, so zgm13() first builds one from a few identification words
 * written into otherwise zeroed memory windows. No port or device takes part.
 */
#include <gtest/gtest.h>

#include "programmer/QRVProgCpu.h"
#include "programmer/ResultText.h"
#include "programmer/TargetRange.h"

namespace qrv {
namespace {

TEST(FailedRequestText, DumpAndLastStatusLines) {
  SapiResult r;
  r.errcode = 30;
  r.cmd_list = {0xFB, 0x09};
  // The fields are status, uuid, pc and version_app. Status 30 prints as 0x0000001E; the version
  // has no line in the expected text.
  r.last_status = LastStatus{30, 0x11223344, 0x0800ABCD, 0x135D};
  EXPECT_EQ(failedRequestText(r),
            "fail cmd:    FB 09\n"
            "uuid:        0x11223344\n"
            "pc:          0x0800ABCD\n"
            "status:      0x0000001E\n"
            "The programmer is not connected to the device via SWD");
}

TEST(FailedRequestText, StatusWithoutTextAndMissingParts) {
  SapiResult r;
  r.errcode = ERRCODE_WRONG_CONNECT;
  // With no request bytes and no last status only the padded label remains, without a line break.
  EXPECT_EQ(failedRequestText(r), "fail cmd:    ");

  // For these statuses the status line must be the last one. rfind finds the final line break, so
  // a sentence added after it would be compared instead and fail.
  for (std::uint32_t status : {23u, 28u, 85u}) {
    r.cmd_list = {0xFB, 0x29};
    r.last_status = LastStatus{status, 0, 0, 0};
    const std::string text = failedRequestText(r);
    EXPECT_EQ(
        text.substr(text.rfind('\n') + 1), "status:      " +
                                               [&] {
                                                 char buf[16];
                                                 std::snprintf(buf, sizeof buf, "0x%08X", status);
                                                 return std::string(buf);
                                               }())
        << status;
  }
}

TEST(FailedRequestText, AFailureNeverReadsAsSuccess) {
  const std::string no_status = "The programmer gave no status for this failure";
  SapiResult r;
  r.errcode = ERRCODE_COMMERR;
  r.cmd_list = {0xFB, 0x3F, 0x01};
  // The last-status fetch answered 0.
  r.last_status = LastStatus{0, 0x11223344, 0, 0};
  EXPECT_EQ(failedRequestText(r),
            "fail cmd:    FB 3F 01\n"
            "uuid:        0x11223344\n"
            "pc:          0x00000000\n"
            "status:      0x00000000\n" +
                no_status);
  // The fetch itself failed.
  r.last_status.reset();
  EXPECT_EQ(failedRequestText(r), "fail cmd:    FB 3F 01\n" + no_status);
  // Plain Serial API requests never carry a last status: the request alone.
  r.cmd_list = {0xF8, 0x02};
  // Compared with the check before, only the request bytes differ. They alone decide whether the
  // no-status sentence is added.
  EXPECT_EQ(failedRequestText(r), "fail cmd:    F8 02");
}

TEST(FailedRequestText, LongRequestsWrapAfter32Bytes) {
  SapiResult r;
  for (int i = 0; i < 40; ++i) r.cmd_list.push_back(static_cast<std::uint8_t>(i));
  const std::string text = failedRequestText(r);
  const auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.substr(0, nl),
            "fail cmd:    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 "
            "18 19 1A 1B 1C 1D 1E 1F");
  // The 8 bytes left of 40 go on a second line that starts with one space, not under the first
  // byte.
  EXPECT_EQ(text.substr(nl + 1), " 20 21 22 23 24 25 26 27");

  // Exactly 32 bytes stay on one line: the break comes before byte 33, not after byte 32.
  r.cmd_list.resize(32);
  EXPECT_EQ(failedRequestText(r).find('\n'), std::string::npos);
}

TEST(AddressText, DecimalOrPrefixedHexadecimal) {
  // The limits are those of 64 bits: UINT64_MAX parses, one more is rejected in both notations. A
  // leading zero does not mean octal, so "010" is 10.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0x1F", 0x1F},
      {"0X08000000", 0x08000000},
      {"4096", 4096},
      {"0", 0},
      {"010", 10},
      {"0x", std::nullopt},  // two characters: decimal, and not a number
      {"0xG1", std::nullopt},
      {"1F", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseAddressNumber(text), value) << text;
}

// A ZGM13 module: 512 KiB flash at 0, user data 0x0FE00000 (2 KiB), bootloader
// 0x0FE10000 (16 KiB), lock bits 0x0FE04000 (2 KiB).
QRVProgCpu zgm13() {
  QRVProgCpu cpu(QRVProgCpu::CPU_M4_ICODE);
  auto windows = *cpu.getAddrList();
  // The windows are a copy, and each buffer must have its full size before put writes into it by
  // index.
  for (auto& w : windows) w.data.assign(w.lenght, 0);
  // Stores a word low byte first, in a window that holds all four bytes. An address outside the
  // windows is dropped without notice.
  auto put = [&](std::uint32_t addr, std::uint32_t v) {
    for (auto& w : windows) {
      if (addr >= w.addr && addr + 4 <= w.addr + w.lenght) {
        for (int i = 0; i < 4; ++i)
          w.data[addr - w.addr + i] = static_cast<std::uint8_t>(v >> (8 * i));
      }
    }
  };
  put(0x0FE081FC, 46u << 16);  // PART: family 46
  put(0x0FE081F8, 512);        // MSIZE
  put(0x0FE081B4, 0);          // MODULEINFO: a module
  cpu.setAddrList(windows);
  return cpu;
}

TEST(ChipRange, InsideOneAreaOnly) {
  const QRVProgCpu cpu = zgm13();
  ASSERT_TRUE(cpu.isSupport());
  struct Case {
    std::uint64_t addr, length;
    bool inside;
  };
  // The last row would wrap if address and length were added in 64 bits: UINT64_MAX + 2 gives 1,
  // which looks like an address in flash.
  const Case cases[] = {
      {0, 512 * 1024, true},
      {0x1000, 0x800, true},
      {512 * 1024 - 1, 2, false},  // runs past the end of flash
      {512 * 1024, 1, false},      // first byte after flash
      {0, 0, false},               // empty at an area's start
      {0x10, 0, true},             // empty inside an area
      {0x0FE00000, 0x800, true},   // user data
      {0x0FE007FF, 2, false},      // user data runs into nothing
      {0x0FE10000, 0x4000, true},  // bootloader
      {0x0FE04000, 0x800, true},   // lock bits
      {0x0FE04000, 0x801, false},
      {0x20000000, 4, false},  // RAM is not an accepted area
      {UINT64_MAX, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rangeInsideChipArea(cpu, c.addr, c.length), c.inside)
        << std::hex << c.addr << " " << c.length;
  }
  // An undecoded chip has no areas.
  EXPECT_FALSE(rangeInsideChipArea(QRVProgCpu(QRVProgCpu::CPU_M33_ICODE), 0, 4));
}

}  // namespace
}  // namespace qrv
