// Commands through a web serial bridge: the bridge lends the virtual
// programmer's own link, and the real binary reaches it as NAME@127.0.0.1:port
// exactly as it reaches the link locally. Aliases that match nothing and a
// bridge that is not there end with the port error, never a hang.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "link/PortFactory.h"
#include "programmer/WebSerialService.h"
#include "support/SimFixture.h"

namespace {

using qrv::PortDevice;
using qrv::WebSerialService;
using qrv::test::RunResult;
using qrv::test::SimFixture;

// The report without the programmer clock's rows (they show the moment).
std::string withoutClock(const std::string& report) {
  std::istringstream in(report);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.find(" UTC ") == std::string::npos && line.find(" LOCAL ") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// A bridge in this process that lends the stand-in's link as "BOX".
class LentLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    device_ = std::make_unique<PortDevice>(qrv::createPort(sim_.device(), 230400, false));
    service_ = std::make_unique<WebSerialService>("127.0.0.1", 0, "BOX", *device_);
    service_->start();
    ASSERT_TRUE(service_->isRunning());
  }
  void TearDown() override {
    if (service_) service_->stop();
  }
  std::string remote(const std::string& name = "BOX") const {
    return name + "@127.0.0.1:" + std::to_string(service_->boundPort());
  }
  RunResult runRemote(std::vector<std::string> args, const std::string& name = "BOX") {
    args.push_back("-d");
    args.push_back(remote(name));
    return sim_.run(args);
  }

  SimFixture sim_;
  std::unique_ptr<PortDevice> device_;
  std::unique_ptr<WebSerialService> service_;
};

TEST_F(LentLink, InfoThroughTheBridgePrintsWhatItPrintsLocally) {
  const RunResult local = sim_.runDevice({"info"});
  ASSERT_EQ(local.exitCode, 0) << local.out << local.err;
  const RunResult bridged = runRemote({"info"});
  ASSERT_EQ(bridged.exitCode, 0) << bridged.out << bridged.err;
  EXPECT_EQ(withoutClock(bridged.out), withoutClock(local.out));
}

TEST_F(LentLink, FlashReadThroughTheBridgeGivesTheSameContent) {
  qrv::Bytes content(0x1000);
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<std::uint8_t>(i * 7 + 3);
  sim_.state([&](qrv::sim::BoxState& s) { s.target->write(0x08000000, content); });
  const auto local_file = (sim_.dir() / "local.bin").string();
  const auto bridged_file = (sim_.dir() / "bridged.bin").string();
  const RunResult local =
      sim_.runDevice({"flashRead", "-a", "0x08000000", "-l", "0x1000", "-o", local_file});
  ASSERT_EQ(local.exitCode, 0) << local.out << local.err;
  const RunResult bridged =
      runRemote({"flashRead", "-a", "0x08000000", "-l", "0x1000", "-o", bridged_file});
  ASSERT_EQ(bridged.exitCode, 0) << bridged.out << bridged.err;
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(slurp(local_file), std::string(content.begin(), content.end()));
  EXPECT_EQ(slurp(bridged_file), slurp(local_file));
}

TEST_F(LentLink, NamesThatResolveToNothingOrNoBridgeEndWithThePortErrorAndItsReason) {
  // A second bridge that wants a key the client does not have.
  WebSerialService keyed("127.0.0.1", 0, "BOX", *device_, std::nullopt, {},
                         std::string("0123456789abcdef0123456789abcdef"));
  keyed.start();
  ASSERT_TRUE(keyed.isRunning());
  const std::string bridge = "127.0.0.1:" + std::to_string(service_->boundPort());
  const std::string keyed_bridge = "127.0.0.1:" + std::to_string(keyed.boundPort());
  struct Case {
    const char* what;
    std::string device;
    std::string reason;  // the line under the port error; empty: none checked
  };
  const Case cases[] = {
      {"another device name on the bridge", remote("OTHER"),
       "The bridge at " + bridge + " could not open OTHER."},
      {"vidpid alias that no bridge port has", remote("vidpid:0x10C4EA60"), ""},
      {"uuid alias picking past the matches", remote("uuid:0#1"), ""},
      {"local uuid alias", "uuid:no-such-serial", "No port matches"},
      {"no bridge listening", "BOX@127.0.0.1:1",
       "The bridge at 127.0.0.1:1 cannot be reached: Connection refused."},
      {"a bridge that wants its key", "BOX@" + keyed_bridge,
       "The bridge at " + keyed_bridge + " wants its key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = sim_.run({"info", "-d", c.device});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Failed to open port"), std::string::npos) << r.out;
    if (!c.reason.empty()) {
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
  }
  keyed.stop();
}

}  // namespace
