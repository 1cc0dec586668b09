// Request bytes of every channel operation, checked against a scripted box.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "programmer/QrvProgrammerSapi.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;
using Sapi = QrvProgrammerSapi;

// Function and data of a host frame (normal or extended).
Bytes payload(const Bytes& frame) {
  // A zero in the place of LEN marks the extended form. There two length bytes and the type
  // follow, so the content starts at index 5 and two checksum bytes end the frame.
  if (frame[1] == 0x00) return Bytes(frame.begin() + 5, frame.end() - 2);
  return Bytes(frame.begin() + 3, frame.end() - 1);
}

// One row of the table. An absent data means that the result data is not compared, while an empty
// Bytes demands empty data. An absent seq is always compared: the result must then carry no
// sequence number.
struct Case {
  const char* name;
  std::function<SapiResult(Sapi&)> call;
  Bytes request;               // function, data
  std::optional<Bytes> reply;  // function, data; default: echo and status 0
  std::optional<Bytes> data;   // expected result data, when checked
  std::optional<std::uint8_t> seq = std::nullopt;
};

// Lets the rows mix plain integers without a cast for each byte. Values above 255 would be cut to
// their low 8 bits.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(SapiRequests, EveryOperationSendsItsArgumentBytes) {
  // Numbers go out low byte first: swdRead(0x12345678, 0x800) sends 78 56 34 12 00 08 00 00. The
  // duration in radiotest is the exception, with 1000 sent as 00 00 03 E8. Slot numbers are mostly
  // a single byte, and resetSlot limits them: 300 becomes 255, where plain cutting would give 44
  // and so name another slot.
  const Case cases[] = {
      {"swdConnect", [](Sapi& s) { return s.swdConnect(); }, b({0xFB, 6}), {}, {}},
      {"swdRead",
       [](Sapi& s) { return s.swdRead(0x12345678, 0x800); },
       b({0xFB, 8, 0x78, 0x56, 0x34, 0x12, 0x00, 0x08, 0, 0}),
       {},
       {}},
      {"getBoardInfo", [](Sapi& s) { return s.getBoardInfo(); }, b({0xFB, 9}),
       b({0xFB, 9, 0, 1, 2, 3, 4}), b({1, 2, 3, 4})},
      {"swdChipReboot", [](Sapi& s) { return s.swdChipReboot(); }, b({0xFB, 10}), {}, {}},
      {"swdChipUnlock", [](Sapi& s) { return s.swdChipUnlock(); }, b({0xFB, 11}), {}, {}},
      {"swdChipResumeCore", [](Sapi& s) { return s.swdChipResumeCore(); }, b({0xFB, 12}), {}, {}},
      {"swdChipHaltCore", [](Sapi& s) { return s.swdChipHaltCore(); }, b({0xFB, 13}), {}, {}},
      {"rtcc_get", [](Sapi& s) { return s.rtcc_get(); }, b({0xFB, 19}), {}, {}},
      {"rtcc_set",
       [](Sapi& s) { return s.rtcc_set(0x01020304); },
       b({0xFB, 20, 4, 3, 2, 1, 0, 0, 0, 0}),
       {},
       {}},
      {"getLogCount", [](Sapi& s) { return s.getLogCount(); }, b({0xFB, 21}), {}, {}},
      {"getLog", [](Sapi& s) { return s.getLog(0x0102); }, b({0xFB, 22, 2, 1, 0, 0}), {}, {}},
      {"getLogReset", [](Sapi& s) { return s.getLogReset(10.0); }, b({0xFB, 23}), {}, {}},
      {"setAutoOptionsFlash",
       [](Sapi& s) {
         // The first argument takes one byte and the given bytes follow unchanged, without a
         // length in front of them.
         return s.setAutoOptionsFlash(3, b({0xAA, 0xBB}));
       },
       b({0xFB, 24, 3, 0xAA, 0xBB}),
       {},
       {}},
      {"isLocked", [](Sapi& s) { return s.isLocked(); }, b({0xFB, 26}), {}, {}},
      {"getSlotIndexInfo", [](Sapi& s) { return s.getSlotIndexInfo(5); }, b({0xFB, 27, 5}), {}, {}},
      {"openSlot",
       [](Sapi& s) {
         // The slot is one byte here, whereas openFile further down sends its index as four bytes.
         // Mixing up the two widths would shift all the data behind it.
         return s.openSlot(7, b({1, 2, 3}));
       },
       b({0xFB, 28, 7, 1, 2, 3}),
       {},
       {}},
      {"writeSlotData",
       [](Sapi& s) {
         // One slot byte, then the offset as four bytes, so 0x100 becomes 00 01 00 00, then the
         // data up to the end of the frame.
         return s.writeSlotData(2, 0x100, b({9, 8}));
       },
       b({0xFB, 29, 2, 0x00, 0x01, 0, 0, 9, 8}),
       {},
       {}},
      {"finallizeSlot", [](Sapi& s) { return s.finallizeSlot(4); }, b({0xFB, 30, 4}), {}, {}},
      {"resetSlot none", [](Sapi& s) { return s.resetSlot(); }, b({0xFB, 32, 0}), {}, {}},
      {"resetSlot 17", [](Sapi& s) { return s.resetSlot(17); }, b({0xFB, 32, 17}), {}, {}},
      {"resetSlot 300", [](Sapi& s) { return s.resetSlot(300); }, b({0xFB, 32, 255}), {}, {}},
      {"flashAppUpload",
       [](Sapi& s) {
         // The timeout of 20 s is used on the host only and does not appear in the request bytes.
         return s.flashAppUpload(b({1, 2}), 20.0);
       },
       b({0xFB, 33, 1, 2}),
       {},
       {}},
      {"flashAppUploadAsync",
       [](Sapi& s) {
         // Uses the same subcommand 33 as the blocking upload, but puts a sequence number before
         // the data. The channel is new for each row, so the number is 1; the row's last field
         // expects it in the result as well.
         return s.flashAppUploadAsync(b({1, 2}));
       },
       b({0xFB, 33, 1, 1, 2}),
       {},
       {},
       1},
      {"setBootloaderMode", [](Sapi& s) { return s.setBootloaderMode(); }, b({0xFB, 34}), {}, {}},
      {"setUartSapi",
       [](Sapi& s) { return s.setUartSapi(921600); },
       b({0xFB, 35, 0, 0x00, 0x10, 0x0E, 0x00}),
       {},
       {}},
      {"setSwdSpeed",
       [](Sapi& s) { return s.setSwdSpeed(1024000); },
       b({0xFB, 35, 1, 0x00, 0xA0, 0x0F, 0x00}),
       {},
       {}},
      {"getSwdSpeed", [](Sapi& s) { return s.getSwdSpeed(); }, b({0xFB, 35, 2}),
       b({0xFB, 35, 0, 2, 0x00, 0xA0, 0x0F, 0x00}), b({0x00, 0xA0, 0x0F, 0x00})},
      {"getSwdUartSpeed", [](Sapi& s) { return s.getSwdUartSpeed(); }, b({0xFB, 35, 3}),
       b({0xFB, 35, 0, 3, 0xA0, 0x25, 0x26, 0x00}), b({0xA0, 0x25, 0x26, 0x00})},
      {"setUartSwd",
       [](Sapi& s) { return s.setUartSwd(2500000); },
       b({0xFB, 35, 4, 0xA0, 0x25, 0x26, 0x00}),
       {},
       {}},
      {"presetInfo", [](Sapi& s) { return s.presetInfo(9); }, b({0xFB, 36, 9}), {}, {}},
      {"swdPageErase",
       [](Sapi& s) { return s.swdPageErase(0x8000, 0x2000); },
       b({0xFB, 37, 0x00, 0x80, 0, 0, 0x00, 0x20, 0, 0}),
       {},
       {}},
      {"swdChipMassErase", [](Sapi& s) { return s.swdChipMassErase(); }, b({0xFB, 38}), {}, {}},
      {"swdFlashWrite",
       [](Sapi& s) { return s.swdFlashWrite(0x10, b({1, 2, 3})); },
       b({0xFB, 39, 0x10, 0, 0, 0, 1, 2, 3}),
       {},
       {}},
      {"swdChipLock", [](Sapi& s) { return s.swdChipLock(); }, b({0xFB, 40}), {}, {}},
      {"supportTech", [](Sapi& s) { return s.supportTech(); }, b({0xFB, 41}), {}, {}},
      {"getKeyIndexInfo",
       [](Sapi& s) { return s.getKeyIndexInfo(0x101); },
       b({0xFB, 42, 1, 1, 0, 0}),
       {},
       {}},
      {"setKeyIndexInfo",
       [](Sapi& s) { return s.setKeyIndexInfo(1, b({5, 6})); },
       b({0xFB, 43, 1, 0, 0, 0, 5, 6}),
       {},
       {}},
      {"clearKeyIndex",
       [](Sapi& s) { return s.clearKeyIndex(2); },
       b({0xFB, 44, 2, 0, 0, 0}),
       {},
       {}},
      {"getButtonsIndexInfo",
       [](Sapi& s) { return s.getButtonsIndexInfo(0); },
       b({0xFB, 45, 0}),
       {},
       {}},
      {"setButtonsIndexInfo",
       [](Sapi& s) { return s.setButtonsIndexInfo(b({1, 2, 3})); },
       b({0xFB, 47, 1, 2, 3}),
       {},
       {}},
      {"getIdc", [](Sapi& s) { return s.getIdc(); }, b({0xFB, 48}), {}, {}},
      {"idcSet", [](Sapi& s) { return s.idcSet(b({1, 2})); }, b({0xFB, 49, 1, 2}), {}, {}},
      {"idcReset", [](Sapi& s) { return s.idcReset(); }, b({0xFB, 50}), {}, {}},
      {"swdGetVersionSe", [](Sapi& s) { return s.swdGetVersionSe(); }, b({0xFB, 51}), {}, {}},
      {"swdConnectFamily", [](Sapi& s) { return s.swdConnectFamily(); }, b({0xFB, 52}), {}, {}},
      {"swdDisConnect", [](Sapi& s) { return s.swdDisConnect(); }, b({0xFB, 53}), {}, {}},
      {"swdFlashCrc32",
       [](Sapi& s) { return s.swdFlashCrc32(0, 0x1000); },
       b({0xFB, 54, 0, 0, 0, 0, 0x00, 0x10, 0, 0}),
       {},
       {}},
      {"getSupportFamily", [](Sapi& s) { return s.getSupportFamily(); }, b({0xFB, 56}), {}, {}},
      {"getStogareInfo", [](Sapi& s) { return s.getStogareInfo(); }, b({0xFB, 57}), {}, {}},
      {"getStogarePageInfo",
       [](Sapi& s) { return s.getStogarePageInfo(3); },
       b({0xFB, 58, 3, 0, 0, 0}),
       {},
       {}},
      {"getStogareFileMask", [](Sapi& s) { return s.getStogareFileMask(); }, b({0xFB, 59}), {}, {}},
      {"getStogareKeyMask", [](Sapi& s) { return s.getStogareKeyMask(); }, b({0xFB, 60}), {}, {}},
      {"getStogareFreeBytes",
       [](Sapi& s) { return s.getStogareFreeBytes(); },
       b({0xFB, 61}),
       {},
       {}},
      {"openFile",
       [](Sapi& s) { return s.openFile(1, b({7})); },
       b({0xFB, 62, 1, 0, 0, 0, 7}),
       {},
       {}},
      {"writeFileData",
       [](Sapi& s) { return s.writeFileData(1, b({8})); },
       b({0xFB, 63, 1, 0, 0, 0, 8}),
       {},
       {}},
      {"endFile", [](Sapi& s) { return s.endFile(1); }, b({0xFB, 64, 1, 0, 0, 0}), {}, {}},
      {"getFileInfo", [](Sapi& s) { return s.getFileInfo(1); }, b({0xFB, 65, 1, 0, 0, 0}), {}, {}},
      {"clearFile", [](Sapi& s) { return s.clearFile(1); }, b({0xFB, 66, 1, 0, 0, 0}), {}, {}},
      {"runApp", [](Sapi& s) { return s.runApp(); }, b({0xFB, 71}), {}, {}},
      {"clearPreset", [](Sapi& s) { return s.clearPreset(2); }, b({0xFB, 73, 2}), {}, {}},
      {"flasWriteSlotAsync",
       [](Sapi& s) { return s.flasWriteSlotAsync(2); },
       b({0xFB, 0x4B, 0x01, 0x02, 0x00, 0x00, 0x00}),
       {},
       {},
       1},
      {"swdFullStop", [](Sapi& s) { return s.swdFullStop(); }, b({0xFB, 76}), {}, {}},
      {"swdStart", [](Sapi& s) { return s.swdStart(); }, b({0xFB, 77}), {}, {}},
      {"swdUartStart on",
       [](Sapi& s) { return s.swdUartStart(115200, true); },
       b({0xFB, 0x4E, 0x00, 0xC2, 0x01, 0x00, 0x01}),
       {},
       {}},
      {"swdUartStart off",
       [](Sapi& s) { return s.swdUartStart(115200, false); },
       b({0xFB, 0x4E, 0x00, 0xC2, 0x01, 0x00, 0x00}),
       {},
       {}},
      {"swdUartWrite",
       [](Sapi& s) { return s.swdUartWrite(b({0x41, 0x42})); },
       b({0xFB, 79, 0x41, 0x42}),
       {},
       {}},
      {"pti_get_speed", [](Sapi& s) { return s.pti_get_speed(); }, b({0xF8, 10, 2}),
       b({0xF8, 10, 2, 0x00, 0x10, 0x0E, 0x00}), b({0x00, 0x10, 0x0E, 0x00})},
      {"pti_set_speed", [](Sapi& s) { return s.pti_set_speed(460800); },
       b({0xF8, 10, 1, 0x00, 0x08, 0x07, 0x00}), b({0xF8, 10, 1, 0x00}), b({0x00})},
      {"radiotest", [](Sapi& s) { return s.radiotest(4, 249, 11, 100, 1000); },
       b({0xF8, 0x0B, 0x04, 0xF9, 0x0B, 0x64, 0x00, 0x00, 0x03, 0xE8}), b({0xF8, 0x0B, 0x00}),
       b({0x00})},
      {"radiotestGet", [](Sapi& s) { return s.radiotestGet(); }, b({0xF8, 16}),
       b({0xF8, 16, 0, 7, 8}), b({7, 8})},
      {"radiotestStop", [](Sapi& s) { return s.radiotestStop(); }, b({0xF8, 17}), b({0xF8, 17, 0}),
       b({0})},
      {"radiotestManual", [](Sapi& s) { return s.radiotestManual(11, b({0x11, 0x0E})); },
       b({0x2B, 0xAB, 0xCD, 0x00, 0x00, 0x03, 0x0B, 0x11, 0x0E}), b({0x2B, 0x01}), Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel for each row keeps the write counts and sequence numbers independent of the
    // order of the table.
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    Sapi sapi(std::move(p), clock);
    ASSERT_TRUE(sapi.connect());
    // Without a scripted reply the box echoes function and subcommand with status 0. This fits
    // only the 0xFB rows; the others bring their own reply because they are checked by different
    // rules.
    const Bytes reply_payload = c.reply ? *c.reply : b({c.request[0], c.request[1], 0});
    const Bytes reply =
        buildDeviceFrame(RESPONSE_CODE, reply_payload[0], std::span(reply_payload).subspan(1));
    // Acknowledgement and reply are both tied to the first write, so they arrive in this order
    // right after the request.
    port->feedAfterWrite(1, Bytes{ACK_CODE});
    port->feedAfterWrite(1, reply);
    const SapiResult r = c.call(sapi);
    // Exactly one frame means no repeat and no last-status fetch. It is an ASSERT because the next
    // line reads frame 0.
    ASSERT_EQ(port->frames().size(), 1u);
    EXPECT_EQ(payload(port->frames()[0]), c.request);
    // The result reports the request without its framing, so it has to equal the bytes that were
    // really sent.
    EXPECT_EQ(r.cmd_list, c.request);
    EXPECT_EQ(r.errcode, PROGERR_OK);
    EXPECT_FALSE(r.last_status.has_value());
    if (c.data) {
      EXPECT_EQ(r.data, c.data);
    }
    // Compared in every row, so an ordinary operation that returned a sequence number by mistake
    // would fail here.
    EXPECT_EQ(r.seq, c.seq);
  }
}

