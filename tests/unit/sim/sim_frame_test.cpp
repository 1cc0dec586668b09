// The box's frame layer, driven with raw bytes and a hand-held clock: what it
// acknowledges, how its replies and reports are framed, and what it ignores.

#include <gtest/gtest.h>

#include "link/Frame.h"
#include "sim/Engine.h"

namespace qrv::sim {
namespace {

using namespace std::chrono_literals;

const SteadyTime t0{};
const SteadyTime later = t0 + 1h;  // far enough for every scheduled byte

// Sends one host frame at `at` and returns everything the box sends by `later`.
Bytes exchange(Engine& e, std::uint8_t func, const Bytes& data, SteadyTime at = t0,
               std::optional<int> speed = 230400) {
  e.receive(buildHostFrame(REQUEST_CODE, func, data, true), at, speed);
  return e.takeDue(later);
}

// Takes a device frame apart as the host would: returns TYPE, FUNC, DATA,
// checking the checksum or the CRC and the box's length convention.
std::optional<Bytes> deviceFrameBody(const Bytes& f, std::size_t& used) {
  if (f.size() < 5 || f[0] != SOF_CODE) return std::nullopt;
  if (f[1] != 0) {
    const std::size_t len = f[1];
    if (f.size() < 2 + len) return std::nullopt;
    Bytes covered(f.begin() + 1, f.begin() + 1 + len);
    if (Checksum(covered) != f[1 + len]) return std::nullopt;
    used = 2 + len;
    return Bytes(f.begin() + 2, f.begin() + 1 + len);
  }
  // Extended: LEN - 1 bytes follow the length field (type, func, data, CRC).
  const std::size_t len = (std::size_t{f[2]} << 8) | f[3];
  if (f.size() < 4 + len - 1) return std::nullopt;
  Bytes body(f.begin() + 4, f.begin() + 4 + len - 3);
  const std::uint16_t crc = calcSigmaCRC16(CRC_AFTER_MARKER, body);
  if (f[4 + len - 3] != (crc >> 8) || f[4 + len - 2] != (crc & 0xFF)) return std::nullopt;
  used = 4 + len - 1;
  return body;
}

TEST(SimFrames, AcknowledgesAndAnswersTheBoardInformationRequest) {
  Engine e(BoxState::factory());
  const Bytes out = exchange(e, 0xFB, {SUBCMD_BOARDINFO});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], ACK_CODE);
  std::size_t used = 0;
  auto body = deviceFrameBody(Bytes(out.begin() + 1, out.end()), used);
  ASSERT_TRUE(body);
  EXPECT_EQ(used, out.size() - 1) << "nothing follows the reply";
  // Type 0x01, function 0xFB, subcommand echo, status 0, then 77 bytes of record.
  ASSERT_EQ(body->size(), 4u + 77u);
  EXPECT_EQ((*body)[0], RESPONSE_CODE);
  EXPECT_EQ((*body)[1], 0xFB);
  EXPECT_EQ((*body)[2], SUBCMD_BOARDINFO);
  EXPECT_EQ((*body)[3], 0);
}

TEST(SimFrames, RejectsDamagedFramesWithNakAndServesNothing) {
  struct Case {
    const char* what;
    Bytes frame;
  };
  Bytes bad_crc = buildHostFrame(REQUEST_CODE, 0xFB, Bytes(300, 0x09), true);
  bad_crc.back() ^= 0x01;
  const Case cases[] = {
      {"normal frame, wrong checksum", {0x01, 0x04, 0x00, 0xFB, 0x09, 0x08}},
      {"normal frame, LEN below 3", {0x01, 0x02, 0x00, 0xFB}},
      {"extended frame, wrong CRC", bad_crc},
      {"extended frame, LEN below 3", {0x01, 0x00, 0x00, 0x02, 0x00, 0xFB}},
  };
  for (const auto& c : cases) {
    Engine e(BoxState::factory());
    e.receive(c.frame, t0, 230400);
    EXPECT_EQ(e.takeDue(later), Bytes{NACK_CODE}) << c.what;
    EXPECT_TRUE(e.requests().empty()) << c.what;
  }
}

