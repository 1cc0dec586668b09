// The Serial API link against a scripted port and a fake clock: framing,
// acknowledgement counters, frames and stray bytes in place of the
// acknowledgement, draining, receive statuses and the debug-log lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/DebugLog.h"
#include "link/SerialAPICommand.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;
using ::testing::ElementsAre;

const Bytes kAck{ACK_CODE};
const Bytes kNak{NACK_CODE};
const Bytes kCan{CAN_CODE};
const Bytes kBoardInfoData{0x09};
// Start, length, type, command, data, checksum. The last byte is 0xFF^04^00^FB^09 = 0x09, equal to
// the data byte only by coincidence.
const Bytes kBoardInfoFrame{0x01, 0x04, 0x00, 0xFB, 0x09, 0x09};
// Reply 01 05 01 FB 09 00 + checksum (0xFF^05^01^FB^09^00 = 0x09).
const Bytes kReply{0x01, 0x05, 0x01, 0xFB, 0x09, 0x00, 0x09};
// An unsolicited report (type 0x00) the box may send at any time.
const Bytes kReport = buildDeviceFrame(REQUEST_CODE, 0xFB, Bytes{0x50, 0x00, 0x41});

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    auto p = std::make_unique<FakePort>(clock_);
    // The link takes ownership of the port below, so this raw pointer is kept before the move and
    // is valid only while link_ lives.
    port_ = p.get();
    link_ = std::make_unique<SerialAPICommand>(std::move(p), clock_);
  }
  // The box answers the nth request frame with the nth entry (then silence).
  void answerFrames(std::vector<Bytes> answers) {
    // The responder runs long after this call returns and has to pop entries, so it shares
    // ownership of the queue instead of referring to a local.
    auto queue = std::make_shared<std::deque<Bytes>>(answers.begin(), answers.end());
    port_->setResponder([queue](const Bytes& w, int, FakePort& p) {
      // The link also writes one-byte acknowledgements; they do not begin with SOF_CODE and so use
      // up no answer.
      if (w.empty() || w[0] != SOF_CODE || queue->empty()) return;
      p.feed(queue->front());
      queue->pop_front();
    });
  }
  RecvResult boardInfo() { return link_->sendCommandUnSz(0xFB, kBoardInfoData); }

  // Declared first so that it outlives the port and the link, which are both built on it.
  FakeClock clock_;
  FakePort* port_;
  std::unique_ptr<SerialAPICommand> link_;
};

TEST_F(LinkTest, AcknowledgedRequestReturnsReplyWithoutChecksum) {
  answerFrames({kAck + kReply});
  // The status comes first, then the frame from its length byte on. Five bytes follow the length
  // in kReply; the last of them, the checksum, is left out.
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00));
  // The request, then the acknowledgement of the reply.
  EXPECT_THAT(port_->writes(), ElementsAre(kBoardInfoFrame, kAck));
}

TEST_F(LinkTest, NoAnswerSendsSevenTimesWaitingForTheAckEachTime) {
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_NOACK));
  ASSERT_EQ(port_->frames().size(), 7u);
  for (const auto& f : port_->frames()) EXPECT_EQ(f, kBoardInfoFrame);
  EXPECT_THAT(port_->readTimeouts(), ::testing::Each(SerialAPICommand::ACK_TIMEOUT));
}