// Looks at raw frames instead of stripped content, because the choice between the normal and the
// extended form is visible only in the header.
TEST(SapiRequests, BoardInfoFrameAndLargeWritesUseTheExtendedForm) {
  FakeClock clock;
  auto p = std::make_unique<FakePort>(clock);
  FakePort* port = p.get();
  Sapi sapi(std::move(p), clock);
  ASSERT_TRUE(sapi.connect());
  port->setResponder([](const Bytes& w, int, FakePort& fp) {
    // Only frames are answered. The refusal makes both calls fail, so their results are ignored
    // and repeated frames are to be expected.
    if (w[0] == SOF_CODE) fp.feed(Bytes{NACK_CODE});  // refuse: only the frames matter
  });
  sapi.getBoardInfo();
  // LEN is 4: type, function, subcommand and checksum. The checksum is 0xFF combined by XOR with
  // the bytes after the start byte: FF ^ 04 ^ 00 ^ FB ^ 09 = 09.
  EXPECT_EQ(port->frames().front(), (Bytes{0x01, 0x04, 0x00, 0xFB, 0x09, 0x09}));

  // The refused first call may have left several frames. Remembering the count makes index before
  // point to the first frame of the flash write.
  const std::size_t before = port->frames().size();
  const Bytes chunk(2048, 0x5A);
  sapi.swdFlashWrite(0x0, chunk);
  // 2056 is 0x0808, which gives the two length bytes after the zero that marks the extended form.
  // The type 00, function FB and subcommand 39 follow.
  const Bytes f = port->frames()[before];
  // Subcommand, 4 address bytes and 2048 data bytes: LEN = 2053 + 3.
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 7), (Bytes{0x01, 0x00, 0x08, 0x08, 0x00, 0xFB, 39}));
}

