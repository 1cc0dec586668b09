// Unsolicited frames around a request when the link's owner keeps them: none
// is lost, each is handed over once and in order, and a request the box has
// acknowledged after such a frame is not sent a second time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "link/SerialAPICommand.h"
#include "support/FakePort.h"

namespace qrv {
namespace {

using test::FakeClock;
using test::FakePort;
using ::testing::ElementsAre;

const Bytes kAck{ACK_CODE};
const Bytes kRequest{0x09};
const Bytes kRequestFrame{0x01, 0x04, 0x00, 0xFB, 0x09, 0x09};
const Bytes kReply{0x01, 0x05, 0x01, 0xFB, 0x09, 0x00, 0x09};

Bytes report(std::uint8_t b) {
  return buildDeviceFrame(REQUEST_CODE, 0xFB, Bytes{0x50, 0x00, b});
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Kept {
  FakeClock clock;
  FakePort* port = nullptr;
  std::unique_ptr<SerialAPICommand> link;
  std::vector<Bytes> frames;  // the DATA of each frame handed over

  Kept() {
    auto p = std::make_unique<FakePort>(clock);
    port = p.get();
    link = std::make_unique<SerialAPICommand>(std::move(p), clock);
    link->setUnsolicitedHandler([this](const RecvResult& r) {
      const auto f = splitReceived(r);
      if (!f) {
        ADD_FAILURE() << "a frame that is not one";
        return false;
      }
      frames.emplace_back(f->body.begin() + 2, f->body.end());
      return true;
    });
  }
  void answer(std::vector<Bytes> answers) {
    auto q = std::make_shared<std::deque<Bytes>>(answers.begin(), answers.end());
    port->setResponder([q](const Bytes& w, int, FakePort& fp) {
      if (w.empty() || w[0] != SOF_CODE || q->empty()) return;
      fp.feed(q->front());
      q->pop_front();
    });
  }
};

TEST(UnsolicitedFramesKept, EveryPlaceAroundARequest) {
  struct Case {
    const char* what;
    Bytes waiting;               // already in the input before the request
    std::vector<Bytes> answers;  // per request frame written
    std::size_t request_frames;
  };
  const Case cases[] = {
      {"drained before the request", report(1) + report(2), {kAck + kReply}, 1},
      {"in place of the ack, ack follows", {}, {report(1) + report(2) + kAck + kReply}, 1},
      {"between ack and reply", {}, {kAck + report(1) + report(2) + kReply}, 1},
      {"in place of the ack, no ack: sent again", {}, {report(1) + report(2), kAck + kReply}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Kept k;
    if (!c.waiting.empty()) k.port->feed(c.waiting);
    k.answer(c.answers);
    const RecvResult r = k.link->sendCommandUnSz(0xFB, kRequest);
    EXPECT_THAT(r, ElementsAre(RECV_OK, 5, 0x01, 0xFB, 0x09, 0x00));
    EXPECT_THAT(k.frames, ElementsAre(Bytes{0x50, 0x00, 1}, Bytes{0x50, 0x00, 2}));
    EXPECT_EQ(k.port->frames().size(), c.request_frames);
  }
}

}  // namespace
}  // namespace qrv
