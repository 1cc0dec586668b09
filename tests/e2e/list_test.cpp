// "list" and device commands without -d, through the real binary on virtual
// programmers named in QRV_PROG7_PORTS: the probe's findings (ready with the
// box's UUID and firmware, in use by another run, no answer), listing without
// a probe, the programmer picked when it is the only one, and the list when
// it is not.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "link/PortFactory.h"
#include "programmer/WebSerialService.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;
using qrv::test::ChildProcess;
using qrv::test::contains;
using qrv::test::lines;
using qrv::test::RunOptions;
using qrv::test::RunResult;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;
using Strings = std::vector<std::string>;

// The boxes differ only in UUID, so a listing or report that carries one of these values shows
// which box it came from.
constexpr std::uint64_t kUuidA = 0xA1A1A1A100000001ull;
constexpr std::uint64_t kUuidB = 0xB2B2B2B200000002ull;
constexpr std::uint32_t kVersionA = 0x00010203;  // "00.01.02.03"
// Named in a port list like a real port. It must get a row of its own with "no answer" and must
// not make the whole listing fail.
const char* const kMissing = "/nonexistent/qrv-port";

// The lambda copies both values, because the fixture runs it after box() has returned.
SimFixtureOptions box(std::uint64_t uuid, std::uint32_t version = kVersionA) {
  SimFixtureOptions o;
  o.setup = [uuid, version](sim::BoxState& s) {
    s.uuid = uuid;
    s.version = version;
  };
  return o;
}

// Sixteen lower-case digits with leading zeros, plus the terminator, fill the 17 bytes: kUuidA
// gives "a1a1a1a100000001". The comparisons are exact, so case and padding have to match what the
// program prints.
std::string uuidText(std::uint64_t uuid) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(uuid));
  return text;
}

// Joins the paths with colons and no leading one: {"x", "y"} becomes "x:y".
RunOptions withPorts(const Strings& ports) {
  std::string joined;
  for (const auto& p : ports) joined += (joined.empty() ? "" : ":") + p;
  RunOptions o;
  o.env = {{"QRV_PROG7_PORTS", joined}};
  return o;
}

// The cells of the table row of `port`: the columns stand apart by two
// blanks or more.
Strings tableRow(const std::string& out, const std::string& port) {
  for (const auto& line : lines(out)) {
    const std::string t = qrv::test::trim(line);
    // The two blanks after the name keep /dev/pts/1 from matching the row of /dev/pts/12, and pass
    // over sentences in which a single blank follows the port.
    if (t.rfind(port + "  ", 0) != 0) continue;
    Strings cells;
    // Single blanks stay inside a cell, so "in use by qrv_prog7 webPort (pid 12)" comes out as one
    // cell.
    const std::regex gap(" {2,}");
    // Index -1 makes the iterator return the text between the gaps instead of the gaps.
    for (std::sregex_token_iterator it(t.begin(), t.end(), gap, -1), end; it != end; ++it)
      cells.push_back(*it);
    return cells;
  }
  // An empty result means that the port has no row; the callers rely on it to tell a missing row
  // from a wrong one.
  return {};
}

// Each test gets two fresh boxes. A failed assertion in SetUp() keeps the test body from running
// on a box that did not start.
class TwoBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.ok()) << a_.error();
    ASSERT_TRUE(b_.ok()) << b_.error();
  }
  SimFixture a_{box(kUuidA)};
  SimFixture b_{box(kUuidB)};
};

