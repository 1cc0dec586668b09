// The remote half of the port against a scripted bridge in this process: a
// read of more bytes than have arrived, and opens the bridge refuses or that
// find no bridge at all.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link/RemotePort.h"

namespace qrv {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

// The bridge serves for at most this long; waits for it end after this too.
constexpr auto kBridgeBound = std::chrono::seconds(10);

// One client connection: "open" is answered with `accept_open`, and after an
// accepted open the device sends `stream`; "close" is accepted.
class ScriptedBridge {
 public:
  // The acceptor is listening before the constructor returns, so a client may connect at once; its
  // connection waits in the backlog until the thread runs the accept handler. Port 0 lets the
  // system pick a free port, which name() then reports.
  ScriptedBridge(bool accept_open, Bytes stream)
      : accept_open_(accept_open), stream_(std::move(stream)), acceptor_(ioc_) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(s));
      ws_->async_accept([this](beast::error_code ec2) {
        if (!ec2) read();
      });
    });
    // The thread starts last, when the setup its handlers rely on is done. The pending accept
    // gives run_for work, without which it would return at once.
    thread_ = std::thread([this] { ioc_.run_for(kBridgeBound); });
  }
  // Stopping ends run_for even while a read is pending, and the join keeps handlers from touching
  // members that are being destroyed.
  ~ScriptedBridge() {
    ioc_.stop();
    thread_.join();
  }
  std::string name() const { return "UART@127.0.0.1:" + std::to_string(port_); }
  // True once the client's connection has ended.
  bool waitClosed() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kBridgeBound, [&] { return closed_; });
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }

 private:
  void read() {
    // Each handler starts the next read, so one read at a time uses buf_. The first error breaks
    // the chain and is what waitClosed() reports as the end.
    ws_->async_read(buf_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
        return;
      }
      // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
      // it is recorded as an empty action and gets no answer.
      const json m = json::parse(beast::buffers_to_string(buf_.data()), nullptr, false);
      // The read appends to the buffer, so a message left there would be joined to the next one
      // and spoil its parse.
      buf_.consume(buf_.size());
      const std::string action = m.is_object() ? m.value("action", "") : "";
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is written, so a client that has its answer finds the action
        // already listed.
        actions_.push_back(action);
      }
      beast::error_code ignored;
      ws_->text(true);
      if (action == "open") {
        ws_->write(asio::buffer(json{{"response", "open"}, {"done", accept_open_}}.dump()),
                   ignored);
        if (accept_open_)
          ws_->write(
              asio::buffer(
                  json{{"action", "incoming_stream"}, {"params", {{"buff", stream_}}}}.dump()),
              ignored);
      } else if (action == "close") {
        ws_->write(asio::buffer(json{{"response", "close"}, {"done", true}}.dump()), ignored);
      }
      read();
    });
  }

  bool accept_open_;
  Bytes stream_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::unique_ptr<websocket::stream<tcp::socket>> ws_;
  beast::flat_buffer buf_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::vector<std::string> actions_;
};

TEST(RemotePort, AShortReadReturnsNothingAndKeepsWhatArrived) {
  const Bytes six{1, 2, 3, 4, 5, 6};
  ScriptedBridge bridge(true, six);
  RemotePort port(bridge.name(), 115200);
  ASSERT_TRUE(port.Open());
  // The stream follows the answer to "open" as a separate message, so it may still be on its way
  // when Open() returns.
  ASSERT_TRUE(port.waitForData(RemotePort::READ_TIMEOUT_DEFAULT));
  // Bytes of one notification arrive together.
  ASSERT_EQ(port.inWaiting(), 6u);
  EXPECT_TRUE(port.Read(10, 0.2).empty());
  EXPECT_EQ(port.inWaiting(), 6u) << "the buffer keeps what it had";
  EXPECT_EQ(port.Read(6, 0.2), six);
  EXPECT_EQ(port.inWaiting(), 0u);
  EXPECT_TRUE(port.Read(0).empty());
  port.Close();
  // The end is seen by the same chain of reads that records the actions, so after this wait the
  // list is complete.
  EXPECT_TRUE(bridge.waitClosed());
  EXPECT_EQ(bridge.actions(), (std::vector<std::string>{"open", "close"}));
}

TEST(RemotePort, ARefusedOpenLeavesThePortClosedAndTheConnectionEnded) {
  ScriptedBridge bridge(false, {9, 9});
  RemotePort port(bridge.name(), 115200);
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.isOpened());
  EXPECT_TRUE(bridge.waitClosed()) << "the connection thread let go of the bridge";
  EXPECT_FALSE(port.Write(Bytes{1}));
  EXPECT_EQ(port.inWaiting(), 0u);
  EXPECT_TRUE(port.Read(1, 0.1).empty());
  EXPECT_EQ(bridge.actions(), (std::vector<std::string>{"open"}));
}

TEST(RemotePort, AnOpenWithoutABridgeFails) {
  int free_port = 0;
  {
    // The acceptor takes a free port and releases it at the end of the block, which leaves a port
    // number with no listener behind it.
    asio::io_context ioc;
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = a.local_endpoint().port();
  }
  RemotePort port("UART@127.0.0.1:" + std::to_string(free_port), 115200);
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.isOpened());
  EXPECT_FALSE(port.Write(Bytes{1}));
}

}  // namespace
}  // namespace qrv
