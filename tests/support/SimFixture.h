#pragma once
// The virtual programmer in-process on a pseudo-terminal, and the real
// qrv_prog7 binary run against it the way a user runs the tool on a box.
// Header-only; for e2e_tests, where QRV_PROG7_BIN names the binary.
//
//   qrv::test::SimFixture sim;                  // EFR32ZG23 target, 230400 baud
//   auto r = sim.runDevice({"chipInfo"});       // qrv_prog7 chipInfo -d <link>
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//   EXPECT_NE(r.out.find("EFR32ZG23B020F512IM48"), std::string::npos);
//   sim.state([](qrv::sim::BoxState& s) { s.target->setLockState(1); });
//   EXPECT_EQ(sim.subcommands().front(), 9);    // what the box received, in order
//
// Every run gets the same temporary HOME (options file, QR codes), removed
// with the fixture, and QRV_PROG7_UPDATE_CHECK=0. The box serves on its own
// thread between runs too, so state set up before a run is what the run sees.
//
// Contract: construction never throws; check ok() (and error()) before use.
// state(), requests() and clearRequests() may be called at any time; they
// take the lock the serving thread holds for each request.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/VirtualProgrammer.h"
#include "support/RunBinary.h"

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
  explicit SimFixture(SimFixtureOptions options) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrv_e2e_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error_ = "cannot create a temporary folder";
      return;
    }
    dir_ = tmpl;
    home_ = dir_ / "home";
    std::error_code ec;
    std::filesystem::create_directories(home_, ec);
    sim::BoxState state = sim::BoxState::factory(options.chip);
    if (options.setup) options.setup(state);
    sim::SimOptions so;
    so.link = (dir_ / "programmer").string();
    so.speed = options.speed;
    so.engine = options.engine;
    so.faults = options.faults;
    box_ = std::make_unique<sim::VirtualProgrammer>(std::move(state), so);
    ok_ = box_->start(&error_);
  }
  ~SimFixture() {
    box_.reset();  // stops serving and removes the link first
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  SimFixture(const SimFixture&) = delete;
  SimFixture& operator=(const SimFixture&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The device path to pass with -d.
  std::string device() const { return box_ ? box_->link() : std::string(); }
  // The HOME of every run.
  const std::filesystem::path& home() const { return home_; }
  // A scratch folder for the test's own files (removed with the fixture).
  const std::filesystem::path& dir() const { return dir_; }

  // Runs qrv_prog7 with the arguments as given.
  RunResult run(const std::vector<std::string>& args, RunOptions extra = {}) const {
    extra.env.emplace_back("HOME", home_.string());
    extra.env.emplace_back("QRV_PROG7_UPDATE_CHECK", "0");
    return runProgram(binary_, args, extra);
  }
  // Runs qrv_prog7 with "-d <device>" appended.
  RunResult runDevice(std::vector<std::string> args, RunOptions extra = {}) const {
    args.push_back("-d");
    args.push_back(device());
    return run(args, std::move(extra));
  }

  // Runs f(BoxState&) between requests and returns what it returns.
  template <class F>
  decltype(auto) state(F&& f) {
    return box_->withState(std::forward<F>(f));
  }
  // Every request frame the box received intact, in order.
  std::vector<sim::RequestRecord> requests() { return box_->requests(); }
  // The subcommands of the 0xFB requests among them, in order.
  std::vector<int> subcommands() {
    std::vector<int> subs;
    for (const auto& r : box_->requests())
      if (r.sub() >= 0) subs.push_back(r.sub());
    return subs;
  }
  void clearRequests() { box_->clearRequests(); }
  // The in-process box itself (faults, reports, the engine).
  sim::VirtualProgrammer& box() { return *box_; }

  // The qrv_prog7 binary the runs use.
  void setBinary(std::string path) { binary_ = std::move(path); }

 private:
#ifdef QRV_PROG7_BIN
  std::string binary_ = QRV_PROG7_BIN;
#else
  std::string binary_;
#endif
  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::unique_ptr<sim::VirtualProgrammer> box_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace qrv::test