TEST_F(TwoBoxes, ListShowsEachProgrammerAndOneHeldByAnotherRunAsInUse) {
  // Another run holds b: a bridge that keeps its programmer until stopped.
  RunOptions held;
  // The bridge runs with b's own home directory, not with that of the user who runs the tests.
  held.env = {{"HOME", b_.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  ChildProcess other(QRV_PROG7_BIN, {"webPort", "-ip_p", "0", "-d", b_.device()}, held);
  ASSERT_TRUE(other.started()) << other.startError();
  // It holds the port from its connection on; its first requests show that.
  for (int i = 0; i < 200 && qrv::test::countOf(b_.subcommands(), sim::SUBCMD_SWD_FULL_STOP) == 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_GT(qrv::test::countOf(b_.subcommands(), sim::SUBCMD_SWD_FULL_STOP), 0u)
      << "the other run did not connect";
  // Drops what the bridge sent while connecting, so that the check for no requests below measures
  // the listing alone.
  b_.clearRequests();

  // The exit code is 0 although only one of the three ports is ready: a busy or dead port is a
  // finding, not an error.
  const RunResult r = a_.run({"list"}, withPorts({a_.device(), b_.device(), kMissing}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Port, USB serial, description, UUID, firmware, state.
  EXPECT_EQ(tableRow(r.out, a_.device()),
            (Strings{a_.device(), "-", "-", uuidText(kUuidA), "00.01.02.03", "ready"}))
      << r.out;
  EXPECT_EQ(tableRow(r.out, b_.device()),
            (Strings{b_.device(), "-", "-", "-", "-",
                     "in use by qrv_prog7 webPort (pid " + std::to_string(other.pid()) + ")"}))
      << r.out;
  EXPECT_EQ(tableRow(r.out, kMissing), (Strings{kMissing, "-", "-", "-", "-", "no answer"}))
      << r.out;
  EXPECT_TRUE(b_.requests().empty()) << "a held port is not written to";

  // The bridge has to end on SIGTERM with code 0, not be killed by the signal.
  other.signal(SIGTERM);
  EXPECT_EQ(other.finish().exitCode, 0);
}

TEST_F(TwoBoxes, ListWithoutProbeAsksNoPort) {
  const RunResult r =
      a_.run({"list", "--no-probe"}, withPorts({a_.device(), b_.device(), kMissing}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Without a probe a row has three cells instead of six, and the missing port looks like the
  // others since nobody tried to open it.
  EXPECT_EQ(tableRow(r.out, a_.device()), (Strings{a_.device(), "-", "-"})) << r.out;
  EXPECT_EQ(tableRow(r.out, b_.device()), (Strings{b_.device(), "-", "-"})) << r.out;
  EXPECT_EQ(tableRow(r.out, kMissing), (Strings{kMissing, "-", "-"})) << r.out;
  EXPECT_FALSE(contains(r.out, "STATE")) << r.out;
  EXPECT_TRUE(a_.requests().empty());
  EXPECT_TRUE(b_.requests().empty());
}

TEST_F(TwoBoxes, DeviceCommandWithoutDeviceUsesTheOnlyProgrammerThatAnswers) {
  // The dead port comes first, so the choice has to go past it instead of stopping there.
  const RunResult r = a_.run({"info"}, withPorts({kMissing, b_.device()}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Strings l = lines(r.out);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.front(), "Using programmer " + b_.device() + " (UUID " + uuidText(kUuidB) + ")");
  EXPECT_EQ(qrv::test::row(r.out, "UUID"), uuidText(kUuidB)) << "the report is b's";
  EXPECT_TRUE(a_.requests().empty()) << "a port not named is never asked";
}

TEST_F(TwoBoxes, WithNoneOrSeveralProgrammersTheRunEndsWithOneAndTheList) {
  struct Case {
    const char* what;
    Strings ports;
    const char* message;
  };
  const Case cases[] = {
      {"two answer", {a_.device(), b_.device()}, "Several programmers answered"},
      {"none answers", {kMissing}, "No programmer answered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both boxes serve every case, so requests from the case before must not count in this one.
    a_.clearRequests();
    b_.clearRequests();
    const RunResult r = a_.run({"chipInfo"}, withPorts(c.ports));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    // The list has to name the ports that gave no answer as well as those that did.
    for (const auto& port : c.ports) EXPECT_FALSE(tableRow(r.out, port).empty()) << port;
    // Nothing but the probe reached a programmer: the command never ran.
    for (SimFixture* s : {&a_, &b_})
      for (int sub : s->subcommands()) EXPECT_EQ(sub, sim::SUBCMD_BOARDINFO);
  }
}

TEST_F(TwoBoxes, AGivenDeviceProbesNothingElse) {
  // The port list names b alone, so a probe of that list would leave requests on b, while the
  // command itself has to reach a.
  const RunResult r = a_.runDevice({"info"}, withPorts({b_.device()}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Using programmer")) << r.out;
  EXPECT_TRUE(b_.requests().empty());
  EXPECT_FALSE(a_.requests().empty());
}

TEST(ListHost, ABridgesLentProgrammerIsProbedThroughTheBridge) {
  SimFixture sim(box(kUuidA));
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Declared before the service, so it is destroyed after the service that uses it.
  qrv::PortDevice device(qrv::createPort(sim.device(), 230400, false));
  // Port 0 lets the system choose a free port; boundPort() tells which one it was.
  qrv::WebSerialService service("127.0.0.1", 0, "BOX", device);
  service.start();
  ASSERT_TRUE(service.isRunning());
  const std::string host = "127.0.0.1:" + std::to_string(service.boundPort());
  const RunResult r = sim.run({"list", "--host", host});
  // Stopped before the assertions, since a fatal one returns from the test at once.
  service.stop();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Strings row = tableRow(r.out, "BOX@" + host);
  // The size is checked first because the cells are then read by index, and tableRow() may return
  // nothing.
  ASSERT_EQ(row.size(), 6u) << r.out;
  EXPECT_EQ(row[3], uuidText(kUuidA));
  EXPECT_EQ(row[5], "ready");
}

TEST(ListHost, NoBridgeThereIsAFailureNotAnEmptyListing) {
  SimFixture sim(box(kUuidA));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.run({"list", "--host", "127.0.0.1:1"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "No bridge answered at 127.0.0.1:1")) << r.out;
}

}  // namespace
