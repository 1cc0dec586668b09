// The channel's reply checks, last-status fetch, report waits, plain Serial
// API requests and the time-out changes around single requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "programmer/QrvProgrammerSapi.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;
using Sapi = QrvProgrammerSapi;

// The first argument is taken by value, so the caller's bytes stay as they were and temporaries
// such as {ACK_CODE} can be passed directly.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Strips the framing from a host frame. A normal frame has start, LEN and type in front and one
// checksum byte behind, so 01 03 00 08 F4 gives just 08.
Bytes payload(const Bytes& frame) {
  if (frame[1] == 0x00) return Bytes(frame.begin() + 5, frame.end() - 2);
  return Bytes(frame.begin() + 3, frame.end() - 1);
}
// A reply of the box to function 0xFB.
Bytes fbReply(std::uint8_t sub, std::uint8_t status, const Bytes& data = {}) {
  return buildDeviceFrame(RESPONSE_CODE, 0xFB, cat({sub, status}, data));
}
// The last-status reply: status, uuid, pc, version_app (or fewer bytes).
Bytes lastStatusReply(const Bytes& data) {
  // Two statuses are involved: the 0 here says that the fetch itself worked, while the status of
  // the failed request is the first word inside data.
  return fbReply(55, 0, data);
}
// Four 32-bit words, low byte first: status 30, uuid 0x11223344, pc 0x05060708 and version_app
// 0x135C. All four differ, so fields read from the wrong offset are noticed.
const Bytes kStatus30 = {30,   0,    0,    0,    0x44, 0x33, 0x22, 0x11,
                         0x08, 0x07, 0x06, 0x05, 0x5C, 0x13, 0x00, 0x00};

// A box that answers the nth request frame with ACK and the nth reply (an
// empty entry: no acknowledgement at all).
class ChannelTest : public ::testing::Test {
 protected:
  // The port moves into sapi_, so its raw pointer has to be taken before the move. It stays usable
  // as long as sapi_ lives. clock_ is declared first and so is destroyed last, after the objects
  // built on it.
  ChannelTest() {
    auto p = std::make_unique<FakePort>(clock_);
    port_ = p.get();
    sapi_ = std::make_unique<Sapi>(std::move(p), clock_);
    sapi_->connect();
  }
  // Scripts one entry for each request frame, including repeats and last-status fetches, so a
  // failing request usually needs two entries. The queue is held by a shared_ptr because the
  // responder runs long after this function has returned. Once it is empty the box stays silent.
  void replies(std::vector<Bytes> r) {
    auto queue = std::make_shared<std::deque<Bytes>>(r.begin(), r.end());
    port_->setResponder([queue](const Bytes& w, int, FakePort& p) {
      // The channel also writes single acknowledgement bytes. They must not use up an entry, or
      // the replies would shift against the requests.
      if (w.size() < 2 || w[0] != SOF_CODE || queue->empty()) return;
      const Bytes next = queue->front();
      queue->pop_front();
      if (!next.empty()) p.feed(cat({ACK_CODE}, next));
    });
  }
  // Lists each frame written, repeats included, so its size also shows how often something was
  // sent.
  std::vector<Bytes> requests() const {
    std::vector<Bytes> out;
    for (const auto& f : port_->frames()) out.push_back(payload(f));
    return out;
  }

  FakeClock clock_;
  FakePort* port_;
  std::unique_ptr<Sapi> sapi_;
};