TEST(SimFrames, ReadsExtendedRequestsWithTheHostLengthConvention) {
  Engine e(BoxState::factory());
  // 300 data bytes: LEN = 303 = data + 3, followed by LEN + 1 bytes.
  Bytes data(300, 0xAA);
  data[0] = SUBCMD_BOARDINFO;  // board information with 299 stray argument bytes
  const Bytes frame = buildHostFrame(REQUEST_CODE, 0xFB, data, true);
  ASSERT_EQ(frame[1], 0x00);
  ASSERT_EQ((frame[2] << 8) | frame[3], 303);
  e.receive(frame, t0, 230400);
  const Bytes out = e.takeDue(later);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], ACK_CODE);
  ASSERT_EQ(e.requests().size(), 1u);
  EXPECT_EQ(e.requests()[0].data, data);
  // The box refuses the extra arguments: status 82 (argument length).
  std::size_t used = 0;
  auto body = deviceFrameBody(Bytes(out.begin() + 1, out.end()), used);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)[3], 82);
}

TEST(SimFrames, LongRepliesUseTheBoxLengthConvention) {
  Engine e(BoxState::factory());
  exchange(e, 0xFB, {SUBCMD_SWD_START});
  exchange(e, 0xFB, {SUBCMD_CHIP_REBOOT});
  exchange(e, 0xFB, {SUBCMD_SWD_CONNECT});
  // Read 2048 bytes of erased flash at 0x08000000.
  const Bytes out = exchange(e, 0xFB, {SUBCMD_SWD_READ, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0, 0});
  ASSERT_GT(out.size(), 6u);
  EXPECT_EQ(out[0], ACK_CODE);
  const Bytes f(out.begin() + 1, out.end());
  ASSERT_EQ(f[1], 0x00) << "an extended frame";
  // Data = subcommand, status and 2048 bytes; LEN = data + 5.
  EXPECT_EQ((f[2] << 8) | f[3], 2050 + 5);
  std::size_t used = 0;
  auto body = deviceFrameBody(f, used);
  ASSERT_TRUE(body);
  EXPECT_EQ(used, f.size());
  EXPECT_EQ(body->size(), 2u + 2050u);
  EXPECT_TRUE(
      std::all_of(body->begin() + 4, body->end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(SimFrames, DropsAFrameWhoseBytesStopComing) {
  Engine e(BoxState::factory());
  const Bytes frame = buildHostFrame(REQUEST_CODE, 0xFB, Bytes{SUBCMD_BOARDINFO}, true);
  e.receive(ByteView(frame).first(3), t0, 230400);
  // The rest of a new frame two seconds later: the torn one is forgotten.
  e.receive(frame, t0 + 2s, 230400);
  const Bytes out = e.takeDue(later);
  ASSERT_EQ(e.requests().size(), 1u);
  EXPECT_EQ(out[0], ACK_CODE);
  EXPECT_EQ(std::count(out.begin(), out.end(), NACK_CODE), 0);
}

TEST(SimFrames, IgnoresHostControlBytesAndNoise) {
  Engine e(BoxState::factory());
  e.receive(Bytes{ACK_CODE, NACK_CODE, CAN_CODE, 0x55, 0xFF}, t0, 230400);
  EXPECT_TRUE(e.takeDue(later).empty());
  EXPECT_FALSE(exchange(e, 0xFB, {SUBCMD_BOARDINFO}, t0 + 1ms).empty());
}

TEST(SimFrames, AtAWrongLineSpeedTheBoxIsSilentOrNoisy) {
  Engine silent(BoxState::factory());
  EXPECT_TRUE(exchange(silent, 0xFB, {SUBCMD_BOARDINFO}, t0, 115200).empty());
  EXPECT_TRUE(silent.requests().empty());

  EngineOptions o;
  o.wrong_speed = WrongSpeedMode::Garbage;
  Engine noisy(BoxState::factory(), o);
  const Bytes noise = exchange(noisy, 0xFB, {SUBCMD_BOARDINFO}, t0, 460800);
  ASSERT_FALSE(noise.empty());
  for (std::uint8_t b : noise) {
    EXPECT_NE(b, SOF_CODE);
    EXPECT_NE(b, ACK_CODE);
  }
  EXPECT_TRUE(noisy.requests().empty());
}

TEST(SimFrames, TunnelledUartBytesComeBackAsReportsWithoutSequenceNumber) {
  Engine e(BoxState::factory());
  exchange(e, 0xFB, {SUBCMD_SWD_UART_START, 0x00, 0xC2, 0x01, 0x00, 0x01});
  const Bytes out = exchange(e, 0xFB, {SUBCMD_SWD_UART_WRITE, 'h', 'i'});
  ASSERT_EQ(out[0], ACK_CODE);
  std::size_t used = 0;
  auto reply = deviceFrameBody(Bytes(out.begin() + 1, out.end()), used);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Bytes{RESPONSE_CODE, 0xFB, SUBCMD_SWD_UART_WRITE, 0}));
  std::size_t used2 = 0;
  auto report = deviceFrameBody(Bytes(out.begin() + 1 + used, out.end()), used2);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (Bytes{REQUEST_CODE, 0xFB, SUBCMD_SWD_UART_READ, 0, 'h', 'i'}));
}

