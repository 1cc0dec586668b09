// The virtual programmer on its pty, with the project's own port, link and
// programmer object as the host: the line-speed check, the host-link speed
// change, and the box's behaviour under each injected fault.

#include <gtest/gtest.h>

#include <filesystem>

#include "SimHarness.h"
#include "link/Port.h"

namespace qrv::sim {
namespace {

using test::Harness;

// Counts the requests of one 0xFB subcommand the box received intact.
int copiesOf(VirtualProgrammer& box, int sub) {
  int n = 0;
  for (const auto& r : box.requests()) n += r.sub() == sub;
  return n;
}

// The raw answer to one board-information request sent at `baud`, waiting
// `wait` seconds for it.
Bytes rawAnswer(const std::string& link, int baud, double wait) {
  Port port(link, baud, false);
  if (!port.Open()) return {0xEE};
  const Bytes frame = {0x01, 0x04, 0x00, 0xFB, 0x09, 0x09};
  port.Write(frame);
  return port.Read(1, wait);
}

TEST(SimLink, AnswersOnlyAtItsHostLinkSpeed) {
  SimOptions o;
  o.speed = 460800;
  Harness h(BoxState::factory(), o);
  ASSERT_TRUE(h.started()) << h.error();
  EXPECT_TRUE(rawAnswer(h.link(), 230400, 0.3).empty());
  EXPECT_TRUE(rawAnswer(h.link(), 921600, 0.3).empty());
  EXPECT_EQ(rawAnswer(h.link(), 460800, 1.0), Bytes{ACK_CODE});
}

TEST(SimLink, TakesANewHostLinkSpeedOverAtTheNextRestart) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  {
    auto p = h.host(230400);
    ASSERT_EQ(p->setUartSapi(921600).errcode, PROGERR_OK);
    EXPECT_EQ(p->getBoardInfo().errcode, PROGERR_OK) << "the old speed holds until the restart";
    p->reboot();
    p->disconnect();
  }
  EXPECT_TRUE(rawAnswer(h.link(), 230400, 0.3).empty());
  auto p = h.host(921600);
  EXPECT_EQ(p->getBoardInfo().errcode, PROGERR_OK);
  EXPECT_EQ(h.box().withState([](BoxState& s) { return s.uart_speed; }), 921600);
}

TEST(SimLink, FirmwareThatIgnoresTheSpeedChangeComesBackAtItsOldSpeed) {
  BoxState s = BoxState::factory();
  s.ignores_uart_speed_change = true;
  Harness h(std::move(s));
  ASSERT_TRUE(h.started()) << h.error();
  {
    auto p = h.host(230400);
    ASSERT_EQ(p->setUartSapi(460800).errcode, PROGERR_OK) << "the request itself is accepted";
    p->reboot();
    p->disconnect();
  }
  EXPECT_TRUE(rawAnswer(h.link(), 460800, 0.3).empty());
  EXPECT_EQ(h.host(230400)->getBoardInfo().errcode, PROGERR_OK);
  EXPECT_FALSE(h.box().withState([](BoxState& st) { return st.pending_uart_speed; }))
      << "nothing is left pending for a later restart";
}

struct FaultCase {
  const char* spec;
  std::uint64_t errcode;
  int copies;                                // board-information frames the box received
  std::optional<std::uint32_t> last_status;  // status of the attached record, if any
};

TEST(SimLink, FaultsReachTheHostAsTheLinkDefinesThem) {
  const FaultCase cases[] = {
      // Lost requests are sent again; the box finally answers.
      {"noack:sub=9,count=2", PROGERR_OK, 3, std::nullopt},
      {"nak:sub=9,count=3", PROGERR_OK, 4, std::nullopt},
      {"can:sub=9,count=5", PROGERR_OK, 6, std::nullopt},
      // The 7th NAK ends the request; the last-status fetch still works.
      {"nak:sub=9,count=7", ERRCODE_COMMERR, 7, 0u},
      // A frame instead of the ACK is taken and dropped; the request goes again.
      {"stray:sub=9", PROGERR_OK, 2, std::nullopt},
      // A tunnel report between ACK and reply is kept aside for the UART
      // reader; the reply after it is the request's.
      {"stray-reply:sub=9", PROGERR_OK, 1, std::nullopt},
      {"corrupt:sub=9", ERRCODE_COMMERR, 1, 0u},
      {"noreply:sub=9", ERRCODE_COMMERR, 1, 0u},
      {"slow:sub=9,ms=600", ERRCODE_COMMERR, 1, 0u},
      {"slow:sub=9,ms=50", PROGERR_OK, 1, std::nullopt},
      // A refusal carries the chosen status as its status byte and last status.
      {"refuse:sub=9,status=41", 41, 1, 41u},
      {"refuse:sub=9,status=30", 30, 1, 30u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    SimOptions o;
    o.faults.push_back(*parseFault(c.spec));
    Harness h(BoxState::factory(), o);
    ASSERT_TRUE(h.started()) << h.error();
    auto p = h.host();
    p->channel().link().setRcvSofTimeout(0.3);  // a lost reply costs 0.3 s, not 3.5 s
    const auto r = p->getBoardInfo();
    EXPECT_EQ(r.errcode, c.errcode);
    EXPECT_EQ(copiesOf(h.box(), SUBCMD_BOARDINFO), c.copies);
    ASSERT_EQ(r.last_status.has_value(), c.last_status.has_value());
    if (c.last_status) {
      EXPECT_EQ(r.last_status->status, *c.last_status);
    }
    if (r.errcode == PROGERR_OK) {
      EXPECT_FALSE(r.last_status);
      EXPECT_TRUE(r.info);
    }
    // Whatever happened, the next request is served normally.
    EXPECT_EQ(p->getBoardInfo().errcode, PROGERR_OK);
  }
}

TEST(SimLink, RefusedPlainFunctionsReportTheirOwnResultByte) {
  SimOptions o;
  o.faults.push_back(*parseFault("refuse:func=0xF8,status=3"));
  o.faults.push_back(*parseFault("refuse:func=0x2B"));
  Harness h(BoxState::factory(), o);
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  const auto stop = p->radiotestStop();
  EXPECT_EQ(stop.errcode, 3u);
  EXPECT_FALSE(stop.last_status);
  EXPECT_EQ(p->radiotestManual(11, Bytes{0x11, 0x0E}).errcode, ERRCODE_WRONG_SAPI_INVALID);
}

TEST(SimLink, AVanishedPortStopsAnsweringAndDisappears) {
  SimOptions o;
  o.faults.push_back(*parseFault("vanish:skip=1"));
  Harness h(BoxState::factory(), o);
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  EXPECT_EQ(p->getBoardInfo().errcode, PROGERR_OK);
  const auto r = p->getBoardInfo();
  EXPECT_EQ(r.errcode, ERRCODE_COMMERR);
  EXPECT_FALSE(r.last_status);
  EXPECT_FALSE(h.box().serving());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(h.link())));
}

