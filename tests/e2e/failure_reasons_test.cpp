// Failures that say why, produced for real through the binary: a port that
// is missing, not a serial device, an alias that matches nothing, held by
// another run, closed to the user, or silent; a file that cannot be written;
// typing mistakes; colour switched off; the debug log's folder and history.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/PortLock.h"
#include "packages/ChipFamilies.h"
#include "packages/PackageBytes.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/ShippedFirmware.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/RunBinary.h"
#include "support/SimFixture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace sim = qrv::sim;
using qrv::test::ChildProcess;
using qrv::test::contains;
using qrv::test::RunOptions;
using qrv::test::RunResult;
using qrv::test::SimFixture;
using qrv::test::TempDir;
using Strings = std::vector<std::string>;

const std::string kLogNote = "Details are in the debug log ";

std::string utcDate(std::time_t when = std::time(nullptr)) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A pseudo-terminal nobody answers on: the far side is held open and silent.
class SilentPty {
 public:
  SilentPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
      name_ = ::ptsname(master_);
  }
  ~SilentPty() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  std::string name_;
};

// Every way the port cannot be opened keeps "Failed to open port" and exit 1,
// adds the cause under it, and names the debug log.
TEST(PortFailure, EachCauseIsNamedUnderTheMessageWithExit1) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string missing = (sim.dir() / "no-such-port").string();
  struct Case {
    std::string device;
    std::string reason;
  };
  const Case cases[] = {
      {missing, "There is no device " + missing +
                    ". Run `qrv_prog7 list` to see the programmers of this computer."},
      {"/dev/null", "/dev/null is not a serial device."},
      {"uuid:QRV-NO-SUCH-SERIAL", "No port matches \"uuid:QRV-NO-SUCH-SERIAL\""},
      {"vidpid:0x12345678#3", "No port matches \"vidpid:0x12345678#3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const RunResult r = sim.run({"chipInfo", "-d", c.device});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto message = r.out.find("Failed to open port \"" + c.device + "\"");
    const auto reason = r.out.find(c.reason);
    ASSERT_NE(message, std::string::npos) << r.out;
    ASSERT_NE(reason, std::string::npos) << r.out;
    EXPECT_LT(message, reason) << "the cause comes under the message";
    EXPECT_TRUE(contains(r.out, kLogNote)) << r.out;
  }
  EXPECT_TRUE(sim.requests().empty());
}

// A port another run holds names that run: its process id and command.
TEST(PortFailure, APortHeldByAnotherRunNamesThatRun) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions o;
  o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  // webPort holds the programmer until it is stopped.
  ChildProcess holder(QRV_PROG7_BIN, {"webPort", "-ip_p", "0", "-d", sim.device()}, o);
  ASSERT_TRUE(holder.started()) << holder.startError();
  std::optional<qrv::PortLockOwner> owner;
  for (int i = 0; i < 200 && !owner; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    owner = qrv::readPortLockOwner(sim.device());
  }
  ASSERT_TRUE(owner.has_value()) << "the holder never recorded its lock";
  EXPECT_EQ(owner->pid, holder.pid());
  EXPECT_TRUE(contains(owner->command, "webPort -ip_p 0 -d " + sim.device())) << owner->command;

  const RunResult r = sim.run({"chipInfo", "-d", sim.device()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Failed to open port \"" + sim.device() + "\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "The port is in use by process " + std::to_string(holder.pid()) +
                                  " (" + owner->command + ")."))
      << r.out;

  holder.signal(SIGTERM);
  const RunResult held = holder.finish();
  EXPECT_EQ(held.exitCode, 0) << held.out << held.err;
  EXPECT_FALSE(qrv::readPortLockOwner(sim.device()).has_value()) << "the record goes with the lock";
}

