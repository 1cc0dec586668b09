// Frame layouts, checksum, CRC and the hex dump, checked against hand-written
// byte strings.

#include "link/Frame.h"

#include <gtest/gtest.h>

#include <string>

namespace qrv {
namespace {

// Checks the frame builders, the CRC and the hex dump on byte strings in memory, with no port
// involved. The host frame tests recompute the checksum and CRC with the library's own functions,
// so they show where the check bytes sit and what they cover, while the literal byte strings pin
// the actual values.
Bytes ascii(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(FrameCrc, AugCcittCheckValueAndMarkerState) {
  EXPECT_EQ(calcSigmaCRC16(CRC_START, ascii("123456789")), 0xE5CC);
  const Bytes marker{0x00};
  EXPECT_EQ(calcSigmaCRC16(CRC_START, marker), CRC_AFTER_MARKER);
  // Sender (from the start value over the marker) and receiver (from the
  // marker state) agree on any body.
  const Bytes body{0x00, 0xFB, 0x08, 0x00, 0x12, 0x34};
  Bytes with_marker{0x00};
  with_marker.insert(with_marker.end(), body.begin(), body.end());
  EXPECT_EQ(calcSigmaCRC16(CRC_START, with_marker), calcSigmaCRC16(CRC_AFTER_MARKER, body));
}

TEST(FrameHost, BoardInfoRequestBytes) {
  const Bytes data{0x09};
  // LEN is 1 + 3 = 4. The first 09 is the data byte and the second is the checksum; they just
  // happen to be equal here.
  EXPECT_EQ(buildHostFrame(REQUEST_CODE, 0xFB, data, false),
            (Bytes{0x01, 0x04, 0x00, 0xFB, 0x09, 0x09}));
}

TEST(FrameHost, NormalUpTo252DataBytesExtendedFrom253) {
  struct Case {
    std::size_t data_len;
    bool ext;
    bool extended_expected;
    std::size_t frame_len;  // 0: not buildable
  };
  // LEN is data + 3 in a single byte, so 252 gives 255, the largest that fits, and 253 gives 256,
  // which needs the extended layout. The ext flag only permits that layout: 252 bytes stay normal
  // with it set, and 253 bytes without it cannot be built.
  const Case cases[] = {
      {252, true, false, 252 + 5}, {252, false, false, 252 + 5},     {253, true, true, 253 + 8},
      {253, false, false, 0},      {2048 + 5, true, true, 2053 + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_len);
    Bytes data(c.data_len);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes f = buildHostFrame(REQUEST_CODE, 0xFB, data, c.ext);
    ASSERT_EQ(f.size(), c.frame_len);
    // An unbuildable frame comes back empty, so indexing it below would be out of range.
    if (f.empty()) continue;
    EXPECT_EQ(f[0], SOF_CODE);
    if (!c.extended_expected) {
      EXPECT_EQ(f[1], c.data_len + 3);
      EXPECT_EQ(f.back(), Checksum(std::span(f).subspan(1, f.size() - 2)));
    } else {
      // Host convention: LEN = data + 3, big-endian after the zero marker.
      const std::size_t len = c.data_len + 3;
      EXPECT_EQ(f[1], 0x00);
      EXPECT_EQ(f[2], len >> 8);
      EXPECT_EQ(f[3], len & 0xFF);
      EXPECT_EQ(f[4], REQUEST_CODE);
      EXPECT_EQ(f[5], 0xFB);
      // Skipping 4 bytes in front and the 2 CRC bytes at the end leaves TYPE, FUNC and data. The
      // LEN bytes are outside the CRC.
      const std::uint16_t crc =
          calcSigmaCRC16(CRC_AFTER_MARKER, std::span(f).subspan(4, f.size() - 6));
      EXPECT_EQ(f[f.size() - 2], crc >> 8);
      EXPECT_EQ(f[f.size() - 1], crc & 0xFF);
    }
  }
  Bytes d253(253);
  const Bytes f = buildHostFrame(REQUEST_CODE, 0xFB, d253, true);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x01, 0x00, 0x01, 0x00}));
}

TEST(FrameDevice, ExtendedLengthCountsTypeFuncDataAndCrcPlusOne) {
  // Two data bytes: LEN 7, followed by TYPE, FUNC, 2 data bytes, 2 CRC bytes.
  const Bytes data{0xAA, 0x55};
  const Bytes f = buildDeviceExtendedFrame(RESPONSE_CODE, 0xFB, data);
  ASSERT_EQ(f.size(), 4u + 6u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x01, 0x00, 0x00, 0x07, 0x01, 0xFB}));
  // The device LEN is one more than the bytes after it, 7 for 6 here, where the host convention
  // would give 2 + 3 = 5.
  EXPECT_EQ(f.size() - 4, static_cast<std::size_t>(f[3]) - 1);
}

TEST(FrameHexDump, RowsOf32) {
  struct Case {
    std::size_t n;
    std::size_t newlines;
    bool leading_break;
  };
  // Under 32 bytes the dump stays on one line. From 32 on, each row starts with a break, so 33
  // bytes give two breaks and 33 * 3 + 2 = 101 characters.
  const Case cases[] = {{0, 0, false}, {3, 0, false}, {31, 0, false},
                        {32, 1, true}, {33, 2, true}, {64, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string s = splitHexBuff(Bytes(c.n, 0xAB));
    EXPECT_EQ(static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')), c.newlines);
    EXPECT_EQ(!s.empty() && s[0] == '\n', c.leading_break);
    EXPECT_EQ(s.size(), c.n * 3 + c.newlines);
  }
  EXPECT_EQ(splitHexBuff(Bytes{0x01, 0x04, 0x00}), " 01 04 00");
  EXPECT_EQ(splitHexBuff(Bytes{0xfe, 0x0a}), " FE 0A");
}

}  // namespace
}  // namespace qrv