TEST_F(LinkTest, NakAndCanCounters) {
  // Each refusal costs one sent frame. Six NAKs and then the acknowledgement make 7 frames; with
  // seven NAKs the seventh frame is the last, and the queued acknowledgement is never asked for.
  // CANs have their own, higher limit: 100 refusals lead to 101 frames, and the 101st refusal
  // stops there.
  struct Case {
    const char* what;
    Bytes refusal;
    int refusals;
    int status;
    std::size_t frames;
  };
  const Case cases[] = {
      {"6 NAKs are tolerated", kNak, 6, RECV_OK, 7},
      {"the 7th NAK ends it", kNak, 7, RECV_RETRIES_NAK, 7},
      {"100 CANs are tolerated", kCan, 100, RECV_OK, 101},
      {"the 101st CAN ends it", kCan, 101, RECV_RETRIES_CAN, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh clock, port and link for each case, so no counter or unread input carries over.
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    SerialAPICommand link(std::move(p), clock);
    std::vector<Bytes> answers(c.refusals, c.refusal);
    answers.push_back(kAck + kReply);
    auto queue = std::make_shared<std::deque<Bytes>>(answers.begin(), answers.end());
    port->setResponder([queue](const Bytes& w, int, FakePort& fp) {
      if (w[0] != SOF_CODE || queue->empty()) return;
      fp.feed(queue->front());
      queue->pop_front();
    });
    const RecvResult r = link.sendCommandUnSz(0xFB, kBoardInfoData);
    EXPECT_EQ(r.front(), c.status);
    EXPECT_EQ(port->frames().size(), c.frames);
  }
}

TEST_F(LinkTest, FrameInsteadOfAckIsAcknowledgedDroppedAndRequestResent) {
  answerFrames({kReport, kAck + kReply});
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00));
  // The first kAck answers the report, the second the reply. The report does not stand for an
  // acknowledgement of the request, hence the second request frame.
  EXPECT_THAT(port_->writes(), ElementsAre(kBoardInfoFrame, kAck, kBoardInfoFrame, kAck));
}

TEST_F(LinkTest, StrayBytesInsteadOfAckAreNotCounted) {
  // Ten stray bytes would exhaust the no-answer counter if they counted.
  answerFrames({Bytes(10, 0x55) + kAck + kReply});
  EXPECT_EQ(boardInfo().front(), RECV_OK);
  // All the bytes arrive after the first frame. Each of the ten stray ones is read where the
  // acknowledgement should be and leads to another send, so the eleventh frame finds kAck. That is
  // more than the 7 sends allowed without an answer.
  EXPECT_EQ(port_->frames().size(), 11u);
}

TEST_F(LinkTest, StrayBytesBeforeTheReplyStartAreDropped) {
  // Once the request is acknowledged, a further 0x06 is only one more stray byte on the way to the
  // start byte.
  answerFrames({kAck + Bytes{0x55, 0xAA, 0x06} + kReply});
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00));
  EXPECT_EQ(port_->frames().size(), 1u);
}

TEST_F(LinkTest, BadReplyChecksumIsNakedAndNotResent) {
  Bytes bad = kReply;
  // Turns the checksum 0x09 into 0x08 and leaves the length intact, so the frame is complete and
  // fails on the checksum alone.
  bad.back() ^= 0x01;
  answerFrames({kAck + bad});
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_INVALIDCRC));
  EXPECT_THAT(port_->writes(), ElementsAre(kBoardInfoFrame, kNak));
}

TEST_F(LinkTest, EndlessFramesOrNoiseInPlaceOfAckEndAsNoAck) {
  for (const Bytes& answer : {kReport, Bytes{0x55}}) {
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    SerialAPICommand link(std::move(p), clock);
    port->setResponder([answer](const Bytes& w, int, FakePort& fp) {
      // Only request frames are answered, not the link's acknowledgement of a report, so one round
      // is one request and one wrong answer.
      if (w[0] == SOF_CODE && w.size() > 1) fp.feed(answer);
    });
    EXPECT_THAT(link.sendCommandUnSz(0xFB, kBoardInfoData), ElementsAre(RECV_NOACK));
    std::size_t requests = 0;
    for (const auto& f : port->frames()) requests += f == kBoardInfoFrame;
    // Neither answer adds to the no-answer counter, so this separate bound is what stops the loop.
    EXPECT_EQ(requests, static_cast<std::size_t>(SerialAPICommand::MAX_UNCOUNTED_ROUNDS));
  }
}

TEST_F(LinkTest, WaitingFramesAreDrainedBeforeTheRequest) {
  port_->feed(kReport + Bytes{0x77} + kReport);
  answerFrames({kAck + kReply});
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00));
  // Two acknowledgements for the two reports and none for the stray 0x77 between them, all before
  // the request goes out.
  EXPECT_THAT(port_->writes(), ElementsAre(kAck, kAck, kBoardInfoFrame, kAck));
}