// A device node the user may not open: its group and the fix. As root the
// run drops to an unprivileged user, since root opens any node.
TEST(PortFailure, ANodeWithoutPermissionNamesItsGroupAndTheFix) {
  SilentPty pty;
  ASSERT_FALSE(pty.name().empty());
  struct stat st {};
  ASSERT_EQ(::stat(pty.name().c_str(), &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  const std::string group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  ASSERT_EQ(::chmod(pty.name().c_str(), 0), 0);
  TempDir home("qrv-perm");
  ::chmod(home.path().c_str(), 0777);
  RunOptions o;
  o.env = {{"HOME", home.path().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  std::string program = QRV_PROG7_BIN;
  Strings args = {"chipInfo", "-d", pty.name()};
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
  }
  const RunResult r = qrv::test::runProgram(program, args, o);
  ::chmod(pty.name().c_str(), 0620);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Failed to open port \"" + pty.name() + "\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "Permission denied: " + pty.name() + " belongs to group \"" + group +
                                  "\". Add your user to that group (sudo usermod -aG " + group))
      << r.out;
}

// A port where nothing answers: the old message and exit 49, then the speeds
// that were tried.
TEST(PortFailure, ASilentPortListsTheSpeedsTried) {
  SilentPty pty;
  ASSERT_FALSE(pty.name().empty());
  SimFixture sim;  // for its HOME only
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.run({"info", "-d", pty.name(), "-b", "460800"});
  EXPECT_EQ(r.exitCode, 49) << r.out << r.err;
  const auto message =
      r.out.find("Failed to contact the programmers, check if the port is specified incorrectly.");
  const auto speeds = r.out.find("The programmer did not answer at any speed tried: 460800 baud.");
  ASSERT_NE(message, std::string::npos) << r.out;
  ASSERT_NE(speeds, std::string::npos) << r.out;
  EXPECT_LT(message, speeds);
  EXPECT_TRUE(contains(r.out, kLogNote)) << r.out;
}

// flashRead keeps its warning for a file it cannot write, and the run is no
// success: exit 33.
TEST(FileFailure, FlashReadIntoAnUnwritableFileEndsWith33) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const fs::path folder = sim.dir() / "taken";
  fs::create_directories(folder);  // a folder stands where the file should go
  const RunResult r =
      sim.runDevice({"flashRead", "-a", "0x08000000", "-l", "16", "-o", folder.string()});
  EXPECT_EQ(r.exitCode, 33) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "WARNING")) << r.out;
  EXPECT_TRUE(contains(r.out, "Failed to save to file " + folder.string())) << r.out;
  EXPECT_TRUE(contains(r.out, kLogNote)) << r.out;

  const fs::path good = sim.dir() / "read.bin";
  const RunResult ok = sim.runDevice({"flashRead", "-a", "0x08000000", "-l", "16", "-o", good});
  EXPECT_EQ(ok.exitCode, 0) << ok.out;
  EXPECT_EQ(fs::file_size(good), 16u);
  EXPECT_FALSE(contains(ok.out, kLogNote)) << "a successful run needs no pointer to the log";
}

// A mistyped command or option gets the nearest name under the parser's
// message; a word far from every name gets nothing more.
TEST(Typing, TheNearestNameIsSuggestedUnderTheParserMessage) {
  struct Case {
    Strings args;
    std::string error;  // the parser's line, as before
    std::string hint;   // the line under it; empty: none
  };
  const Case cases[] = {
      {{"chipinfo"},
       "qrv_prog7: error: argument command: invalid choice: 'chipinfo'",
       "Did you mean 'chipInfo'?"},
      {{"flashRaed", "-d", "/dev/null"},
       "qrv_prog7: error: argument command: invalid choice: 'flashRaed'",
       "Did you mean 'flashRead'?"},
      {{"info", "-d", "/dev/null", "--baudrat3"},
       "qrv_prog7 info: error: unrecognized arguments: --baudrat3",
       "Did you mean '--baudrate'?"},
      {{"info", "--devic3", "/dev/null"},
       "qrv_prog7 info: error: the following arguments are required: -d/--device",
       "Did you mean '--device'?"},
      {{"xyzzyplugh"}, "qrv_prog7: error: argument command: invalid choice: 'xyzzyplugh'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunOptions o;
    o.env = {{"QRV_PROG7_UPDATE_CHECK", "0"}};
    const RunResult r = qrv::test::runProgram(QRV_PROG7_BIN, c.args, o);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    const Strings l = qrv::test::lines(r.err);
    ASSERT_GE(l.size(), 2u) << r.err;
    EXPECT_EQ(l[1].rfind(c.error, 0), 0u) << l[1];
    if (c.hint.empty()) {
      EXPECT_EQ(l.size(), 2u) << r.err;
    } else {
      ASSERT_EQ(l.size(), 3u) << r.err;
      EXPECT_EQ(l[2], c.hint);
    }
  }
}

// On a terminal the boxes are coloured unless NO_COLOR (any value, even
// empty) or TERM=dumb says otherwise. `script` gives the run a terminal.
TEST(Colour, NoColorAndDumbTerminalTurnColourOff) {
  struct Case {
    std::string env;
    bool colour;
  };
  const Case cases[] = {
      {"TERM=xterm", true},
      {"TERM=xterm NO_COLOR=1", false},
      {"TERM=xterm NO_COLOR=", false},
      {"TERM=dumb", false},
  };
  TempDir home("qrv-colour");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    const std::string command = "script -qec \"env -u NO_COLOR " + c.env +
                                " HOME=" + home.path().string() + " QRV_PROG7_UPDATE_CHECK=0 " +
                                QRV_PROG7_BIN + " chipInfo -d /dev/null\" /dev/null";
    const std::string shown = qrv::test::runText(command);
    ASSERT_TRUE(contains(shown, "Failed to open port")) << shown;
    EXPECT_EQ(contains(shown, "\x1b[31m"), c.colour) << shown;
  }
}

