// The web serial bridge with real WebSocket clients, lending the UART tunnel
// of a virtual programmer whose target echoes: ownership, release on
// disconnect, malformed messages, names, origins and the byte stream.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "SimHarness.h"
#include "link/BridgeMessages.h"
#include "link/RemotePort.h"
#include "programmer/WebSerialService.h"
#include "support/WsClient.h"

namespace qrv::sim::test {
namespace {

using json = nlohmann::json;

using Client = qrv::test::WsClient;

// The default device name is the one the fixture gives its service, so a bare openReq() is a valid
// open. Tests pass another name or baud rate when that is what they check.
json openReq(const std::string& device = "VIRTUAL", int baud = 115200) {
  return {{"action", "open"}, {"params", {{"device", device}, {"baudrate", baud}}}};
}
json closeReq(const std::string& device = "VIRTUAL") {
  return {{"action", "close"}, {"params", {{"device", device}}}};
}
// The bytes go out as a JSON array of numbers, so {'o', 'k'} is sent as "buff":[111,107].
json writeReq(const Bytes& bytes, const std::string& device = "VIRTUAL") {
  return {{"action", "write"}, {"params", {{"device", device}, {"buff", bytes}}}};
}
const json kInfo = {{"action", "info"}};

// Each test gets its own virtual box, programmer connection and running service, so an owner left
// over from one test cannot affect the next. Clients then connect over real sockets to port_.
class Bridge : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves the later members null and skips the test body, but gtest still
  // calls TearDown, hence the null check there.
  void SetUp() override {
    ASSERT_TRUE(h_.started()) << h_.error();
    prog_ = h_.host();
    device_ = std::make_unique<ProgrammerUartDevice>(*prog_);
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the real number
    // is known only after start(). The last argument lists the one foreign origin that the origin
    // test expects to be served.
    service_ = std::make_unique<WebSerialService>("127.0.0.1", 0, "VIRTUAL", *device_,
                                                  std::string("https://tools.example.com"));
    ASSERT_TRUE(service_->start());
    ASSERT_TRUE(service_->isRunning());
    port_ = service_->boundPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (service_) service_->stop();
  }
  // Looks at the box's own UART state instead of asking the service, so a service that merely
  // reports a close without stopping the tunnel is noticed.
  bool tunnelOpen() {
    return h_.box().withState([](BoxState& s) { return s.uart.open; });
  }

  // Declaration order matters: members are destroyed in reverse, so the service goes before the
  // device it was given, the device before the programmer, and the harness last.
  Harness h_;
  std::unique_ptr<QrvProgrammer> prog_;
  std::unique_ptr<ProgrammerUartDevice> device_;
  std::unique_ptr<WebSerialService> service_;
  int port_ = 0;
};

TEST_F(Bridge, OneOwnerAtATimeOthersOnlyAskForInfo) {
  // Both clients connect before anyone opens the device: a connection alone claims nothing, only a
  // successful open does.
  Client a(port_), b(port_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(a.done(closeReq())) << "nothing is open yet";
  // 57600 differs from openReq's default of 115200, so the info reply below proves that the rate
  // of the successful open is kept and that the refused opens in between did not replace it.
  ASSERT_TRUE(a.done(openReq("VIRTUAL", 57600)));
  EXPECT_TRUE(tunnelOpen());

  EXPECT_FALSE(a.done(openReq())) << "open twice, even by the owner";
  EXPECT_FALSE(b.done(openReq()));
  EXPECT_FALSE(b.done(writeReq({1, 2})));
  EXPECT_FALSE(b.done(closeReq()));
  {
    // This client lives only in the inner block; its destructor disconnects it while the other
    // client still owns the device.
    Client c(port_);
    auto info = c.request(kInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["response"], "info");
    EXPECT_EQ((*info)["info"]["name"], "VIRTUAL");
    EXPECT_EQ((*info)["info"]["opened"], true);
    EXPECT_EQ((*info)["info"]["baud"], 57600);
  }  // an info client leaving does not close the owner's device
  EXPECT_TRUE(tunnelOpen());
  EXPECT_TRUE(a.done(writeReq({'o', 'k'})));
  // The target echoes, so getting the two bytes back shows that the tunnel still works in both
  // directions.
  EXPECT_EQ(a.incoming(2), (Bytes{'o', 'k'}));

  EXPECT_TRUE(a.done(closeReq()));
  EXPECT_FALSE(tunnelOpen());
  // The refusals earlier did not cost this client its connection; the same socket now becomes the
  // owner.
  EXPECT_TRUE(b.done(openReq())) << "free again after the close";
}

// The name must match exactly, letter case included, and a missing name is not taken to mean the
// only device there is. Once the device is open, the name is checked again on write and close, so
// even the owner cannot act on it under another name.
TEST_F(Bridge, OpenWithAnotherNameOrNoneIsRefused) {
  Client a(port_);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a.done(openReq("virtual")));
  EXPECT_FALSE(a.done(openReq("COM3")));
  EXPECT_FALSE(a.done({{"action", "open"}, {"params", {{"baudrate", 115200}}}}));
  ASSERT_TRUE(a.done(openReq()));
  EXPECT_FALSE(a.done(writeReq({1}, "OTHER")));
  EXPECT_FALSE(a.done(closeReq("OTHER")));
  EXPECT_TRUE(tunnelOpen());
  // An unknown action gets no reply: the next reply is the info's.
  ASSERT_TRUE(a.sendText(json{{"action", "reboot"}}.dump()));
  auto info = a.request(kInfo);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["response"], "info");
}