TEST_F(LinkTest, EndlessUnsolicitedFramesEndAsNoAckBeforeSending) {
  // The first report starts the chain; after it, the responder supplies a new one for every
  // acknowledgement, so the input never runs dry.
  port_->feed(kReport);
  port_->setResponder([](const Bytes& w, int, FakePort& p) {
    if (w == kAck) p.feed(kReport);  // each acknowledged report is followed by another
  });
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_NOACK));
  EXPECT_TRUE(port_->frames().empty());
  EXPECT_EQ(port_->writes().size(), static_cast<std::size_t>(SerialAPICommand::MAX_DRAINED_FRAMES));
}

TEST_F(LinkTest, CanDrainsFramesBeforeTheNextAttempt) {
  answerFrames({kCan + kReport, kAck + kReply});
  EXPECT_EQ(boardInfo().front(), RECV_OK);
  // The report that came with the CAN is acknowledged before the second request. Left in the
  // input, it would be read in place of that request's acknowledgement.
  EXPECT_THAT(port_->writes(), ElementsAre(kBoardInfoFrame, kAck, kBoardInfoFrame, kAck));
}

TEST_F(LinkTest, ReceiveStatuses) {
  // A zero stands where the length byte would be, and a two-byte length follows, high byte first.
  // The same bytes serve below with extended frames on and off.
  const Bytes ext7 = buildDeviceExtendedFrame(RESPONSE_CODE, 0xFB, Bytes{0xAA, 0x55});
  Bytes ext_bad_crc = ext7;
  ext_bad_crc.back() ^= 0xFF;
  struct Case {
    const char* what;
    bool ext;
    Bytes incoming;
    RecvResult expected;
    // One kAck for an accepted frame, one kNak for a frame that began but is broken, and nothing
    // when no start byte followed by a length arrived.
    std::vector<Bytes> writes;
  };
  const Case cases[] = {
      {"normal frame", false, kReply, {RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00}, {kAck}},
      {"stray bytes before the start",
       false,
       Bytes{0x00, 0x55} + kReply,
       {RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00},
       {kAck}},
      {"extended frame of length 7",
       true,
       ext7,
       {RECV_OK, 0, 0, 7, 0x01, 0xFB, 0xAA, 0x55},
       {kAck}},
      {"zero length with extended frames off", false, ext7, {RECV_INVALIDDATALEN}, {kNak}},
      {"normal frame cut short",
       false,
       Bytes{0x01, 0x05, 0x01, 0xFB},
       {RECV_INVALIDDATALEN},
       {kNak}},
      {"extended length field cut short",
       true,
       Bytes{0x01, 0x00, 0x00},
       {RECV_INVALIDDATALEN_EXT},
       {kNak}},
      {"extended length below 3",
       true,
       Bytes{0x01, 0x00, 0x00, 0x02, 0x01, 0xFB},
       {RECV_INVALIDDATALEN_EXT},
       {kNak}},
      {"extended body cut short",
       true,
       Bytes(ext7.begin(), ext7.end() - 1),
       {RECV_INVALIDDATALEN_EXT},
       {kNak}},
      {"extended CRC mismatch", true, ext_bad_crc, {RECV_INVALIDCRC}, {kNak}},
      {"nothing at all", false, {}, {RECV_NOSOF}, {}},
      {"start byte without length", false, Bytes{0x01}, {RECV_NOSOF}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto p = std::make_unique<FakePort>(clock);
    FakePort* port = p.get();
    SerialAPICommand link(std::move(p), clock);
    link.enableExtAPI(c.ext);
    port->feed(c.incoming);
    EXPECT_EQ(link.recvIncomingRequest(), c.expected);
    EXPECT_EQ(port->writes(), c.writes);
  }
}

TEST_F(LinkTest, StartByteWaitEndsWhenTheByteArrivesOrAtTheDeadline) {
  // 0x42 is a stray byte that must be skipped; the start byte comes right behind it at the same
  // moment.
  port_->feedAfter(2.0, Bytes{0x42, 0x01});
  EXPECT_TRUE(link_->waitSOF());
  // Woken by the byte, not by the 3.5 s deadline.
  EXPECT_DOUBLE_EQ(clock_.elapsed(), 2.0);

  // Due 4 s from now, well past the 1 s limit given below, so the wait has to end on its own.
  port_->feedAfter(4.0, Bytes{0x01});
  const double start = clock_.elapsed();
  EXPECT_FALSE(link_->waitSOF(1.0));
  EXPECT_DOUBLE_EQ(clock_.elapsed() - start, 1.0);
}

TEST_F(LinkTest, ClosedPortFailsAtOnce) {
  port_->Close();
  EXPECT_FALSE(link_->waitSOF());
  EXPECT_THAT(link_->recvIncomingRequest(), ElementsAre(RECV_NOSOF));
  EXPECT_THAT(boardInfo(), ElementsAre(RECV_NOACK));
  EXPECT_TRUE(port_->writes().empty());
}

TEST_F(LinkTest, ExtendedRequestsOnlyWhenEnabledAndWithoutFlush) {
  // The length byte is the data size plus 3, as in kBoardInfoFrame (1 + 3 = 4). Here 253 + 3 = 256
  // no longer fits one byte, so the frame needs the extended form: a zero, then 0x01 0x00.
  const Bytes data(253, 0x11);
  EXPECT_FALSE(link_->sendData(0xFB, data));
  EXPECT_TRUE(port_->writes().empty());
  // A request that cannot be framed is not retried.
  EXPECT_THAT(link_->sendCommandUnSz(0xFB, data), ElementsAre(RECV_NOACK));
  EXPECT_TRUE(port_->writes().empty());

  link_->enableExtAPI(true);
  ASSERT_TRUE(link_->sendData(0xFB, data));
  EXPECT_EQ(port_->flushCount(), 0);
  EXPECT_EQ(Bytes(port_->writes()[0].begin(), port_->writes()[0].begin() + 4),
            (Bytes{0x01, 0x00, 0x01, 0x00}));
  // One byte less gives 252 + 3 = 255, the largest length the normal form holds. This frame is
  // flushed, while the extended one before it was not.
  ASSERT_TRUE(link_->sendData(0xFB, Bytes(252, 0x11)));
  EXPECT_EQ(port_->flushCount(), 1);
  EXPECT_EQ(port_->writes()[1][1], 0xFF);
}

TEST_F(LinkTest, DebugLogLinesOfAnExchange) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/qrv_linklog_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/log.txt";
  ASSERT_TRUE(dlog::open(path));
  // Three attempts, one per answer, so that a single exchange logs a NAK, a CAN and an
  // acknowledgement.
  answerFrames({kNak, kCan, kAck + kReply});
  EXPECT_EQ(boardInfo().front(), RECV_OK);
  link_->printBuffHex("label:", Bytes{0xAB});
  dlog::close();

  std::ifstream in(path);
  std::vector<std::string> msgs;
  for (std::string l; std::getline(in, l);) {
    // The prefix of a line ends with this mark. Its first 8 characters hold the level, padded with
    // spaces, and are kept with the message; the rest of the prefix is dropped.
    const auto at = l.find("]  ");
    ASSERT_NE(at, std::string::npos) << l;
    msgs.push_back(l.substr(0, 8) + "|" + l.substr(at + 3));
  }
  std::filesystem::remove_all(tmpl);
  const std::vector<std::string> expected_in_order = {
      "DEBUG   |>>  01 04 00 FB 09 09",
      "DEBUG   |<< NACK",
      "WARNING |!!!CANCODE",
      "DEBUG   |<< ACK",
      "DEBUG   |>> SOF RD",
      "DEBUG   |<<  01 05 01 FB 09 00 09",
      "DEBUG   |>> ACK",
      "DEBUG   |label: AB",
  };
  // The search resumes just after the last match, so other lines may stand between the expected
  // ones, but a line out of order or used twice does not count.
  std::size_t pos = 0;
  for (const auto& want : expected_in_order) {
    auto it = std::find(msgs.begin() + static_cast<std::ptrdiff_t>(pos), msgs.end(), want);
    ASSERT_NE(it, msgs.end()) << "missing or out of order: " << want;
    pos = static_cast<std::size_t>(it - msgs.begin()) + 1;
  }
}

}  // namespace
}  // namespace qrv
