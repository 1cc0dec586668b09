// The test fixture itself: the real qrv_prog7 binary against the in-process
// virtual programmer, with a temporary HOME, state set up before a run, the
// request log, and injected faults.

#include <gtest/gtest.h>

#include <fstream>

#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;

using qrv::sim::BoxState;
using qrv::test::contains;
using qrv::test::faultOn;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;

TEST(SimFixture, RunsTheToolAgainstTheBoxWithAPrivateHome) {
  SimFixtureOptions o;
  o.speed = 460800;
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto r = sim.runDevice({"info", "-b", "460800"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "51c0ffee00012345")) << r.out;
  const auto subs = sim.subcommands();
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), sim::SUBCMD_BOARDINFO) << "board information first";
  // A speed other than the remembered default is stored in the run's HOME.
  std::ifstream options(sim.home() / "QRVStorage" / "prog7" / "options.json");
  ASSERT_TRUE(options.good());
  std::string text((std::istreambuf_iterator<char>(options)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(text, "460800")) << text;
}

TEST(SimFixture, StateSetUpBeforeARunIsWhatTheRunSees) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  sim.state([](BoxState& s) { s.target->setLockState(1); });
  const auto locked = sim.runDevice({"chipInfo"});
  EXPECT_EQ(locked.exitCode, 29) << locked.out << locked.err;
  const auto subs = sim.subcommands();
  EXPECT_NE(std::find(subs.begin(), subs.end(), sim::SUBCMD_IS_LOCK), subs.end())
      << "the lock was asked for";
  EXPECT_EQ(std::find(subs.begin(), subs.end(), sim::SUBCMD_SWD_READ), subs.end())
      << "nothing was read";

  sim.state([](BoxState& s) { s.target->setLockState(0); });
  sim.clearRequests();
  const auto open = sim.runDevice({"chipInfo"});
  EXPECT_EQ(open.exitCode, 0) << open.out << open.err;
  EXPECT_TRUE(contains(open.out, "EFR32ZG23B020F512IM48")) << open.out;
  EXPECT_EQ(sim.subcommands().front(), sim::SUBCMD_BOARDINFO);
}

TEST(SimFixture, InjectedFaultsReachTheTool) {
  SimFixtureOptions o;
  o.faults.push_back(faultOn("refuse", sim::SUBCMD_BOARDINFO, "count=-1,status=30"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // A refused board-information request counts as no answer at this speed.
  const auto r = sim.runDevice({"info", "-b", "230400"});
  EXPECT_EQ(r.exitCode, 49) << r.out << r.err;
}

}  // namespace