TEST_F(Bridge, OwnerThatDisconnectsFreesTheDeviceAndStopsTheTunnel) {
  {
    // The client leaves the block without sending a close, so only the service noticing the lost
    // connection can free the device.
    Client a(port_);
    ASSERT_TRUE(a.done(openReq()));
    ASSERT_TRUE(tunnelOpen());
  }
  Client b(port_);
  // The release happens on the service thread; the open succeeds only after it.
  bool opened = false;
  // Each try is a full round trip, and up to 50 of them give the service time to notice the
  // disconnect. The loop ends at the first success; a device that is never released fails the
  // check below instead of hanging the test.
  for (int i = 0; i < 50 && !opened; ++i) opened = b.done(openReq());
  EXPECT_TRUE(opened);
  EXPECT_TRUE(b.done(closeReq()));
  EXPECT_FALSE(tunnelOpen());
}

// Each text is sent by a client without the device and by the owner, since the answer must not
// depend on ownership. The expected text is searched for inside the error, so the rest of the
// wording may change.
TEST_F(Bridge, UnreadableMessagesGetAnErrorAndTheConnectionStays) {
  struct Case {
    const char* text;
    const char* error;  // what the error names
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"params":{}})", "no 'action'"},
      {R"({"action":"open"})", "no 'params'"},
      {R"({"action":"open","params":{"device":"VIRTUAL"}})", "no 'baudrate'"},
      {R"({"action":"open","params":{"device":"VIRTUAL","baudrate":"fast"}})", "'baudrate'"},
      {R"({"action":"write","params":{"device":"VIRTUAL"}})", "no 'buff'"},
      {R"({"action":"write","params":{"device":"VIRTUAL","buff":[1,256]}})", "not a byte"},
      {R"({"action":"close"})", "no 'params'"},
      {R"({"action":"reboot"})", "unknown action 'reboot'"},
  };
  Client owner(port_), other(port_);
  // The device is open before the bad messages are sent, so a malformed close or open that was
  // wrongly acted on would show up in the checks at the end.
  ASSERT_TRUE(owner.done(openReq()));
  ASSERT_TRUE(other.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (Client* cl : {&other, &owner}) {
      // Sent as raw text because some cases are not JSON at all. In the write case, 256 is one
      // above the largest byte value, so it must be refused and not cut down to 0.
      ASSERT_TRUE(cl->sendText(c.text));
      const auto answer = cl->next();
      ASSERT_TRUE(answer.has_value()) << "an answer, and the connection is open";
      ASSERT_TRUE(answer->contains("error")) << answer->dump();
      EXPECT_FALSE(answer->contains("response")) << "not taken for a reply to a request";
      EXPECT_NE((*answer)["error"].get<std::string>().find(c.error), std::string::npos)
          << answer->dump();
    }
  }
  // Both are still served, and the owner still holds the device.
  EXPECT_TRUE(other.request(kInfo).has_value());
  EXPECT_TRUE(owner.done(writeReq({7})));
  EXPECT_EQ(owner.incoming(1), Bytes{7});
  EXPECT_TRUE(tunnelOpen());
}

