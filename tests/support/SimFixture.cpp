#include "support/SimFixture.h"

#include <algorithm>
#include <system_error>

namespace qrv::test {

SimFixture::SimFixture(SimFixtureOptions options) : binary_(QRV_PROG7_BIN) {
  home_ = dir_.path() / "home";
  std::error_code ec;
  std::filesystem::create_directories(home_, ec);
  sim::BoxState state = sim::BoxState::factory(options.chip);
  if (options.setup) options.setup(state);
  sim::SimOptions so;
  so.link = (dir_.path() / "programmer").string();
  so.speed = options.speed;
  so.engine = options.engine;
  so.faults = options.faults;
  box_ = std::make_unique<sim::VirtualProgrammer>(std::move(state), so);
  ok_ = box_->start(&error_);
}

// Stops serving and removes the link before the folder goes.
SimFixture::~SimFixture() {
  box_.reset();
}

std::string SimFixture::device() const {
  return box_ ? box_->link() : std::string();
}

RunResult SimFixture::run(const std::vector<std::string>& args, RunOptions extra) const {
  extra.env.emplace_back("HOME", home_.string());
  extra.env.emplace_back("QRV_PROG7_UPDATE_CHECK", "0");
  // The production ledger goes under the temporary HOME, never into the
  // user's data folder, unless the test names one itself.
  extra.unsetEnv.push_back("XDG_DATA_HOME");
  extra.unsetEnv.push_back("QRV_PROG7_LEDGER");
  // Settings of the machine that would change what a run finds or prints
  // (candidate ports for a run without -d, JSON output, the bridge's key)
  // count only when the test names them.
  for (const char* name : {"QRV_PROG7_PORTS", "QRV_PROG7_OUTPUT", "QRV_PROG7_BRIDGE_TOKEN"}) {
    const bool named = std::any_of(extra.env.begin(), extra.env.end(),
                                   [&](const auto& e) { return e.first == name; });
    if (!named) extra.unsetEnv.push_back(name);
  }
  return runProgram(binary_, args, extra);
}

RunResult SimFixture::runDevice(std::vector<std::string> args, RunOptions extra) const {
  args.push_back("-d");
  args.push_back(device());
  return run(args, std::move(extra));
}

std::vector<sim::RequestRecord> SimFixture::requests() {
  return box_->requests();
}

std::vector<int> SimFixture::subcommands() {
  std::vector<int> subs;
  for (const auto& r : box_->requests())
    if (r.sub() >= 0) subs.push_back(r.sub());
  return subs;
}

void SimFixture::clearRequests() {
  box_->clearRequests();
}

std::size_t countOf(const std::vector<int>& subs, int sub) {
  return static_cast<std::size_t>(std::count(subs.begin(), subs.end(), sub));
}

sim::FaultRule faultOn(const std::string& kind, int sub, const std::string& rest) {
  return sim::parseFault(kind + ":sub=" + std::to_string(sub) + (rest.empty() ? "" : "," + rest))
      .value();
}

}  // namespace qrv::test