// The tuning procedure takes plain binary only: BIN with LZ4 is refused as
// if there were no package, before the target is touched.
TEST(RadioTuneFailure, ACompressedTuningPackageIsRefusedWith64) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const fs::path bin = sim.dir() / "bin";
  fs::create_directories(bin);
  fs::copy_file(QRV_PROG7_BIN, bin / "qrv_prog7");
  for (const auto& family : qrv::ChipFamilies::FAMILIES) {
    qrv::PackageMetadata md;
    md.obj = qrv::QRVProgSign::PKQRV_OBJ_FORMAT_BIN | qrv::QRVProgSign::PKQRV_OBJ_FORMAT_LZ4;
    md.type = qrv::QRVProgSign::PKQRV_TYPE_TUNE;
    md.base_addr = qrv::shipped::mainFlashBase(family.value);
    md.version_app = 0x00010000;
    md.family = family.value;
    md.chip = 1;
    md.timestamp = 1767225600;
    md.image = qrv::shipped::tuneRailImage(QRV_TUNE_RAIL_IDENTITY, md.version_app, family.value);
    // Room that compresses, so the packer has a block to make.
    md.image.resize(md.image.size() + 4096, 0xFF);
    md.file_md5 = qrv::md5Of(md.image);
    const fs::path path = bin / qrv::shipped::tuneRailRelativePath(family.name);
    md.filename = path.filename().string();
    const auto built = qrv::QRVProgSign::_append_header(md);
    ASSERT_TRUE(built.ok()) << built.error_str;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(qrv::writeFileAtomic(path.string(), built.value).ok());
  }
  sim.setBinary((bin / "qrv_prog7").string());
  const RunResult r = sim.runDevice({"radioTune", "-fr", "EU"});
  EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The software does not support tuning for this chip")) << r.out;
  EXPECT_EQ(qrv::test::countOf(sim.subcommands(), sim::SUBCMD_MASS_ERASE), 0u);
}

// A region the chip's band does not have: the message as before, then the
// regions there are.
TEST(RadioTuneFailure, AnUnknownRegionListsTheValidOnes) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const RunResult r = sim.runDevice({"radioTune", "-fr", "XX"});
  EXPECT_EQ(r.exitCode, 27) << r.out << r.err;
  const auto message = r.out.find("This XX frequency is not supported");
  const auto list = r.out.find("Valid regions: EU, ");
  ASSERT_NE(message, std::string::npos) << r.out;
  ASSERT_NE(list, std::string::npos) << r.out;
  EXPECT_LT(message, list);
  for (const char* region : {"US_LR", "EU_LR", "JP"})
    EXPECT_TRUE(contains(r.out.substr(list), region)) << r.out;
}

