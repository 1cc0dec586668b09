// "webPort" through the real binary on the virtual programmer: the port
// check, bytes both ways through the target's echoing UART, and the clean stop
// on the stop word and on SIGTERM (tunnel and SWD engine stopped).

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/SimFixture.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using qrv::Bytes;
using qrv::test::ChildProcess;
using qrv::test::RunOptions;
using qrv::test::SimFixture;

// Every blocking read or write of a test client ends after this.
constexpr int kClientTimeoutSec = 5;

class Client {
 public:
  // Connects; ok() tells whether the upgrade was accepted.
  explicit Client(int port, std::optional<std::string> origin = std::nullopt) : ws_(ioc_) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return;
    if (origin)
      ws_.set_option(websocket::stream_base::decorator(
          [o = *origin](websocket::request_type& req) { req.set(beast::http::field::origin, o); }));
    ok_ = bounded(
        [&](auto done) { ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/", done); });
  }
  bool ok() const { return ok_; }

  bool sendText(const std::string& text) {
    ws_.text(true);
    return bounded([&](auto done) { ws_.async_write(asio::buffer(text), done); });
  }
  // The next message, or nullopt when the connection ended (or timed out).
  std::optional<json> next() {
    beast::flat_buffer b;
    if (!bounded([&](auto done) { ws_.async_read(b, done); })) return std::nullopt;
    return json::parse(beast::buffers_to_string(b.data()));
  }
  // Sends a request and returns the first reply, keeping notifications aside.
  std::optional<json> request(const json& req) {
    if (!sendText(req.dump())) return std::nullopt;
    for (;;) {
      auto m = next();
      if (!m || m->contains("response")) return m;
      notes_.push_back(*m);
    }
  }
  bool done(const json& req) {
    auto r = request(req);
    return r && r->value("done", false);
  }
  // Bytes of incoming_stream notifications until `count` have come (or the
  // connection ends / times out).
  Bytes incoming(std::size_t count) {
    Bytes got;
    auto take = [&](const json& m) {
      if (m.value("action", "") == "incoming_stream")
        for (int b : m["params"]["buff"]) got.push_back(static_cast<std::uint8_t>(b));
    };
    for (const auto& m : notes_) take(m);
    notes_.clear();
    while (got.size() < count) {
      auto m = next();
      if (!m) break;
      take(*m);
    }
    return got;
  }

 private:
  // Runs one operation for at most the client time-out; a late one closes the
  // socket (which ends the operation) and counts as failed.
  template <class Start>
  bool bounded(Start start) {
    bool finished = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      finished = true;
      result = ec;
    });
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(kClientTimeoutSec));
    if (!finished) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
      ioc_.restart();
      ioc_.run_for(std::chrono::seconds(kClientTimeoutSec));
      return false;
    }
    return !result;
  }

  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  bool ok_ = false;
  std::vector<json> notes_;
};

// A TCP port that was free a moment ago.
int freePort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> webPortArgs(const SimFixture& sim, int port) {
  return {"webPort", "-ip_p", std::to_string(port), "-ip_d", "UART", "-d", sim.device()};
}

TEST(WebPort, PortOutsideTheRangeIsRefusedBeforeAnyConnection) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.run({"webPort", "-ip_p", "65536", "-d", sim.device()});
  EXPECT_EQ(r.exitCode, 27);
  EXPECT_TRUE(contains(r.out, "Use a port from 0 to 65535")) << r.out;
  EXPECT_TRUE(sim.requests().empty());
}

TEST(WebPort, StopWordInAnyCaseEndsTheBridge) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions o;
  o.stdinText = "hello\nSTOP\n";
  const auto r = sim.run(webPortArgs(sim, freePort()), o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "For communication please use: UART@localhost:")) << r.out;
  // The prompt again after the line that was not the stop word.
  const std::string prompt = "To 'stop' in enter: ";
  const auto first = r.out.find(prompt);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(prompt, first + 1), std::string::npos) << r.out;
}

TEST(WebPort, BytesBothWaysThenSigtermStopsTunnelAndEngine) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const int port = freePort();
  qrv::test::RunOptions o;
  o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  ChildProcess child(QRV_PROG7_BIN, webPortArgs(sim, port), o);
  ASSERT_TRUE(child.started()) << child.startError();
  std::unique_ptr<Client> c;
  for (int i = 0; i < 100 && !(c && c->ok()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c = std::make_unique<Client>(port);
  }
  ASSERT_TRUE(c && c->ok()) << "the bridge did not come up";
  ASSERT_TRUE(
      c->done({{"action", "open"}, {"params", {{"device", "UART"}, {"baudrate", 115200}}}}));
  const Bytes hello{'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
  ASSERT_TRUE(c->done({{"action", "write"}, {"params", {{"device", "UART"}, {"buff", hello}}}}));
  EXPECT_EQ(c->incoming(hello.size()), hello);
  EXPECT_EQ(sim.state([](qrv::sim::BoxState& s) { return s.uart.received; }), hello);

  ASSERT_TRUE(child.signal(SIGTERM));
  const auto r = child.finish();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(c->next().has_value()) << "the connection ends with the bridge";
  EXPECT_FALSE(sim.state([](qrv::sim::BoxState& s) { return s.uart.open; }));
  EXPECT_EQ(sim.subcommands().back(), 76) << "the last request stops the SWD engine";
}

}  // namespace