TEST_F(ChannelTest, ReplyDecoding) {
  Bytes ext_short = buildDeviceExtendedFrame(RESPONSE_CODE, 0xFB, Bytes{});
  // 2042 payload bytes with echo and status do not fit a one-byte LEN, so this needs the extended
  // form. The changing pattern would show lost or shifted bytes, which a constant fill would hide.
  Bytes big(2040);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 3);
  struct Case {
    const char* what;
    Bytes reply;
    std::uint64_t errcode;
    std::optional<Bytes> data;
    bool fetched;
  };
  // A status other than 0 becomes the errcode and the data is kept: 0x1E gives 30 with AA. If the
  // function, echo or length is wrong, there is no data at all. Either kind of failure triggers
  // the last-status fetch.
  const Case cases[] = {
      {"status 0, no data (LEN 5)", fbReply(9, 0), PROGERR_OK, Bytes{}, false},
      {"LEN 9: four data bytes", fbReply(9, 0, {1, 2, 3, 4}), PROGERR_OK, Bytes{1, 2, 3, 4}, false},
      {"extended reply", buildDeviceExtendedFrame(RESPONSE_CODE, 0xFB, cat({9, 0}, big)),
       PROGERR_OK, big, false},
      {"status 0x1E", fbReply(9, 0x1E, {0xAA}), 30, Bytes{0xAA}, true},
      {"echo of another subcommand", fbReply(8, 0), ERRCODE_WRONGPROGCOMM, std::nullopt, true},
      {"another function", buildDeviceFrame(RESPONSE_CODE, 0xFA, Bytes{9, 0}), ERRCODE_WRONGCOMM,
       std::nullopt, true},
      {"LEN 4", buildDeviceFrame(RESPONSE_CODE, 0xFB, Bytes{9}), ERRCODE_WRONGLEN, std::nullopt,
       true},
      {"extended reply without echo and status", ext_short, ERRCODE_WRONGLEN, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own clock, port and channel, since the replies are tied to write counts
    // that must start from zero.
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    Sapi sapi(std::move(p), clock);
    sapi.connect();
    // Write 1 is the request, write 2 the acknowledgement of its reply and write 3 the fetch. In
    // the good cases write 3 never happens and the second script stays unused.
    port->feedAfterWrite(1, cat({ACK_CODE}, c.reply));
    port->feedAfterWrite(3, cat({ACK_CODE}, lastStatusReply(kStatus30)));  // 2nd write: ACK
    const SapiResult r = sapi.getBoardInfo();
    EXPECT_EQ(r.errcode, c.errcode);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.cmd_list, (Bytes{0xFB, 0x09}));
    // raw begins with the outcome of the frame transfer. It is RECV_OK in the failing cases too,
    // because there the frame arrived intact and only its content was refused.
    EXPECT_EQ(r.raw.front(), RECV_OK);
    const auto frames = port->frames();
    ASSERT_EQ(frames.size(), c.fetched ? 2u : 1u);
    if (c.fetched) {
      EXPECT_EQ(payload(frames[1]), (Bytes{0xFB, 0x37}));
      ASSERT_TRUE(r.last_status.has_value());
      EXPECT_EQ(r.last_status->status, 30u);
      EXPECT_EQ(r.last_status->uuid, 0x11223344u);
      EXPECT_EQ(r.last_status->pc, 0x05060708u);
      EXPECT_EQ(r.last_status->version_app, 0x135Cu);
    } else {
      EXPECT_FALSE(r.last_status.has_value());
    }
  }
}

TEST_F(ChannelTest, ShortLastStatusCountsMissingFieldsAsZero) {
  // The 8 bytes cover status and uuid only. The missing pc and version_app read as 0, and the
  // short reply still counts as a last status.
  replies({fbReply(9, 0x1E), lastStatusReply({30, 0, 0, 0, 1, 0, 0, 0})});
  const SapiResult r = sapi_->getBoardInfo();
  ASSERT_TRUE(r.last_status.has_value());
  EXPECT_EQ(r.last_status->status, 30u);
  EXPECT_EQ(r.last_status->uuid, 1u);
  EXPECT_EQ(r.last_status->pc, 0u);
  EXPECT_EQ(r.last_status->version_app, 0u);
}

TEST_F(ChannelTest, FailedFetchLeavesTheFailureUnchanged) {
  // The fetch is refused with 0x0B. That must neither replace the first errcode 30 nor start a
  // fetch for the failed fetch, which could go on without end.
  replies({fbReply(9, 0x1E), fbReply(55, 0x0B)});
  SapiResult r = sapi_->getBoardInfo();
  EXPECT_EQ(r.errcode, 30u);
  EXPECT_FALSE(r.last_status.has_value());
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0xFB, 0x09}, {0xFB, 0x37}}));  // fetched once only
}

TEST_F(ChannelTest, DeadLinkIsCommErrorAndTheFetchFailsToo) {
  // No responder is set, so nothing is acknowledged. The fetch is still tried after the request
  // has used up its attempts.
  const SapiResult r = sapi_->getBoardInfo();
  EXPECT_EQ(r.errcode, ERRCODE_COMMERR);
  EXPECT_EQ(r.raw, (RecvResult{RECV_NOACK}));
  EXPECT_FALSE(r.data.has_value());
  EXPECT_FALSE(r.last_status.has_value());
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 14u);  // 7 attempts of the request, 7 of the fetch
  EXPECT_EQ(reqs.back(), (Bytes{0xFB, 0x37}));
}

