// "webPort" through the real binary on the virtual programmer: the port
// check, bytes both ways through the target's echoing UART, and the clean stop
// on the stop word and on SIGTERM (tunnel and SWD engine stopped).

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"
#include "support/WsClient.h"

namespace {

namespace sim = qrv::sim;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using qrv::Bytes;
using qrv::test::ChildProcess;
using qrv::test::contains;
using qrv::test::RunOptions;
using qrv::test::SimFixture;

using Client = qrv::test::WsClient;

// A TCP port that was free a moment ago.
int freePort() {
  asio::io_context ioc;
  // Port 0 asks the system to pick an unused port. The acceptor closes on return, which releases
  // the port so that the bridge can bind it.
  tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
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
  // An empty request list proves the order: the port is checked before anything is sent to the
  // programmer.
  EXPECT_TRUE(sim.requests().empty());
}

TEST(WebPort, TakenPortEndsWithTheAddressAndTheReason) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  asio::io_context ioc;
  // This acceptor must stay open during the run, so the port comes from it and not from
  // freePort(), which lets its port go.
  tcp::acceptor taken(ioc, {asio::ip::make_address("0.0.0.0"), 0});
  const int port = taken.local_endpoint().port();
  const auto r = sim.run(webPortArgs(sim, port));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(
      r.out, "Cannot listen on 0.0.0.0:" + std::to_string(port) + ": Address already in use"))
      << r.out;
  // The ready line must not appear when listening failed, or a user would be told to connect to a
  // port held by another program.
  EXPECT_FALSE(contains(r.out, "For communication please use")) << r.out;
}

TEST(WebPort, StopWordInAnyCaseEndsTheBridge) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions o;
  // The first line is not the stop word and must leave the bridge running; the second checks that
  // upper case is accepted.
  o.stdinText = "hello\nSTOP\n";
  const auto r = sim.run(webPortArgs(sim, freePort()), o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "For communication please use: UART@localhost:")) << r.out;
  // The prompt again after the line that was not the stop word.
  const std::string prompt = "To 'stop' in enter: ";
  const auto first = r.out.find(prompt);
  ASSERT_NE(first, std::string::npos) << r.out;
  // Searching from first + 1 skips the prompt already found, so only a second one satisfies this.
  EXPECT_NE(r.out.find(prompt, first + 1), std::string::npos) << r.out;
}

TEST(WebPort, BytesBothWaysThenSigtermStopsTunnelAndEngine) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const int port = freePort();
  qrv::test::RunOptions o;
  o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  // The bridge has to keep running while the test talks to it, so it is started as a child process
  // here, and finish() collects the result later.
  ChildProcess child(QRV_PROG7_BIN, webPortArgs(sim, port), o);
  ASSERT_TRUE(child.started()) << child.startError();
  std::unique_ptr<Client> c;
  // Connects afresh until a client reports ok. 100 tries with a 50 ms pause before each give the
  // bridge at least 5 seconds to start listening.
  for (int i = 0; i < 100 && !(c && c->ok()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c = std::make_unique<Client>(port);
  }
  ASSERT_TRUE(c && c->ok()) << "the bridge did not come up";
  ASSERT_TRUE(
      c->done({{"action", "open"}, {"params", {{"device", "UART"}, {"baudrate", 115200}}}}));
  // 0x00 would cut the data short if it were handled as a C string, and 0xFF never occurs in valid
  // UTF-8, so both must travel as plain bytes.
  const Bytes hello{'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
  ASSERT_TRUE(c->done({{"action", "write"}, {"params", {{"device", "UART"}, {"buff", hello}}}}));
  EXPECT_EQ(c->incoming(hello.size()), hello);
  // The echo above covers the whole round trip; this looks at the simulated UART itself to confirm
  // what arrived there.
  EXPECT_EQ(sim.state([](qrv::sim::BoxState& s) { return s.uart.received; }), hello);

  ASSERT_TRUE(child.signal(SIGTERM));
  // Wait for the exit before looking at the simulator, so the checks below see the state after
  // shutdown has ended.
  const auto r = child.finish();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(c->next().has_value()) << "the connection ends with the bridge";
  EXPECT_FALSE(sim.state([](qrv::sim::BoxState& s) { return s.uart.open; }));
  EXPECT_EQ(sim.subcommands().back(), sim::SUBCMD_SWD_FULL_STOP)
      << "the last request stops the SWD engine";
}

TEST(WebPort, PrintsThePageAddressesWithTheTokenWhereItIsNeeded) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  // One port serves every start in this test, as each run ends before the next begins. That lets
  // the expected addresses be built once.
  const int port = freePort();
  const std::string local = "Web page on this computer: http://localhost:" + std::to_string(port);
  const std::string remote = "Web page for other computers (the address holds the bridge's key): ";
  struct Case {
    // No value means the variable is removed from the child's environment, so the bridge has to
    // make its own token.
    std::optional<std::string> setting;
    std::string local_page;  // what follows the address's port
  } cases[] = {
      {std::nullopt, "/\n"},
      {"key with space", "/?token=key%20with%20space\n"},
  };
  std::string made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(made at start)"));
    RunOptions o;
    o.stdinText = "stop\n";
    if (c.setting)
      o.env = {{"QRV_PROG7_BRIDGE_TOKEN", *c.setting}};
    else
      o.unsetEnv = {"QRV_PROG7_BRIDGE_TOKEN"};
    const auto r = sim.run(webPortArgs(sim, port), o);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, local + c.local_page)) << r.out;
    const auto at = r.out.find(remote);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Takes the rest of the line after the label. With the label at 100, 60 characters long, and
    // the newline at 200, this is 40 characters from 160.
    const std::string line =
        r.out.substr(at + remote.size(), r.out.find('\n', at) - at - remote.size());
    // The host part differs between machines, so only the port and what follows it are compared.
    const auto token_at = line.find(":" + std::to_string(port) + "/?token=");
    ASSERT_NE(token_at, std::string::npos) << line;
    const std::string token = line.substr(line.find('=') + 1);
    if (c.setting) {
      EXPECT_EQ(token, "key%20with%20space");
    } else {
      // 128 random bits as hexadecimal.
      EXPECT_EQ(token.size(), 32u) << token;
      // npos means no character fell outside the set; upper-case digits would fail too.
      EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
      made = token;
    }
  }
  // Another start makes another token.
  RunOptions again;
  again.stdinText = "stop\n";
  again.unsetEnv = {"QRV_PROG7_BRIDGE_TOKEN"};
  const auto r = sim.run(webPortArgs(sim, port), again);
  // With an empty token the search below would look for "?token=" alone and compare nothing
  // useful.
  EXPECT_FALSE(made.empty());
  EXPECT_FALSE(contains(r.out, "?token=" + made)) << r.out;
}

}  // namespace