// Zero is never handed out, so the counter has a period of 255, not 256. A plain one-byte overflow
// would return 0 after 255 and fail the check that follows the loop.
TEST(SapiSequence, RunsOneTo255AndSkipsZero) {
  FakeClock clock;
  Sapi sapi(std::make_unique<FakePort>(clock), clock);
  // ASSERT stops at the first wrong number; with EXPECT one slip would be reported again for each
  // number after it.
  for (int expected = 1; expected <= 255; ++expected) ASSERT_EQ(sapi._get_seq(), expected);
  EXPECT_EQ(sapi._get_seq(), 1);
  EXPECT_EQ(sapi._get_seq(), 2);
}

// Fixes the byte order and the length rules of the helpers. For qrv_int_toarr and qrv_costruct_int
// the size argument decides, whatever the value or the input length.
TEST(SapiBytes, Conversions) {
  EXPECT_EQ(qrv_int_toarr(0x01020304, 4), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(qrv_int_toarr(0x01020304, 2), (Bytes{4, 3}));  // cut to the low bytes
  // A size beyond the width of the value is filled with zeros at the high end, as rtcc_set needs
  // for its eight-byte field.
  EXPECT_EQ(qrv_int_toarr(0x01020304, 10), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(intToBytearrayLsbMsb(0xAABBCCDD), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(intToBytearrayMsbLsb(0xAABBCCDD), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  // With the high byte first a shorter size still keeps the low bytes: 0x0102 in two bytes gives
  // 01 02, not the empty upper half.
  EXPECT_EQ(intToBytearrayMsbLsb(0x0102, 2), (Bytes{0x01, 0x02}));
  EXPECT_EQ(qrv_costruct_int(Bytes{4, 3, 2, 1}, 4), 0x01020304u);
  EXPECT_EQ(qrv_costruct_int(Bytes{4, 3}, 4), 0x0304u);  // missing bytes count as 0
  // Only the first two bytes count, 4 + 3 * 256 = 0x0304; the rest of the input is ignored.
  EXPECT_EQ(qrv_costruct_int(Bytes{4, 3, 2, 1}, 2), 0x0304u);
  EXPECT_EQ(qrv_costruct_int(Bytes{}, 4), 0u);
  // Eight bytes fill all 64 bits, with the last one on top. Shifting in 32 bits would lose the
  // upper half.
  EXPECT_EQ(qrv_costruct_int(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 8), 0x0807060504030201u);
}

}  // namespace
}  // namespace qrv
