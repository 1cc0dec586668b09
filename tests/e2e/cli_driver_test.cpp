// The real qrv_prog7 binary: help, parse errors, the debug log beside the
// executable, and a command that parses and reaches its handler.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ReportText.h"
#include "support/RunBinary.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using qrv::test::lines;
using qrv::test::RunOptions;
using qrv::test::RunResult;
using qrv::test::TempDir;
using Strings = std::vector<std::string>;

// Runs the built command-line program as a child process and judges it by its exit code, its two
// output streams and the log file it leaves. Tests mostly go through run, which applies the
// settings of quiet and hands back the captured result. A parse error ends with code 2 and its
// text on stderr, while a command that parses and then fails on the port ends with 1 and its
// message on stdout. Tests about where the log goes first copy the binary into a temporary folder,
// since the log is written beside the executable.
const std::string kBin = QRV_PROG7_BIN;

// Sets the update-check variable to 0 for the child and bounds the run at ten seconds, so a hang
// fails one test instead of stalling the suite.
RunOptions quiet() {
  RunOptions o;
  o.env = {{"QRV_PROG7_UPDATE_CHECK", "0"}};
  o.timeout = std::chrono::seconds(10);
  return o;
}

RunResult run(const Strings& args, const std::string& bin = kBin) {
  return qrv::test::runProgram(bin, args, quiet());
}

// Day logs carry the UTC date, so local time would give the wrong name near midnight. The text
// needs ten characters and a terminator, which fits the 16-byte buffer.
std::string utcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The manual address as the top-level help states it.
std::string manualUrl() {
  const std::string prefix = "Quorvia Programmer manual ";
  // An empty argument list makes the program print its top-level help. If no line has the prefix,
  // the result is empty, so a caller must check it before building an expected text from it.
  for (const auto& line : lines(run({}).out))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

TEST(CliDriver, NoArgumentsPrintsTopLevelHelpAndOpensTheDayLog) {
  // The date is read on both sides of the run because midnight UTC may pass in between; a log of
  // either day is then accepted.
  const std::string before = utcDate();
  const RunResult r = run({});
  const std::string after = utcDate();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Strings l = lines(r.out);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0], "usage: qrv_prog7 [-h] ...");
  EXPECT_EQ(l[2], "Quorvia Programmer tool   00.00.10.00");
  EXPECT_EQ(l[3].rfind("Quorvia Programmer manual ", 0), 0u) << l[3];
  EXPECT_GT(l[3].size(), std::string("Quorvia Programmer manual ").size());
  // Every command is listed, each on its own line with its help text.
  for (const char* word : {"info", "flashProduct", "webPort"}) {
    // The name must stand between two leading blanks and a closing one, so a longer command that
    // merely begins with the same letters does not count.
    bool listed = false;
    for (const auto& line : l)
      listed = listed || line.rfind(std::string("  ") + word + " ", 0) == 0;
    EXPECT_TRUE(listed) << word;
  }

  const fs::path dir = fs::path(kBin).parent_path();
  EXPECT_TRUE(fs::is_regular_file(dir / ("QRVProg7-" + before + ".log")) ||
              fs::is_regular_file(dir / ("QRVProg7-" + after + ".log")))
      << "no day log in " << dir;
}