// The refusal falls on the WebSocket handshake, so a refused client never reaches the point of
// sending a request.
TEST_F(Bridge, CrossSiteOriginsAreRefusedLoopbackAndListedOnesServed) {
  struct Case {
    std::optional<std::string> origin;
    bool served;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1", true},
      {"http://[::1]:8080", true},
      {"https://tools.example.com", true},
      {"https://evil.example.com", false},
      {"http://localhost.evil.example", false},
      {"https://tools.example.com.evil.example", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    Client cl(port_, c.origin);
    EXPECT_EQ(cl.ok(), c.served);
    if (cl.ok()) {
      EXPECT_TRUE(cl.request(kInfo).has_value());
    }
  }
}

TEST(WebOrigin, TrustedListIsExactAndCaseInsensitive) {
  const std::string trusted = " https://a.example:8443 ,HTTPS://B.example/";
  EXPECT_TRUE(webOriginAllowed("https://a.example:8443", trusted));
  EXPECT_TRUE(webOriginAllowed("https://b.example", trusted));
  EXPECT_FALSE(webOriginAllowed("https://a.example", trusted)) << "another port";
  EXPECT_FALSE(webOriginAllowed("http://b.example", trusted)) << "another scheme";
  EXPECT_FALSE(webOriginAllowed("https://c.example", ""));
}

TEST_F(Bridge, StreamFromTheTargetWhileTheClientWritesArrivesOnceInOrder) {
  Client a(port_);
  ASSERT_TRUE(a.done(openReq("VIRTUAL", 921600)));
  Bytes sent;
  // 120 chunks of 25 bytes make 3000 bytes that count upwards and wrap at 256: chunk 10 runs from
  // 250 to 255 and on from 0 to 18. A chunk that is lost, doubled or swapped therefore breaks the
  // sequence.
  for (int i = 0; i < 120; ++i) {
    Bytes chunk;
    for (int k = 0; k < 25; ++k) chunk.push_back(static_cast<std::uint8_t>(i * 25 + k));
    // Replies are taken as they come; echoes keep arriving in between.
    ASSERT_TRUE(a.done(writeReq(chunk)));
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  // Collects what arrived during the loop as well as what is still on its way, and compares it as
  // one stream, because echoes need not keep the chunk borders.
  EXPECT_EQ(a.incoming(sent.size()), sent);
  // Comparing the target's side separately tells bytes lost or doubled on the way there from those
  // lost on the way back.
  const Bytes at_target = h_.box().withState([](BoxState& s) { return s.uart.received; });
  EXPECT_EQ(at_target, sent) << "every write reached the target exactly once";
}

// The client still owns the device when the service stops, so stop() itself has to end the
// connection and close the tunnel. The second stop() returns false, which is also what TearDown's
// call gets here.
TEST_F(Bridge, StopEndsConnectionsAndReleasesTheDevice) {
  Client a(port_);
  ASSERT_TRUE(a.done(openReq()));
  EXPECT_TRUE(service_->stop());
  EXPECT_FALSE(service_->isRunning());
  EXPECT_FALSE(a.next().has_value());
  EXPECT_FALSE(tunnelOpen());
  EXPECT_FALSE(service_->stop()) << "nothing left to stop";
  // The programmer connection is usable again on this thread.
  EXPECT_TRUE(prog_->swdFullStop().ok());
}

// port_ is held by the fixture's running service, so the second one cannot bind it. The outcome is
// read from isRunning() and from boundPort(), which stays 0 without a listener.
TEST_F(Bridge, SecondServiceOnATakenPortDoesNotRun) {
  ProgrammerUartDevice other(*prog_);
  WebSerialService clash("127.0.0.1", port_, "VIRTUAL", other);
  clash.start();
  EXPECT_FALSE(clash.isRunning());
  EXPECT_EQ(clash.boundPort(), 0);
}

// A plain HTTP request to the bridge: the status, the headers asked for and
// the body. Bounded like the WebSocket clients.
struct HttpAnswer {
  // Stays 0 if connecting, writing or reading fails, as the fields are filled only after a
  // complete answer; a test expecting 200, 400 or 401 then fails on the status.
  int status = 0;
  std::string policy;  // Content-Security-Policy
  std::string type;    // Content-Type
  std::string body;
};
// Runs one request to its end and returns, though it is built from asynchronous calls: a Beast
// stream's timeout covers only those. Each step starts the next from its handler, and an error
// simply starts nothing more.
HttpAnswer httpGet(int port, const std::string& target) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(Client::kClientTimeoutSec));
  // 11 is Beast's way of writing HTTP version 1.1.
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  HttpAnswer out;
  stream.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                       [&](beast::error_code ec) {
                         if (ec) return;
                         http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
                           if (ec2) return;
                           http::async_read(
                               stream, buffer, res, [&](beast::error_code ec3, std::size_t) {
                                 if (ec3) return;
                                 out.status = static_cast<int>(res.result_int());
                                 out.policy = std::string(res["Content-Security-Policy"]);
                                 out.type = std::string(res[http::field::content_type]);
                                 out.body = res.body();
                               });
                         });
                       });
  // Returns once no handler is left to run, after the answer, an error or the timeout. The
  // handlers refer to the request, buffer and response by reference, which works because those
  // locals outlive this call.
  ioc.run();
  return out;
}

