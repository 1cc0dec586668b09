#pragma once
// A WebSocket client for tests of the web serial bridge: connects to a port on
// 127.0.0.1 (optionally with an Origin header), sends JSON requests, takes
// the replies and collects the bytes of "incoming_stream" notifications.
// Every blocking step ends after WsClient::kClientTimeoutSec, so a test never
// hangs on a bridge that went quiet.
//
//   qrv::test::WsClient c(port);
//   ASSERT_TRUE(c.ok());
//   EXPECT_TRUE(c.done({{"action", "open"},
//                       {"params", {{"device", "VIRTUAL"}, {"baudrate", 115200}}}}));

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qrv::test {

class WsClient {
 public:
  // Every blocking read or write of a test client ends after this.
  static constexpr int kClientTimeoutSec = 5;
  using json = nlohmann::json;
  using Bytes = std::vector<std::uint8_t>;

  // Connects; ok() tells whether the upgrade was accepted. `target` is the
  // address asked for, `subprotocol` one offered in the upgrade request.
  explicit WsClient(int port, std::optional<std::string> origin = std::nullopt,
                    std::string target = "/", std::optional<std::string> subprotocol = std::nullopt)
      : ws_(ioc_) {
    upgrade_.result(0u);  // no answer yet
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return;
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin, subprotocol](boost::beast::websocket::request_type& req) {
          if (origin) req.set(boost::beast::http::field::origin, *origin);
          if (subprotocol) req.set(boost::beast::http::field::sec_websocket_protocol, *subprotocol);
        }));
    ok_ = bounded([&](auto done) {
      ws_.async_handshake(upgrade_, "127.0.0.1:" + std::to_string(port), target, done);
    });
  }
  bool ok() const { return ok_; }
  // The HTTP status the server answered the upgrade request with (101 when
  // accepted); 0 when no answer came.
  int status() const { return static_cast<int>(upgrade_.result_int()); }
  // The subprotocol the server's answer selected; empty for none.
  std::string subprotocol() const {
    const auto it = upgrade_.find(boost::beast::http::field::sec_websocket_protocol);
    return it == upgrade_.end() ? std::string() : std::string(it->value());
  }
  // Whether the last operation failed because the time-out ended it rather
  // than because the connection ended.
  bool timedOut() const { return timed_out_; }

  bool sendText(const std::string& text) {
    ws_.text(true);
    return bounded([&](auto done) { ws_.async_write(boost::asio::buffer(text), done); });
  }
  // The next message, or nullopt when the connection ended (or timed out) or
  // the message was not JSON.
  std::optional<json> next() {
    boost::beast::flat_buffer b;
    if (!bounded([&](auto done) { ws_.async_read(b, done); })) return std::nullopt;
    json j = json::parse(boost::beast::buffers_to_string(b.data()), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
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
    boost::beast::error_code result;
    start([&](boost::beast::error_code ec, auto&&...) {
      finished = true;
      result = ec;
    });
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(kClientTimeoutSec));
    timed_out_ = !finished;
    if (!finished) {
      boost::beast::error_code ignored;
      boost::beast::get_lowest_layer(ws_).close(ignored);
      ioc_.restart();
      ioc_.run_for(std::chrono::seconds(kClientTimeoutSec));
      return false;
    }
    return !result;
  }

  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::websocket::response_type upgrade_;
  bool ok_ = false;
  bool timed_out_ = false;
  std::vector<json> notes_;
};

}  // namespace qrv::test