// The log's folder: QRV_PROG7_LOG_DIR first; otherwise beside the executable,
// and when the file cannot be made there, the user's state folder.
TEST(DebugLog, FolderByOverrideExecutableOrStateFolder) {
  TempDir dir("qrv-logdir");
  const fs::path bin = dir.path() / "bin", state = dir.path() / "state",
                 chosen = dir.path() / "chosen" / "deeper";
  fs::create_directories(bin);
  fs::copy_file(QRV_PROG7_BIN, bin / "qrv_prog7");
  const std::string day = "QRVProg7-" + utcDate() + ".log";
  auto runWith = [&](std::vector<std::pair<std::string, std::string>> env) {
    RunOptions o;
    o.env = std::move(env);
    o.env.emplace_back("XDG_STATE_HOME", state.string());
    o.env.emplace_back("QRV_PROG7_UPDATE_CHECK", "0");
    o.unsetEnv = {"QRV_PROG7_LOG_DIR"};
    return qrv::test::runProgram((bin / "qrv_prog7").string(), {"chipInfo", "-d", "/dev/null"}, o);
  };

  RunResult r = runWith({{"QRV_PROG7_LOG_DIR", chosen.string()}});
  EXPECT_TRUE(fs::is_regular_file(chosen / day));
  EXPECT_FALSE(fs::exists(bin / day));
  EXPECT_TRUE(contains(r.out, kLogNote + (chosen / day).string())) << r.out;

  r = runWith({});
  EXPECT_TRUE(fs::is_regular_file(bin / day));
  EXPECT_TRUE(contains(r.out, kLogNote + (bin / day).string())) << r.out;

  fs::remove(bin / day);
  fs::create_directory(bin / day);  // the file cannot be made beside the executable
  r = runWith({});
  EXPECT_TRUE(fs::is_regular_file(state / "qrv_prog7" / day));
  EXPECT_TRUE(contains(r.out, kLogNote + (state / "qrv_prog7" / day).string())) << r.out;
}

// Frames reach the log once each way: the frame layer logs them, the port
// below it does not repeat them.
TEST(DebugLog, SerialBytesAreLoggedOncePerDirection) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  TempDir logs("qrv-logonce");
  RunOptions o;
  o.env = {{"QRV_PROG7_LOG_DIR", logs.path().string()}};
  const RunResult r = sim.runDevice({"info"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string log = readAll(logs.path() / ("QRVProg7-" + utcDate() + ".log"));
  // The board information request as the host sends it: on no line but the
  // frame layer's own.
  const std::string request = " 01 04 00 FB 09 09";
  std::size_t anywhere = 0, framed = 0;
  for (auto at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
    ++anywhere;
    if (at >= 3 && log.compare(at - 3, 3, ">> ") == 0) ++framed;
  }
  EXPECT_GE(framed, 1u) << log;
  EXPECT_EQ(anywhere, framed) << log;
  EXPECT_FALSE(contains(log, "SerialPort.Write(")) << log;
  EXPECT_FALSE(contains(log, "SerialPort.Read(")) << log;
}

// When a new day's file starts, day files of more than 14 days ago go; a run
// on a day that already has its file removes nothing.
TEST(DebugLog, OldDayFilesGoWhenANewDayStarts) {
  TempDir logs("qrv-logprune");
  const std::time_t now = std::time(nullptr);
  const std::string old_day = "QRVProg7-" + utcDate(now - 20 * 86400) + ".log";
  const std::string kept_day = "QRVProg7-" + utcDate(now - 3 * 86400) + ".log";
  for (const std::string& name : {old_day, kept_day, std::string("notes.txt")})
    std::ofstream(logs.path() / name) << "x";
  RunOptions o;
  o.env = {{"QRV_PROG7_LOG_DIR", logs.path().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  const std::string today = "QRVProg7-" + utcDate() + ".log";
  if (fs::exists(logs.path() / today)) GTEST_SKIP() << "the day changed while setting up";
  qrv::test::runProgram(QRV_PROG7_BIN, {"chipSupport", "-h"}, o);
  EXPECT_TRUE(fs::is_regular_file(logs.path() / today));
  EXPECT_FALSE(fs::exists(logs.path() / old_day));
  EXPECT_TRUE(fs::exists(logs.path() / kept_day));
  EXPECT_TRUE(fs::exists(logs.path() / "notes.txt"));

  // Today's file exists now: an old file that turns up is left to tomorrow.
  std::ofstream(logs.path() / old_day) << "x";
  qrv::test::runProgram(QRV_PROG7_BIN, {"chipSupport", "-h"}, o);
  EXPECT_TRUE(fs::exists(logs.path() / old_day));
}

}  // namespace
