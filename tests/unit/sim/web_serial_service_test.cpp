// The web serial bridge with real WebSocket clients, lending the UART tunnel
// of a virtual programmer whose target echoes: ownership, release on
// disconnect, malformed messages, names, origins and the byte stream.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "SimHarness.h"
#include "programmer/WebSerialService.h"
#include "support/WsClient.h"

namespace qrv::sim::test {
namespace {

using json = nlohmann::json;

using Client = qrv::test::WsClient;

json openReq(const std::string& device = "VIRTUAL", int baud = 115200) {
  return {{"action", "open"}, {"params", {{"device", device}, {"baudrate", baud}}}};
}
json closeReq(const std::string& device = "VIRTUAL") {
  return {{"action", "close"}, {"params", {{"device", device}}}};
}
json writeReq(const Bytes& bytes, const std::string& device = "VIRTUAL") {
  return {{"action", "write"}, {"params", {{"device", device}, {"buff", bytes}}}};
}
const json kInfo = {{"action", "info"}};

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.started()) << h_.error();
    prog_ = h_.host();
    device_ = std::make_unique<ProgrammerUartDevice>(*prog_);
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
  bool tunnelOpen() {
    return h_.box().withState([](BoxState& s) { return s.uart.open; });
  }

  Harness h_;
  std::unique_ptr<QrvProgrammer> prog_;
  std::unique_ptr<ProgrammerUartDevice> device_;
  std::unique_ptr<WebSerialService> service_;
  int port_ = 0;
};

TEST_F(Bridge, OneOwnerAtATimeOthersOnlyAskForInfo) {
  Client a(port_), b(port_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(a.done(closeReq())) << "nothing is open yet";
  ASSERT_TRUE(a.done(openReq("VIRTUAL", 57600)));
  EXPECT_TRUE(tunnelOpen());

  EXPECT_FALSE(a.done(openReq())) << "open twice, even by the owner";
  EXPECT_FALSE(b.done(openReq()));
  EXPECT_FALSE(b.done(writeReq({1, 2})));
  EXPECT_FALSE(b.done(closeReq()));
  {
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
  EXPECT_EQ(a.incoming(2), (Bytes{'o', 'k'}));

  EXPECT_TRUE(a.done(closeReq()));
  EXPECT_FALSE(tunnelOpen());
  EXPECT_TRUE(b.done(openReq())) << "free again after the close";
}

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
    Client a(port_);
    ASSERT_TRUE(a.done(openReq()));
    ASSERT_TRUE(tunnelOpen());
  }
  Client b(port_);
  // The release happens on the service thread; the open succeeds only after it.
  bool opened = false;
  for (int i = 0; i < 50 && !opened; ++i) opened = b.done(openReq());
  EXPECT_TRUE(opened);
  EXPECT_TRUE(b.done(closeReq()));
  EXPECT_FALSE(tunnelOpen());
}

TEST_F(Bridge, MalformedMessagesEndOnlyThatClientsConnection) {
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"({"params":{}})",
      R"({"action":"open"})",
      R"({"action":"open","params":{"device":"VIRTUAL"}})",
      R"({"action":"open","params":{"device":"VIRTUAL","baudrate":"fast"}})",
      R"({"action":"write","params":{"device":"VIRTUAL"}})",
      R"({"action":"write","params":{"device":"VIRTUAL","buff":[1,256]}})",
      R"({"action":"close"})",
  };
  Client owner(port_);
  ASSERT_TRUE(owner.done(openReq()));
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Client bad(port_);
    ASSERT_TRUE(bad.ok());
    ASSERT_TRUE(bad.sendText(text));
    EXPECT_FALSE(bad.next().has_value()) << "the connection is closed";
  }
  // The owner still holds the device and is served.
  EXPECT_TRUE(owner.done(writeReq({7})));
  EXPECT_EQ(owner.incoming(1), Bytes{7});

  // An owner that sends garbage loses its connection and with it the device.
  ASSERT_TRUE(owner.sendText("{"));
  EXPECT_FALSE(owner.next().has_value());
  Client next(port_);
  bool opened = false;
  for (int i = 0; i < 50 && !opened; ++i) opened = next.done(openReq());
  EXPECT_TRUE(opened);
}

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
  for (int i = 0; i < 120; ++i) {
    Bytes chunk;
    for (int k = 0; k < 25; ++k) chunk.push_back(static_cast<std::uint8_t>(i * 25 + k));
    // Replies are taken as they come; echoes keep arriving in between.
    ASSERT_TRUE(a.done(writeReq(chunk)));
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(a.incoming(sent.size()), sent);
  const Bytes at_target = h_.box().withState([](BoxState& s) { return s.uart.received; });
  EXPECT_EQ(at_target, sent) << "every write reached the target exactly once";
}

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

TEST_F(Bridge, SecondServiceOnATakenPortDoesNotRun) {
  ProgrammerUartDevice other(*prog_);
  WebSerialService clash("127.0.0.1", port_, "VIRTUAL", other);
  clash.start();
  EXPECT_FALSE(clash.isRunning());
  EXPECT_EQ(clash.boundPort(), 0);
}

}  // namespace
}  // namespace qrv::sim::test