// A service whose token was fixed by the setting, beside the fixture's.
class KeyedBridge : public Bridge {
 protected:
  static constexpr const char* kToken = "Open-Sesame_42";
  void SetUp() override {
    Bridge::SetUp();
    // This service shares device_ with the fixture's, so tunnelOpen() also sees a tunnel opened
    // through keyed_. The last argument is the fixed token; port 0 again gives it a port of its
    // own.
    keyed_ = std::make_unique<WebSerialService>("127.0.0.1", 0, "VIRTUAL", *device_, std::string(),
                                                WebServiceLimits{}, std::string(kToken));
    ASSERT_TRUE(keyed_->start());
    keyed_port_ = keyed_->boundPort();
    ASSERT_NE(keyed_port_, 0);
  }
  // The keyed service stops first, while the fixture's objects, including the device it was given,
  // still exist.
  void TearDown() override {
    if (keyed_) keyed_->stop();
    Bridge::TearDown();
  }
  std::unique_ptr<WebSerialService> keyed_;
  int keyed_port_ = 0;
};

// The token is accepted as the query value named token or as a subprotocol with the prefix
// "qrv.token.". The refused cases are near misses: one character changed, one missing, an empty
// value, and the right value under another name. In the encoded case, %2D has to be decoded to "-"
// before comparing.
TEST_F(KeyedBridge, SetTokenIsRequiredOnLoopbackAndTheRightOneServed) {
  struct Case {
    const char* what;
    std::string target;
    std::optional<std::string> subprotocol;
    bool served;
  } cases[] = {
      {"no token", "/", std::nullopt, false},
      {"wrong token in the query", "/?token=Open-Sesame_43", std::nullopt, false},
      {"token's prefix", "/?token=Open-Sesame_4", std::nullopt, false},
      {"empty token", "/?token=", std::nullopt, false},
      {"wrong subprotocol", "/", "qrv.token.nope", false},
      {"right token, another name", "/?key=Open-Sesame_42", std::nullopt, false},
      {"right token in the query", "/?token=Open-Sesame_42", std::nullopt, true},
      {"right token, encoded", "/?x=1&token=Open%2DSesame_42", std::nullopt, true},
      {"right token as subprotocol", "/", "qrv.token.Open-Sesame_42", true},
      {"among other subprotocols", "/", "chat, qrv.token.Open-Sesame_42", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client cl(keyed_port_, std::nullopt, c.target, c.subprotocol);
    EXPECT_EQ(cl.ok(), c.served);
    // 101 is the switch to WebSocket; a missing or wrong token is answered with 401 before that
    // switch.
    EXPECT_EQ(cl.status(), c.served ? 101 : 401);
    if (cl.ok()) {
      EXPECT_TRUE(cl.request(kInfo).has_value());
      // A browser drops the connection unless its token's subprotocol is selected.
      EXPECT_EQ(cl.subprotocol(), c.subprotocol ? "qrv.token.Open-Sesame_42" : "");
    }
  }
}

TEST_F(Bridge, LoopbackClientsWithoutASetTokenAreServedAsBeforeButNotWithAWrongOne) {
  const std::string& token = service_->key().token;
  // The token is text with two characters for each of its TOKEN_BYTES bytes.
  EXPECT_EQ(token.size(), 2 * WebSerialService::TOKEN_BYTES);
  EXPECT_FALSE(service_->key().everyone);
  // Never started: its token can be read right after construction.
  WebSerialService other("127.0.0.1", 0, "VIRTUAL", *device_, std::string(), WebServiceLimits{},
                         std::string());
  EXPECT_NE(token, other.key().token) << "each service makes its own";
  // The wrong token differs from the real one in its first character only: a "0" becomes "1",
  // anything else becomes "0". It keeps the right length and can never equal the real token by
  // chance. Sending no token is accepted on loopback, but a token that is sent must be right.
  Client plain(port_), keyed(port_, std::nullopt, "/?token=" + token),
      wrong(port_, std::nullopt,
            "/?token=" + std::string(token[0] == '0' ? "1" : "0") + token.substr(1));
  EXPECT_TRUE(plain.ok());
  EXPECT_TRUE(keyed.ok());
  EXPECT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status(), 401);
}