TEST_F(ChannelTest, AsyncStartCarriesItsSequenceNumber) {
  // Four entries for three calls: the second start is refused with 0x0B and so consumes the third
  // entry for its last-status fetch.
  replies({fbReply(75, 0), fbReply(75, 0x0B), lastStatusReply(kStatus30), fbReply(33, 0)});
  const SapiResult first = sapi_->flasWriteSlotAsync(2);
  EXPECT_EQ(first.seq, 1);
  // The refused start still uses up number 2, as its request bytes below show. The next start
  // therefore carries 3, even though it is a different operation.
  const SapiResult refused = sapi_->flasWriteSlotAsync(3);
  EXPECT_FALSE(refused.seq.has_value());  // failed start: no number to wait for
  const SapiResult third = sapi_->flashAppUploadAsync(Bytes{0xEE});
  EXPECT_EQ(third.seq, 3);
  const auto reqs = requests();
  // After subcommand 0x4B come the sequence number and then the slot as four bytes, low byte
  // first. Index 2 is skipped because it holds the fetch.
  EXPECT_EQ(reqs[0], (Bytes{0xFB, 0x4B, 0x01, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reqs[1], (Bytes{0xFB, 0x4B, 0x02, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(reqs[3], (Bytes{0xFB, 0x21, 0x03, 0xEE}));
}

TEST_F(ChannelTest, ReportWaitWithNothingArrivingSendsNothing) {
  // Waiting for a report is purely passive: a timeout gives ERRCODE_PROCESS_WAIT and, unlike other
  // failures, no last-status fetch. cmd_list still names the awaited subcommand 80, though no such
  // request was sent.
  const SapiResult r = sapi_->swdUartRead(1.0);
  EXPECT_EQ(r.errcode, ERRCODE_PROCESS_WAIT);
  EXPECT_EQ(r.cmd_list, (Bytes{0xFB, 80}));
  EXPECT_TRUE(port_->writes().empty());
  EXPECT_DOUBLE_EQ(clock_.elapsed(), 1.0);
  // The wait changes the start-byte timeout of the shared link, so it has to be put back or later
  // requests would inherit it.
  EXPECT_DOUBLE_EQ(sapi_->link().getRcvSofTimeout(), SerialAPICommand::RCV_SOF_TIMEOUT_DEFAULT);
}

TEST_F(ChannelTest, ReportDecoding) {
  auto report = [](std::uint8_t type, std::uint8_t sub, Bytes rest) {
    return buildDeviceFrame(type, 0xFB, cat({sub}, rest));
  };
  SapiResult start;
  // Only the sequence number of the start result is filled in; reports have to carry 6 to match.
  start.seq = 6;
  struct Case {
    const char* what;
    bool with_seq;
    Bytes frame;
    std::uint64_t errcode;
    std::optional<Bytes> data;
    bool fetched;
  };
  // A report holds subcommand, status, the number if one is expected, then data. So {0, 6, 0xD0,
  // 0xD1} leaves D0 D1, while without a number everything after the status is data. A wrong number
  // keeps the data but fails with ERRCODE_WRONG_SEQ.
  const Case cases[] = {
      {"report with its number", true, report(0, 75, {0, 6, 0xD0, 0xD1}), PROGERR_OK,
       Bytes{0xD0, 0xD1}, false},
      {"another number", true, report(0, 75, {0, 7, 0xD0}), ERRCODE_WRONG_SEQ, Bytes{0xD0}, true},
      {"failure status", true, report(0, 75, {0x2A, 6}), 0x2A, Bytes{}, true},
      {"extended report", true, buildDeviceExtendedFrame(REQUEST_CODE, 0xFB, Bytes{75, 0, 6, 0xD0}),
       PROGERR_OK, Bytes{0xD0}, false},
      {"type of a reply", true, report(1, 75, {0, 6}), ERRCODE_WRONG_REQ, std::nullopt, true},
      {"another function", true, buildDeviceFrame(0, 0xFA, Bytes{75, 0, 6}), ERRCODE_WRONGCOMM,
       std::nullopt, true},
      {"another subcommand", true, report(0, 33, {0, 6}), ERRCODE_WRONGPROGCOMM, std::nullopt,
       true},
      {"number missing", true, report(0, 75, {0}), ERRCODE_WRONGLEN, std::nullopt, true},
      {"without number", false, report(0, 75, {0, 0x41, 0x42}), PROGERR_OK, Bytes{0x41, 0x42},
       false},
      {"without number, too short", false, report(0, 75, {}), ERRCODE_WRONGLEN, std::nullopt, true},
      {"bad checksum", false,
       [&] {
         Bytes f = report(0, 75, {0});
         // Flipping one bit of the last byte breaks only the checksum, so the frame is rejected
         // before its content counts.
         f.back() ^= 1;
         return f;
       }(),
       ERRCODE_COMMERR, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    Sapi sapi(std::move(p), clock);
    sapi.connect();
    // The report is already waiting before the call. The responder set next serves only the
    // last-status fetch.
    port->feed(c.frame);
    port->setResponder([](const Bytes& w, int, FakePort& fp) {
      if (w.size() > 1 && w[0] == SOF_CODE) fp.feed(cat({ACK_CODE}, lastStatusReply(kStatus30)));
    });
    // A null start means that no number is expected in the report; otherwise its seq is compared
    // with the one received.
    const SapiResult r =
        sapi.recvIncomingRequest(75, c.with_seq ? &start : nullptr, Sapi::REPORT_WAIT_DEFAULT);
    EXPECT_EQ(r.errcode, c.errcode);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.cmd_list, (Bytes{0xFB, 75}));
    const auto frames = port->frames();
    ASSERT_EQ(frames.size(), c.fetched ? 1u : 0u);
    if (c.fetched) {
      EXPECT_EQ(payload(frames[0]), (Bytes{0xFB, 0x37}));
      EXPECT_TRUE(r.last_status.has_value());
    }
  }
}

TEST_F(ChannelTest, PlainRequestChecksNeverFetchTheLastStatus) {
  struct Case {
    const char* what;
    Bytes reply;
    std::uint64_t errcode;
    std::optional<Bytes> data;
  };
  // These requests have no subcommand echo or status, so data starts right after the function. LEN
  // counts type, function and checksum, hence LEN 3 means no data and is an error. Extended
  // replies are refused here, unlike for 0xFB, and a wrong function gives ERRCODE_WRONGPROGCOMM
  // instead of ERRCODE_WRONGCOMM.
  const Case cases[] = {
      {"reply data after the function", buildDeviceFrame(RESPONSE_CODE, 0x2B, Bytes{1, 2}),
       PROGERR_OK, Bytes{1, 2}},
      {"LEN 3", buildDeviceFrame(RESPONSE_CODE, 0x2B, Bytes{}), ERRCODE_WRONGLEN, std::nullopt},
      {"extended reply", buildDeviceExtendedFrame(RESPONSE_CODE, 0x2B, Bytes{1, 2}),
       ERRCODE_WRONGLEN, std::nullopt},
      {"another function", buildDeviceFrame(RESPONSE_CODE, 0x2C, Bytes{1}), ERRCODE_WRONGPROGCOMM,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    Sapi sapi(std::move(p), clock);
    sapi.connect();
    port->feedAfterWrite(1, cat({ACK_CODE}, c.reply));
    const SapiResult r = sapi.sendProgCmdSapi(0x2B, Bytes{0x10});
    EXPECT_EQ(r.errcode, c.errcode);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.cmd_list, (Bytes{0x2B, 0x10}));
    EXPECT_FALSE(r.last_status.has_value());
    EXPECT_EQ(port->frames().size(), 1u);
  }
}

TEST_F(ChannelTest, ReplyChecksOfTheOperations) {
  using Call = std::function<SapiResult(Sapi&)>;
  const Call pti = [](Sapi& s) { return s.pti_get_speed(); };
  const Call radio = [](Sapi& s) { return s.radiotest(4, 249, 11, 100, 1000); };
  const Call radio_get = [](Sapi& s) { return s.radiotestGet(); };
  const Call manual = [](Sapi& s) { return s.radiotestManual(11, Bytes{0x11}); };
  const Call swd_speed = [](Sapi& s) { return s.getSwdSpeed(); };
  struct Case {
    const char* what;
    Call call;
    Bytes reply;  // function, data
    std::uint64_t errcode;
    std::optional<Bytes> data;
  };
  // The meaning of the first data byte depends on the operation. pti must echo selector 2, so an
  // echo of 1 fails. radiotest and radiotestGet take it as a status, which only radiotestGet
  // strips from the data. For the long buffer 1 means accepted and 0 refused, the reverse of a
  // status.
  const Case cases[] = {
      {"pti selector echo 1",
       pti,
       {0xF8, 10, 1, 0, 0x10, 0x0E, 0},
       ERRCODE_WRONG_DATA_SUB_CMD,
       Bytes{1, 0, 0x10, 0x0E, 0}},
      {"pti without selector echo", pti, {0xF8, 10}, ERRCODE_WRONG_DATA_LEN, Bytes{}},
      {"radiotest refused", radio, {0xF8, 11, 5}, 5, Bytes{5}},
      {"radiotest empty", radio, {0xF8, 11}, ERRCODE_WRONG_DATA_LEN, Bytes{}},
      {"radiotestGet refused", radio_get, {0xF8, 16, 3, 9}, 3, Bytes{9}},
      {"long buffer accepted", manual, {0x2B, 1}, PROGERR_OK, Bytes{}},
      {"long buffer refused", manual, {0x2B, 0, 7}, ERRCODE_WRONG_SAPI_INVALID, Bytes{7}},
      {"long buffer reply of LEN 3", manual, {0x2B}, ERRCODE_WRONGLEN, std::nullopt},
      {"swd speed without echo", swd_speed, {0xFB, 35, 0}, ERRCODE_WRONG_DATA_LEN, Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    Sapi sapi(std::move(p), clock);
    sapi.connect();
    port->feedAfterWrite(1, cat({ACK_CODE}, buildDeviceFrame(RESPONSE_CODE, c.reply[0],
                                                             std::span(c.reply).subspan(1))));
    const SapiResult r = c.call(sapi);
    EXPECT_EQ(r.errcode, c.errcode);
    EXPECT_EQ(r.data, c.data);
    EXPECT_FALSE(r.last_status.has_value());
    EXPECT_EQ(port->frames().size(), 1u);  // no last-status fetch
  }
}

TEST_F(ChannelTest, LongRequestsRaiseTheReadTimeoutForThemselvesOnly) {
  using Call = std::function<SapiResult(Sapi&)>;
  // Each call is paired with the timeout passed to it, which is the value looked for in the port's
  // record.
  const std::pair<Call, double> calls[] = {
      {[](Sapi& s) { return s.getLogReset(10.0); }, 10.0},
      {[](Sapi& s) { return s.flashAppUpload(Bytes{1}, 20.0); }, 20.0},
  };
  for (bool answered : {true, false}) {
    for (const auto& [call, timeout] : calls) {
      SCOPED_TRACE(timeout);
      FakeClock clock;
      auto p = std::make_unique<FakePort>(clock);
      FakePort* port = p.get();
      Sapi sapi(std::move(p), clock);
      sapi.connect();
      if (answered) {
        // Acknowledged, then the reply's length byte only after 5 s.
        const Bytes reply = fbReply(23, 0);
        // The start byte comes at once, so the start-byte wait is over and the 5 s delay falls on
        // the read timeout. 5 s is above the normal 1 s but below both raised values.
        port->feedAfterWrite(1, Bytes{ACK_CODE, SOF_CODE});
        port->feedAfterWrite(1, Bytes(reply.begin() + 1, reply.end()), 5.0);
      }
      const SapiResult r = call(sapi);
      EXPECT_EQ(port->getReadTimeout(), 1.0);  // restored whatever the outcome
      if (answered) {
        // The length byte waited 5 s under the raised timeout; the echo of
        // subcommand 23 does not match 33, which is fine for this check.
        EXPECT_TRUE(r.raw.front() == RECV_OK);
        EXPECT_THAT(port->readTimeouts(), ::testing::Contains(timeout));
        // The normal 1 s must not show up in the record, so the raised value has to be in place
        // before the first read and stay until the last.
        EXPECT_THAT(port->readTimeouts(), ::testing::Not(::testing::Contains(1.0)));
      } else {
        EXPECT_EQ(r.errcode, ERRCODE_COMMERR);
      }
    }
  }
}

TEST_F(ChannelTest, RebootWaitsOnlyBrieflyForAReplyThatNeverComes) {
  // The request is acknowledged but no reply follows, so the full reply wait has to run out.
  port_->feedAfterWrite(1, Bytes{ACK_CODE});
  sapi_->reboot();
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0x08}}));
  EXPECT_EQ(port_->frames()[0], (Bytes{0x01, 0x03, 0x00, 0x08, 0xF4}));
  // The elapsed time equals a single short wait. Together with the one request above this shows
  // that a missing reply causes no repeat.
  EXPECT_DOUBLE_EQ(clock_.elapsed(), Sapi::REBOOT_SOF_TIMEOUT);
  EXPECT_DOUBLE_EQ(sapi_->link().getRcvSofTimeout(), SerialAPICommand::RCV_SOF_TIMEOUT_DEFAULT);
}

// Extended frames may be enabled only when the port did open. The failing round also shows that
// disconnect can be called after a failed connect.
TEST(SapiConnect, OpensThePortAndEnablesExtendedFrames) {
  for (bool opens : {true, false}) {
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    // Starts from a closed port, so that isOpened() below reflects what connect() did.
    port->Close();
    port->setOpenResult(opens);
    Sapi sapi(std::move(p), clock);
    EXPECT_EQ(sapi.connect(), opens);
    EXPECT_EQ(sapi.link().isExtAPIEnabled(), opens);
    EXPECT_EQ(port->isOpened(), opens);
    sapi.disconnect();
    EXPECT_FALSE(port->isOpened());
  }
}

}  // namespace
}  // namespace qrv
