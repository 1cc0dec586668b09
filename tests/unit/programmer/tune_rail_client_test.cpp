// The tuning firmware client on a scripted port: the request frames byte by
// byte, every reply check with its own result code, the identity text and
// the version.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/Frame.h"
#include "programmer/QRVTuneRailAPICmd.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;
using T = QRVTuneRailAPICmd;

// Runs the client against one canned answer per instance: the constructor queues the ACK and reply
// before the client exists, a test then makes a single call and checks the result code or the
// frame the port recorded. The client owns the port, so `port` is valid only while `client` lives.
struct Scripted {
  FakeClock clock;
  FakePort* port = nullptr;
  std::unique_ptr<T> client;
  // The firmware acknowledges the request and answers with `reply` (a whole frame).
  explicit Scripted(const Bytes& reply) {
    auto p = std::make_unique<FakePort>(clock, "TUNE");
    // Taken before the move below, which leaves `p` null.
    port = p.get();
    Bytes answer{ACK_CODE};
    answer.insert(answer.end(), reply.begin(), reply.end());
    port->feedAfterWrite(1, answer);
    client = std::make_unique<T>(std::move(p), clock);
  }
};

Bytes reply(std::uint8_t func, const Bytes& data) {
  return buildDeviceFrame(RESPONSE_CODE, func, data);
}

TEST(TuneRailClient, RequestsAreExtensionFramesWithTheSubcommandOnly) {
  struct Case {
    std::uint8_t sub;
    Bytes frame;  // SOF, LEN, TYPE, FUNC, SUB, checksum
  };
  // LEN 4 counts TYPE, FUNC, SUB and the checksum. The checksum is 0xFF XORed with LEN through
  // SUB: for 0x02, 0xFF ^ 0x04 ^ 0x00 ^ 0xFB ^ 0x02 = 0x02.
  const std::vector<Case> cases = {
      {T::SUB_CMD_PROB, {0x01, 0x04, 0x00, 0xFB, 0x00, 0x00}},
      {T::SUB_CMD_RADIO_STOP, {0x01, 0x04, 0x00, 0xFB, 0x02, 0x02}},
      {T::SUB_CMD_BOARD_INFO, {0x01, 0x04, 0x00, 0xFB, 0x03, 0x03}},
  };
  for (const Case& c : cases) {
    // ok() needs the subcommand echoed and a status of 0.
    Scripted s(reply(0xFB, {c.sub, 0}));
    EXPECT_TRUE(s.client->sendExtCmd(c.sub).ok());
    ASSERT_FALSE(s.port->frames().empty());
    EXPECT_EQ(s.port->frames().front(), c.frame) << int(c.sub);
  }
}

TEST(TuneRailClient, EachReplyCheckHasItsOwnCode) {
  struct Case {
    const char* name;
    Bytes answer;  // after the ACK; empty: nothing comes
    int code;
  };
  // Each answer breaks one rule and keeps the others, so a code can only come from its own check.
  // The short frame's checksum 0x06 is correct for its bytes, for instance, and "no reply" still
  // gets its ACK.
  const std::vector<Case> cases = {
      {"no reply", {}, T::ERRCODE_COMMERR},
      {"LEN below 4", {0x01, 0x03, 0x01, 0xFB, 0x06}, T::ERRCODE_WRONGLEN},
      {"another function", reply(0xFA, {0x00, 0x00}), T::ERRCODE_WRONGPROGCOMM},
      {"one data byte", reply(0xFB, {0x00}), T::ERRCODE_WRONGLEN_EXT},
      {"another subcommand", reply(0xFB, {0x03, 0x00}), T::ERRCODE_EXT_SUB},
      {"status not 0", reply(0xFB, {0x00, 0x01}), T::ERRCODE_EXT_STATUS},
      {"success", reply(0xFB, {0x00, 0x00, 'A'}), T::ERRCODE_OK},
  };
  for (const Case& c : cases) {
    Scripted s(c.answer);
    const TuneRailResult r = s.client->prob();
    EXPECT_EQ(r.errcode, c.code) << c.name;
  }
}

TEST(TuneRailClient, IdentitySkipsNonAsciiAndVersionNeedsFourBytes) {
  Scripted probe(reply(0xFB, {0x00, 0x00, 'Q', 0x80, 'R', 0xFF, 'V'}));
  const TuneRailResult p = probe.client->prob();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(T::asciiText(p.data), "QRV");

  // The version follows subcommand and status, low byte first: 03 02 01 00 gives 0x00010203.
  Scripted info(reply(0xFB, {0x03, 0x00, 0x03, 0x02, 0x01, 0x00}));
  std::uint32_t version = 0;
  EXPECT_TRUE(info.client->boardInfo(version).ok());
  EXPECT_EQ(version, 0x00010203u);

  Scripted short_info(reply(0xFB, {0x03, 0x00, 0x03, 0x02, 0x01}));
  // A nonzero start value shows that a failed call leaves the output untouched.
  version = 7;
  EXPECT_EQ(short_info.client->boardInfo(version).errcode, T::ERRCODE_DATA_INVLD);
  EXPECT_EQ(version, 7u) << "no version from a short result";
}

}  // namespace
}  // namespace qrv