TEST_F(KeyedBridge, PageAndItsFilesAreServedUnderAStrictPolicyToTokenHolders) {
  // The fixture's service: loopback clients need no token.
  const HttpAnswer page = httpGet(port_, "/");
  EXPECT_EQ(page.status, 200);
  // This policy makes browsers ignore inline scripts, which is why the page must load app.js as a
  // file of its own.
  EXPECT_EQ(page.policy, "default-src 'self'");
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  for (const char* id :
       {"\"device\"", "\"baud\"", "\"open\"", "\"close\"", "\"terminal\"", "\"status\""})
    EXPECT_NE(page.body.find(std::string("id=") + id), std::string::npos) << id;
  EXPECT_EQ(page.body.find("<script>"), std::string::npos) << "no inline script";
  EXPECT_NE(page.body.find("src=\"app.js\""), std::string::npos) << page.body;
  for (const char* file : {"/app.js", "/app.css", "/xterm.mjs", "/xterm.css", "/index.html"}) {
    SCOPED_TRACE(file);
    const HttpAnswer a = httpGet(port_, file);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.policy, "default-src 'self'");
    EXPECT_FALSE(a.body.empty());
  }
  // Status 200 and a body that is not empty would also fit a wrong file, so this looks for a name
  // from the terminal library itself.
  EXPECT_NE(httpGet(port_, "/xterm.mjs").body.find("Terminal"), std::string::npos);
  EXPECT_EQ(httpGet(port_, "/nothing").status, 400) << "as before: WebSocket only";

  // The keyed service: the page too needs the token, and passes it on.
  const HttpAnswer refused = httpGet(keyed_port_, "/");
  EXPECT_EQ(refused.status, 401);
  // The refusal must not carry the page along with the 401 status.
  EXPECT_EQ(refused.body.find("terminal"), std::string::npos);
  EXPECT_EQ(httpGet(keyed_port_, "/app.js").status, 401);
  const HttpAnswer granted = httpGet(keyed_port_, "/?token=Open-Sesame_42");
  EXPECT_EQ(granted.status, 200);
  // A browser does not pass the page's query on to the files it loads, and the keyed service
  // refuses /app.js without a token, so the token has to be written into the links of the page.
  EXPECT_NE(granted.body.find("src=\"app.js?token=Open-Sesame_42\""), std::string::npos);
  EXPECT_EQ(httpGet(keyed_port_, "/xterm.css?token=Open-Sesame_42").status, 200);
}

