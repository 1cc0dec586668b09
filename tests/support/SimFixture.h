#pragma once
// The virtual programmer in-process on a pseudo-terminal, and the real
// qrv_prog7 binary run against it the way a user runs the tool on a box.
//
//   qrv::test::SimFixture sim;                  // EFR32ZG23 target, 230400 baud
//   auto r = sim.runDevice({"chipInfo"});       // qrv_prog7 chipInfo -d <link>
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//   EXPECT_NE(r.out.find("EFR32ZG23B020F512IM48"), std::string::npos);
//   sim.state([](qrv::sim::BoxState& s) { s.target->setLockState(1); });
//   EXPECT_EQ(sim.subcommands().front(), qrv::sim::SUBCMD_BOARDINFO);  // received, in order
//
// Every run gets the same temporary HOME (options file, QR codes, ledger), removed
// with the fixture, and QRV_PROG7_UPDATE_CHECK=0. The box serves on its own
// thread between runs too, so state set up before a run is what the run sees.
//
// Contract: construction never throws; check ok() (and error()) before use.
// state(), requests() and clearRequests() may be called at any time; they
// take the lock the serving thread holds for each request.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Faults.h"
#include "sim/VirtualProgrammer.h"
#include "support/RunBinary.h"
#include "support/TempDir.h"

namespace qrv::test {

struct SimFixtureOptions {
  std::string chip = "EFR32ZG23";  // target model (TargetChip::modelNames()) or "none"
  int speed = 230400;              // host-link speed the box answers at
  // Adjusts the fresh box before it starts serving.
  std::function<void(sim::BoxState&)> setup;
  std::vector<sim::FaultRule> faults;  // see sim/Faults.h (parseFault for the text form)
  sim::EngineOptions engine;
};

class SimFixture {
 public:
  SimFixture() : SimFixture(SimFixtureOptions{}) {}
  explicit SimFixture(SimFixtureOptions options);
  ~SimFixture();
  SimFixture(const SimFixture&) = delete;
  SimFixture& operator=(const SimFixture&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The device path to pass with -d.
  std::string device() const;
  // The HOME of every run.
  const std::filesystem::path& home() const { return home_; }
  // A scratch folder for the test's own files (removed with the fixture).
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Runs qrv_prog7 with the arguments as given.
  RunResult run(const std::vector<std::string>& args, RunOptions extra = {}) const;
  // Runs qrv_prog7 with "-d <device>" appended.
  RunResult runDevice(std::vector<std::string> args, RunOptions extra = {}) const;

  // Runs f(BoxState&) between requests and returns what it returns.
  template <class F>
  decltype(auto) state(F&& f) {
    return box_->withState(std::forward<F>(f));
  }
  // Every request frame the box received intact, in order.
  std::vector<sim::RequestRecord> requests();
  // The subcommands of the 0xFB requests among them, in order.
  std::vector<int> subcommands();
  void clearRequests();
  // The in-process box itself (faults, reports, the engine).
  sim::VirtualProgrammer& box() { return *box_; }

  // The qrv_prog7 binary the runs use (this build's by default).
  void setBinary(std::string path) { binary_ = std::move(path); }

 private:
  std::string binary_;
  TempDir dir_{"qrv_e2e"};  // declared before the box: removed after it stops
  std::filesystem::path home_;
  std::unique_ptr<sim::VirtualProgrammer> box_;
  bool ok_ = false;
  std::string error_;
};

// How often `sub` occurs among subcommands().
std::size_t countOf(const std::vector<int>& subs, int sub);

// A fault rule on one subcommand of the programmer extension, the rest of the
// rule in the fault grammar (sim/Faults.h), e.g.
// faultOn("refuse", sim::SUBCMD_LOG_RESET, "status=1").
sim::FaultRule faultOn(const std::string& kind, int sub, const std::string& rest = {});

}  // namespace qrv::test