TEST(CliDriver, HelpOptionPrintsThatParsersHelpOnStdout) {
  // The last case leaves out the required -d and filename, yet help still wins and the exit code
  // stays 0.
  for (const Strings& args : {Strings{"-h"}, Strings{"--help"}, Strings{"info", "-h"},
                              Strings{"slotStore", "--help", "-b", "1"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << args.front();
    EXPECT_EQ(r.err, "");
    const std::string expected =
        args.size() == 1 ? "usage: qrv_prog7 [-h] ..." : "usage: qrv_prog7 " + args.front() + " ";
    EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
  }
}

TEST(CliDriver, ParseErrorsGoToStderrWithExitTwo) {
  struct Case {
    Strings args;
    std::string usage;
    std::string error;
  };
  // The ports named here do not exist, so code 2 also shows that parsing stopped before the port
  // was opened; a failed opening ends with 1, as the flashProduct test below expects. In the third
  // case the first -o is valid and the second is not: a good value does not excuse a later bad
  // one.
  const std::vector<Case> cases = {
      {{"info"},
       "usage: qrv_prog7 info [-h] -d [-b]",
       "qrv_prog7 info: error: the following arguments are required: -d/--device"},
      {{"info", "-d", "/nonexistent/qrv-port", "-b", "115200"},
       "usage: qrv_prog7 info [-h] -d [-b]",
       "qrv_prog7 info: error: argument -b/--baudrate: invalid choice: 115200 (choose from "
       "230400, 460800, 921600)"},
      {{"flashProduct", "-d", "/nonexistent/qrv-port", "-o", "DSK", "-o", "OTHER"},
       "usage: qrv_prog7 flashProduct [-h] [-dp] [-qr] [-fi] [-bi] [-ki] [-sei] [-c] [-o] [-u] -d "
       "[-b]",
       "qrv_prog7 flashProduct: error: argument -o/--options: invalid choice: 'OTHER' (choose from "
       "'DSK', 'NO_LOCK')"},
      {{"slotStore", "-d", "/nonexistent/qrv-port"},
       "usage: qrv_prog7 slotStore [-h] [-i] -d [-b] filename",
       "qrv_prog7 slotStore: error: the following arguments are required: filename"},
      {{"radioTest", "-d", "/nonexistent/qrv-port", "-c", "eleven"},
       "usage: qrv_prog7 radioTest [-h] [-m] [-fr] [-c] [-p] [-t] -d [-b]",
       "qrv_prog7 radioTest: error: argument -c/--channel: invalid int value: 'eleven'"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.usage + "\n" + c.error + "\n");
  }
}

TEST(CliDriver, MaintenanceCommandsAreUnknownInAReleaseBuild) {
  if (run({}).out.find("  update_app ") != std::string::npos)
    GTEST_SKIP() << "developer build: the maintenance commands are registered";
  for (const char* word : {"update_app", "update_bootloader", "update_se"}) {
    const RunResult r = run({word, "fw.pkqrv", "-d", "/nonexistent/qrv-port"});
    EXPECT_EQ(r.exitCode, 2) << word;
    EXPECT_EQ(r.out, "");
    const Strings l = lines(r.err);
    ASSERT_EQ(l.size(), 2u) << r.err;
    EXPECT_EQ(l[0], "usage: qrv_prog7 [-h] ...");
    // Only the start of the error is compared, so the text after the quoted word may change with
    // the set of commands.
    EXPECT_EQ(
        l[1].rfind(
            std::string("qrv_prog7: error: argument command: invalid choice: '") + word + "'", 0),
        0u)
        << l[1];
  }
}

// Repeated -o values parse and reach the production handler, which then
// fails to open the port.
TEST(CliDriver, FlashProductWithRepeatedOptionsReachesItsHandler) {
  const RunResult r =
      run({"flashProduct", "-o", "DSK", "-o", "NO_LOCK", "-d", "/nonexistent/qrv-port"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("Failed to open port \"/nonexistent/qrv-port\""), std::string::npos)
      << r.out;
}

TEST(CliDriver, RadioTestHelpShowsModeHelpLineByLine) {
  const RunResult r = run({"radioTest", "-h"});
  ASSERT_EQ(r.exitCode, 0);
  const Strings l = lines(r.out);
  auto at = std::find_if(l.begin(), l.end(),
                         [](const std::string& s) { return s.rfind("  -m, --mode ", 0) == 0; });
  ASSERT_NE(at, l.end()) << r.out;
  // The column where the help text starts on the option's own line is the indent that the
  // continuation lines must share.
  const std::size_t column = at->find("Transmission mode");
  ASSERT_NE(column, std::string::npos) << *at;
  const Strings modeLines = {"CARRIER: Emit carrier only", "PN9: Send a polynomial x^9 + x^5 + 1",
                             "B10: Send 10101010.... sequence",
                             "PKG: Sends meaningful data from the UUID of the programmer",
                             "MODEM: Allows you to receive meaningful data through PTI and send"};
  // The checks below read up to at[6], so at least seven lines must remain, counting the option's
  // own.
  ASSERT_GT(l.end() - at, 6);
  for (std::size_t k = 0; k < modeLines.size(); ++k)
    EXPECT_EQ(at[k + 1], std::string(column, ' ') + modeLines[k]);
  EXPECT_EQ(at[6].rfind("  -fr, --freq ", 0), 0u) << at[6];
}

TEST(CliDriver, ChipRadioDescriptionPointsToChipInfoManualSection) {
  const std::string url = manualUrl();
  ASSERT_FALSE(url.empty());
  const RunResult r = run({"chipRadio", "--help"});
  ASSERT_EQ(r.exitCode, 0);
  const Strings l = lines(r.out);
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(l[2], "Shows information about the chip connected via SWD to the programmer");
  EXPECT_EQ(l[3], "More information " + url + "#chipInfo");
  EXPECT_EQ(l[4], "");  // the description ends there
}

// The log lives beside the executable: a copy in a folder where the day's log
// cannot be created (a folder stands in its place) still runs normally.
TEST(CliDriver, RunGoesOnWhenTheLogCannotBeOpened) {
  TempDir dir("qrv-cli");
  const fs::path copy = dir.path() / "qrv_prog7";
  fs::copy_file(kBin, copy);
  // A folder bearing the log's exact name makes opening it for writing fail even for root, whom
  // file permissions would not stop.
  fs::create_directory(dir.path() / ("QRVProg7-" + utcDate() + ".log"));
  const RunResult r = run({"info"}, copy.string());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(lines(r.err).front(), "usage: qrv_prog7 info [-h] -d [-b]");
  const RunResult help = run({}, copy.string());
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: qrv_prog7 [-h] ...", 0), 0u);
}

TEST(CliDriver, LogIsCreatedBesideTheExecutableNotTheWorkingDirectory) {
  // Both folders must share a parent, because the relative path used below climbs out of one and
  // down into the other.
  TempDir bin("qrv-cli"), work("qrv-cli");
  const fs::path copy = bin.path() / "qrv_prog7";
  fs::copy_file(kBin, copy);
  RunOptions o = quiet();
  o.workDir = work.path().string();
  const RunResult r = qrv::test::runProgram("../" + bin.path().filename().string() + "/qrv_prog7",
                                            {"chipSupport", "-h"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(bin.path() / ("QRVProg7-" + utcDate() + ".log")));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