TEST_F(KeyedBridge, RemotePortsPresentTheSetTokenFromTheSetting) {
  // A remote port is named as device, "@", host and port. The variable is cleared first, so a
  // value from the developer's own environment cannot make the first open succeed.
  const std::string name = "VIRTUAL@127.0.0.1:" + std::to_string(keyed_port_);
  ::unsetenv(bridge::TOKEN_ENV);
  {
    RemotePort without(name, 115200);
    EXPECT_FALSE(without.Open());
  }
  ::setenv(bridge::TOKEN_ENV, kToken, 1);
  {
    RemotePort with(name, 115200);
    EXPECT_TRUE(with.Open());
    EXPECT_TRUE(tunnelOpen());
    with.Close(true);
  }
  // Listing the ports needs the token as well: the one device is listed with it, and none once the
  // variable is removed.
  EXPECT_EQ(portList("127.0.0.1:" + std::to_string(keyed_port_)).size(), 1u);
  ::unsetenv(bridge::TOKEN_ENV);
  EXPECT_TRUE(portList("127.0.0.1:" + std::to_string(keyed_port_)).empty());
}

// A device whose bytes wait in a pipe: the service must sleep on the pipe
// and never hold its thread in a read while nothing waits, or a client's
// next request queues behind that read.
class PipeDevice : public SerialDevice {
 public:
  // If no pipe can be made, both descriptors are -1: writes then fail, and reads return nothing
  // because poll skips negative descriptors.
  PipeDevice() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeDevice() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  bool open(std::uint32_t) override { return true; }
  bool close() override { return true; }
  // What is written goes into the pipe that read() empties, which makes the echo. A short or
  // failed write is reported as false.
  bool write(std::span<const std::uint8_t> bytes) override {
    // The target answers every write with the same bytes.
    return ::write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // With a timeout, a first poll of zero length finds out whether the call would have to wait and
  // counts it if so; the second poll does the waiting, with seconds turned into milliseconds (0.25
  // becomes 250). A call with timeout 0 is never counted.
  std::vector<std::uint8_t> read(double timeout) override {
    if (timeout > 0) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) ++idle_waits_;  // a wait with nothing on its way
      if (::poll(&p, 1, static_cast<int>(timeout * 1000)) <= 0) return {};
    }
    std::uint8_t buf[256];
    // Checked again because the pipe is in blocking mode: ::read on an empty pipe would hold the
    // calling thread. At most 256 bytes are taken at once; the rest stay in the pipe and keep it
    // readable.
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return {};
    const ssize_t n = ::read(fds_[0], buf, sizeof buf);
    return n > 0 ? std::vector<std::uint8_t>(buf, buf + n) : std::vector<std::uint8_t>{};
  }
  // The read end, which becomes readable as soon as an echo waits; this is what the service can
  // sleep on.
  int readyDescriptor() const override { return fds_[0]; }
  int idleWaits() const { return idle_waits_; }

 private:
  int fds_[2];
  // Atomic because read() counts on the service's thread while the test reads the number from its
  // own.
  std::atomic<int> idle_waits_{0};
};

TEST(BridgeDevice, ServiceSleepsOnTheDevicesDescriptorInsteadOfWaitingInReads) {
  PipeDevice device;
  WebSerialService service("127.0.0.1", 0, "VIRTUAL", device, std::string(), WebServiceLimits{},
                           std::string());
  ASSERT_TRUE(service.start());
  Client c(service.boundPort());
  ASSERT_TRUE(c.done(openReq()));
  // One byte at a time, each echo awaited before the next write, so the pipe is empty between
  // rounds. A service that waited in timed reads would be caught there with nothing to read.
  for (int i = 0; i < 20; ++i) {
    const Bytes b{static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(c.done(writeReq(b)));
    ASSERT_EQ(c.incoming(1), b);
  }
  EXPECT_EQ(device.idleWaits(), 0);
  service.stop();
}

}  // namespace
}  // namespace qrv::sim::test