TEST(SimFrames, ReportsOfNumberedRequestsCarryTheirSequenceNumber) {
  Engine e(BoxState::factory());
  Report r;
  r.sub = SUBCMD_SWD_FLASH_WRITE_SLOT;
  r.status = 0;
  r.seq = 7;
  r.data = {0xAA};
  e.sendReport(r, t0);
  const Bytes out = e.takeDue(later);
  std::size_t used = 0;
  auto body = deviceFrameBody(out, used);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (Bytes{REQUEST_CODE, 0xFB, SUBCMD_SWD_FLASH_WRITE_SLOT, 0, 7, 0xAA}));
}

TEST(SimFrames, ThrottlingPacesRepliesAtTheLineRate) {
  EngineOptions o;
  o.throttle = true;
  o.turnaround = 2ms;
  Engine e(BoxState::factory(), o);
  e.receive(buildHostFrame(REQUEST_CODE, 0xFB, Bytes{SUBCMD_BOARDINFO}, true), t0, 230400);
  // The 6-byte request takes 260 us at 230400 baud, the turnaround 2 ms, the
  // ACK 43 us and the 84-byte reply 3645 us: nothing may be due before that.
  EXPECT_TRUE(e.takeDue(t0 + 2ms).empty());
  const auto end = t0 + 260us + 2ms + 43us + 3645us;
  EXPECT_TRUE(e.takeDue(end - 10us).size() <= 1) << "at most the ACK";
  EXPECT_FALSE(e.takeDue(end + 10us).empty());
  EXPECT_FALSE(e.nextDue());
}

TEST(SimFrames, SoftResetIsAckedUnansweredAndLeavesTheBoxDeafAWhile) {
  Engine e(BoxState::factory());
  e.state().pending_uart_speed = 460800;
  EXPECT_EQ(exchange(e, 0x08, {}), Bytes{ACK_CODE});
  EXPECT_EQ(e.state().uart_speed, 460800) << "the new host-link speed applies after the restart";
  EXPECT_TRUE(exchange(e, 0xFB, {SUBCMD_BOARDINFO}, t0 + 10ms, 460800).empty());
  EXPECT_FALSE(exchange(e, 0xFB, {SUBCMD_BOARDINFO}, t0 + 200ms, 460800).empty());
}

}  // namespace
}  // namespace qrv::sim
