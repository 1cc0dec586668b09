#pragma once
// A virtual programmer on a pty in a temporary folder, and the project's own
// programmer object connected to it as the host.

#include <filesystem>
#include <memory>
#include <string>

#include "programmer/QrvProgrammer.h"
#include "sim/VirtualProgrammer.h"
#include "support/TempDir.h"

namespace qrv::sim::test {

class Harness {
 public:
  explicit Harness(BoxState state = BoxState::factory(), SimOptions options = {}) {
    options.link = (dir_.path() / "prog").string();
    box_ = std::make_unique<VirtualProgrammer>(std::move(state), options);
    started_ = box_->start(&error_);
  }

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  const std::string& link() const { return box_->link(); }
  VirtualProgrammer& box() { return *box_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A programmer object connected through the link at `baud`.
  std::unique_ptr<QrvProgrammer> host(int baud = 230400) {
    auto p = std::make_unique<QrvProgrammer>(link(), baud);
    p->connect();
    return p;
  }

  // A host that has the target connected over SWD with the family loaded:
  // start, reboot, connect, halt, family, as the target connection sequence does.
  std::unique_ptr<QrvProgrammer> targetHost() {
    auto p = host();
    p->swdStart();
    p->swdChipReboot();
    p->swdConnect();
    p->swdChipHaltCore();
    p->swdConnectFamily();
    return p;
  }

 private:
  qrv::test::TempDir dir_{"qrv_sim"};
  std::unique_ptr<VirtualProgrammer> box_;
  bool started_ = false;
  std::string error_;
};

}  // namespace qrv::sim::test