TEST(SimLink, LastStatusReflectsTheLastRequest) {
  Harness h;
  ASSERT_TRUE(h.started()) << h.error();
  auto p = h.host();
  struct Case {
    const char* what;
    std::function<SapiResult()> request;
    std::uint64_t errcode;
  };
  const Case cases[] = {
      {"SWD connect with the SWD engine stopped", [&] { return p->channel().swdConnect(); }, 35},
      {"SWD engine start", [&] { return p->swdStart(); }, 0},
      {"target read before the SWD connection", [&] { return p->channel().swdRead(0, 4); }, 30},
      {"halt before the SWD connection", [&] { return p->channel().swdChipHaltCore(); }, 30},
      {"unknown subcommand", [&] { return p->channel().sendProgCmd(0x46); }, 11},
      {"file write without an open file", [&] { return p->writeFileData(64, Bytes(16, 0)); }, 14},
      {"key info of an empty slot", [&] { return p->channel().getKeyIndexInfo(16); }, 65},
  };
  for (const auto& c : cases) {
    const SapiResult r = c.request();
    EXPECT_EQ(r.errcode, c.errcode) << c.what;
    if (c.errcode == 0) continue;
    ASSERT_TRUE(r.last_status) << c.what;
    EXPECT_EQ(r.last_status->status, c.errcode) << c.what;
    EXPECT_EQ(r.last_status->version_app, 0x00001406u) << c.what;
  }
  // A success clears it.
  ASSERT_EQ(p->getBoardInfo().errcode, PROGERR_OK);
  auto last = p->channel().sendProgCmd(SUBCMD_GET_LAST_STATUS);
  ASSERT_EQ(last.errcode, PROGERR_OK);
  EXPECT_EQ(decodeLastStatus(*last.data).status, 0u);
}

}  // namespace
}  // namespace qrv::sim
