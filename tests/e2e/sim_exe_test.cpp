// The qrv_prog7_sim program: it serves a link until SIGTERM, keeps its state
// in a file between runs, takes its target and faults from the command line,
// and turns a key profile into a key text the box accepts.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "programmer/QrvProgrammer.h"
#include "sim/KeyPackage.h"
#include "sim/Protocol.h"
#include "support/RunBinary.h"
#include "support/SimFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qrv::test::ChildProcess;
using qrv::test::RunOptions;
using qrv::test::TempDir;

// The build must define this macro as the path of the simulator binary; the tests start it as a
// separate process.
const std::string kSim = QRV_PROG7_SIM_BIN;

// Waits (bounded) until the program has created its link.
bool linkAppears(const std::string& link) {
  // At most 500 tries with 10 ms sleeps, so about five seconds before giving up. symlink_status
  // looks at the link itself, so a link counts as soon as it exists, whatever it points to.
  for (int i = 0; i < 500; ++i) {
    if (fs::is_symlink(fs::symlink_status(link))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A box started as a program; stopped with SIGTERM by finish().
class SimProgram {
 public:
  // The link option comes first and the caller's options follow it. A test must check up() before
  // it opens the link, because a failed start is reported only there.
  SimProgram(const std::string& link, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--link", link};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions o;
    o.timeout = 30s;
    child_ = std::make_unique<ChildProcess>(kSim, args, o);
    // started() is asked first, so a program that could not be started fails at once and does not
    // use up the whole wait for the link.
    up_ = child_->started() && linkAppears(link);
  }
  bool up() const { return up_; }
  // The signal has to come before the wait: the program serves until SIGTERM and would not end by
  // itself.
  qrv::test::RunResult finish() {
    child_->signal(SIGTERM);
    return child_->finish();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool up_ = false;
};

// Two runs share one state file. The first sets a chip and a speed, the second gets neither from
// its options, so what it reports must come from the file.
TEST(SimProgram, KeepsItsStateAcrossRuns) {
  TempDir s("qrv_simexe");
  const std::string link = s.file("prog"), state = s.file("box.json");
  {
    SimProgram box(link, {"--state", state, "--chip", "MGM21"});
    ASSERT_TRUE(box.up());
    qrv::QrvProgrammer p(link, 230400);
    ASSERT_TRUE(p.connect());
    ASSERT_EQ(p.setSwdSpeed(9000000).errcode, qrv::PROGERR_OK);
    p.disconnect();
    // The first program has to end here, since the second one uses the same link and state paths.
    const auto r = box.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // symlink_status matters here: a plain exists() follows the link and would report a dangling
    // one as absent, hiding a link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed on exit";
  }
  ASSERT_TRUE(fs::exists(state));
  // The state holds the box's key slots: owner-only, no temporary file left.
  EXPECT_EQ(fs::status(state).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  // The folder may hold one entry, box.json. A link or temporary file left behind would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path()), fs::directory_iterator()), 1);
  SimProgram again(link, {"--state", state});
  ASSERT_TRUE(again.up());
  qrv::QrvProgrammer p(link, 230400);
  ASSERT_TRUE(p.connect());
  // value_or(0) turns a missing answer into an ordinary mismatch instead of reading an empty
  // optional.
  EXPECT_EQ(p.getSwdSpeed().value.value_or(0), 9000000u);
  p.swdStart();
  p.swdChipReboot();
  const auto c = p.swdConnect();
  ASSERT_TRUE(c.value);
  EXPECT_EQ(c.value->icode, 0x6BA02477u) << "still the series-2 module";
  p.disconnect();
  EXPECT_EQ(again.finish().exitCode, 0);
}

TEST(SimProgram, TakesSpeedAndFaultsFromItsOptions) {
  TempDir s("qrv_simexe");
  const std::string link = s.file("prog");
  // The fault is given as text, with the subcommand number taken from the protocol constant so
  // that the rule follows the protocol. The first supportTech() must show status 30 both as its
  // error code and in last_status.
  SimProgram box(link,
                 {"--speed", "921600", "--fault",
                  "refuse:sub=" + std::to_string(qrv::sim::SUBCMD_SUPPORT_TECH) + ",status=30"});
  ASSERT_TRUE(box.up());
  qrv::QrvProgrammer p(link, 921600);
  ASSERT_TRUE(p.connect());
  const auto r = p.supportTech();
  EXPECT_EQ(r.errcode, 30u);
  ASSERT_TRUE(r.last_status);
  EXPECT_EQ(r.last_status->status, 30u);
  EXPECT_EQ(p.supportTech().errcode, qrv::PROGERR_OK) << "the fault acts once";
  p.disconnect();
  EXPECT_EQ(box.finish().exitCode, 0);
}

TEST(SimProgram, RefusesBadOptions) {
  // The first element is spelled out as a vector so that the type of the list can be deduced; the
  // nested braces then convert to it. Each set of arguments has one defect, for example a missing
  // value, an unknown chip or keytext without its profile.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--link"},
                                               {"--link", "/tmp/x", "--chip", "Z80"},
                                               {"--link", "/tmp/x", "--fault", "explode"},
                                               {"--link", "/tmp/x", "--speed", "1234"},
                                               {"keytext"}}) {
    const auto r = qrv::test::runProgram(kSim, args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
  }
  // A state that is not a regular file is refused at once, never read.
  const auto r = qrv::test::runProgram(kSim, {"--link", "/tmp/x", "--state", "/dev/zero"});
  // These options are well formed, so the code is 1 and not the 2 of a usage error. /dev/zero has
  // no end: reading it whole would not finish.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read /dev/zero"), std::string::npos) << r.err;
}

TEST(SimProgram, KeyTextFromAProfileIsAcceptedByTheBox) {
  TempDir s("qrv_simexe");
  const std::string profile = s.file("profile_developer.json");
  // 64 hex digits give a key of 32 bytes 0xAA, 32 digits an iv of 16 bytes 0x55. The stream is a
  // temporary, so the file is flushed and closed before the program reads it.
  std::ofstream(profile) << "{\n\t\"key\": \"" << std::string(64, 'A') << "\",\n\t\"iv\": \""
                         << std::string(32, '5') << "\"\n}";
  const auto r = qrv::test::runProgram(kSim, {"keytext", "--profile", profile});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = r.out.substr(0, r.out.find('\n'));
  // 152 characters are 144 hex digits for the 72-byte package and 8 for the check value, which
  // therefore starts at offset 144.
  ASSERT_EQ(text.size(), 152u) << r.out;
  qrv::sim::AesKey key;
  key.key.fill(0xAA);
  key.iv.fill(0x55);
  // Eight hex digits and the terminating zero.
  char check[9];
  std::snprintf(check, sizeof check, "%08X", key.checkValue());
  EXPECT_EQ(text.substr(144), check);

  // keyStore hands the first 72 bytes to the box.
  qrv::test::SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  qrv::QrvProgrammer p(sim.device(), 230400);
  ASSERT_TRUE(p.connect());
  ASSERT_EQ(p.setKeyIndexInfo(16, *qrv::parseHexBytes(text.substr(0, 144))).errcode,
            qrv::PROGERR_OK);
  // The box got only the package, without the eight check digits, so an equal value shows that it
  // recovered the same key.
  EXPECT_EQ(p.getKeyIndexInfo(16).value.value_or(qrv::KeyRecord{}).crc32, key.checkValue());
  p.disconnect();
}

}  // namespace
