// Opening the programmer through the real binary against the virtual
// programmer: the speed order and the remembered speed, the options file, the
// bootloader-mode branch with its question, and the error report's exit codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/SimFixture.h"

namespace {

namespace sim = qrv::sim;

namespace fs = std::filesystem;
using qrv::sim::BoxState;
using qrv::test::contains;
using qrv::test::faultOn;
using qrv::test::RunOptions;
using qrv::test::SimFixture;
using qrv::test::SimFixtureOptions;

// Counts overlapping matches too, because each search resumes one character after the last hit:
// "aa" is found twice in "aaa". An empty part would match at every position and give the text's
// length plus one.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Built on the fixture's own home, so each SimFixture starts with its own remembered speed.
fs::path optionsFile(const SimFixture& sim) {
  return sim.home() / "QRVStorage" / "prog7" / "options.json";
}

// Returns nullopt when the file can't be opened, so a missing file stays distinct from an empty
// one, which gives "". Binary mode keeps the bytes exact for the comparisons with whole file
// texts.
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, since opening a stream does not make them. The temporary
// stream closes at the end of the statement, so the text is on disk before the tool is started.
void writeOptions(const SimFixture& sim, const std::string& text) {
  fs::create_directories(optionsFile(sim).parent_path());
  std::ofstream(optionsFile(sim), std::ios::binary) << text;
}

// The host-link speeds the tool opened the device with, in order, taken from
// the debug log beside the binary ("Port: Init serial:<device> baud:<speed>").
// The device path is unique to the fixture, so runs of other tests do not mix in.
std::vector<int> speedsTried(const SimFixture& sim) {
  // The log is only ever added to, so the result covers every run made so far on this fixture's
  // device, not just the last one.
  const std::string key = "Port: Init serial:" + sim.device() + " baud:";
  std::vector<std::pair<std::string, int>> found;  // (file name, speed) in file order
  // Directory iteration has no defined order, so the file name is kept with each speed for the
  // sort below.
  for (const auto& entry : fs::directory_iterator(fs::path(QRV_PROG7_BIN).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("QRVProg7-", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // The number is parsed from just after the key; std::stoi stops at the first character that
      // is not a digit.
      const auto pos = line.find(key);
      if (pos != std::string::npos)
        found.emplace_back(name, std::stoi(line.substr(pos + key.size())));
    }
  }
  // Runs around midnight can spread over two day files. Sorting by name puts the dated files in
  // day order, and the stable sort keeps the line order within each file.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> speeds;
  for (const auto& [file, speed] : found) speeds.push_back(speed);
  return speeds;
}

SimFixtureOptions atSpeed(int speed) {
  SimFixtureOptions o;
  o.speed = speed;
  return o;
}

// With the box at the last speed of the order, the first run has to pass through 230400 and 460800
// before it gets an answer at 921600 and stores it.
TEST(Connect, FirstRunFallsBackAndLaterRunsStartWithTheRememberedSpeed) {
  SimFixture sim(atSpeed(921600));
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_FALSE(fs::exists(optionsFile(sim)));

  const auto first = sim.runDevice({"info"});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  // The vector stands in parentheses because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(speedsTried(sim), (std::vector<int>{230400, 460800, 921600}));
  EXPECT_EQ(readFile(optionsFile(sim)), "{\n\t\"uart_sapi_sped\": 921600\n}");
  EXPECT_TRUE(contains(first.out, "SAPI                  921600")) << first.out;

  const auto second = sim.runDevice({"info"});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  // Three entries come from the first run, so the second added just one: it opened at 921600
  // straight away.
  EXPECT_EQ(speedsTried(sim), (std::vector<int>{230400, 460800, 921600, 921600}));
  EXPECT_EQ(readFile(optionsFile(sim)), "{\n\t\"uart_sapi_sped\": 921600\n}");
}

TEST(Connect, RememberedSpeedGoesFirstAndOtherKeysKeepTheirOrder) {
  SimFixture sim(atSpeed(230400));
  ASSERT_TRUE(sim.ok()) << sim.error();
  // The remembered 460800 is deliberately not the box's speed, so the run must try it, fall back
  // to 230400 and then replace the stored value.
  writeOptions(sim, R"({"theme": "dark", "uart_sapi_sped": 460800, "list": [1, 2]})");
  const auto r = sim.runDevice({"chipSupport"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(speedsTried(sim), (std::vector<int>{460800, 230400}));
  // The value changes in place between its neighbours, while the file as a whole is laid out again
  // with tabs.
  EXPECT_EQ(readFile(optionsFile(sim)),
            "{\n\t\"theme\": \"dark\",\n\t\"uart_sapi_sped\": 230400,\n\t\"list\": "
            "[\n\t\t1,\n\t\t2\n\t]\n}");
}

TEST(Connect, InvalidOptionsMeanTheDefaultSpeedAndAreLeftAlone) {
  // In turn: text that is not JSON, an array instead of an object, a number that is not accepted
  // as a speed, a speed given as a string, and an empty file.
  const char* texts[] = {"not json", "[460800]", R"({"uart_sapi_sped": 115200})",
                         R"({"uart_sapi_sped": "460800"})", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SimFixture sim(atSpeed(230400));
    ASSERT_TRUE(sim.ok()) << sim.error();
    writeOptions(sim, text);
    const auto r = sim.runDevice({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(speedsTried(sim), std::vector<int>{230400});
    // The answering speed is the remembered (default) one: nothing is written.
    EXPECT_EQ(readFile(optionsFile(sim)), text);
  }
}

TEST(Connect, BaudrateOptionTriesThatSpeedAlone) {
  SimFixture sim(atSpeed(460800));
  ASSERT_TRUE(sim.ok()) << sim.error();
  const auto ok = sim.runDevice({"info", "-b", "460800"});
  ASSERT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  // 230400 is missing here although no speed was remembered yet, so -b replaces the usual order.
  // The speed that answered is still stored.
  EXPECT_EQ(speedsTried(sim), std::vector<int>{460800});
  EXPECT_EQ(readFile(optionsFile(sim)), "{\n\t\"uart_sapi_sped\": 460800\n}");

  // The box still answers at 460800 only. The failed run neither falls back to the remembered
  // speed nor overwrites it.
  const auto wrong = sim.runDevice({"info", "-b", "921600"});
  EXPECT_EQ(wrong.exitCode, 49) << wrong.out << wrong.err;
  EXPECT_TRUE(contains(
      wrong.out, "Failed to contact the programmers, check if the port is specified incorrectly."))
      << wrong.out;
  EXPECT_EQ(speedsTried(sim), (std::vector<int>{460800, 921600}));
  EXPECT_EQ(readFile(optionsFile(sim)), "{\n\t\"uart_sapi_sped\": 460800\n}");
}

TEST(Connect, OptionsFileThatCannotBeWrittenIsIgnored) {
  SimFixture sim(atSpeed(460800));
  ASSERT_TRUE(sim.ok()) << sim.error();
  fs::create_directories(optionsFile(sim));  // a folder where the file should be
  const auto r = sim.runDevice({"info", "-b", "460800"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(optionsFile(sim)));
  EXPECT_FALSE(contains(r.out, "ERROR"));
  // The options folder may hold nothing but the blocking entry, so a temporary file left by the
  // failed write would show up here.
  for (const auto& e : fs::directory_iterator(optionsFile(sim).parent_path()))
    EXPECT_EQ(e.path().filename(), "options.json") << "no temporary file left behind";
}

TEST(Connect, PortThatCannotBeOpenedEndsAtOnceWithCode1) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string missing = (sim.dir() / "no such port").string();
  // Uses run instead of runDevice because the test passes its own -d. The simulated box is running
  // but must see no request.
  const auto r = sim.run({"chipInfo", "-d", missing});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Failed to open port \"" + missing + "\"")) << r.out;
  EXPECT_FALSE(fs::exists(optionsFile(sim)));
  EXPECT_TRUE(sim.requests().empty());
}

TEST(Connect, BootloaderModeAsksWhetherToStartTheApplication) {
  struct Case {
    std::optional<std::string> input;  // none: standard input at its end
    bool starts_app;
    std::size_t prompts;
  };
  // Case does not matter, but the whole word does: "y" and " yes" with its leading space are not
  // taken as answers and bring a second prompt. End of input counts as a refusal after one prompt.
  const Case cases[] = {
      {"YES\n", true, 1}, {"yes\n", true, 1},       {"Yes\n", true, 1},       {"y\nNO\n", false, 2},
      {"NO\n", false, 1}, {" yes\nno\n", false, 2}, {std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or("<eof>"));
    SimFixtureOptions o;
    o.setup = [](BoxState& s) { s.bootloader_mode = true; };
    // A new box for each case, so the subcommands counted below belong to this answer alone.
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    RunOptions ro;
    ro.stdinText = c.input;
    const auto r = sim.runDevice({"chipInfo"}, ro);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out,
                         "You in 'Debug mode'!!!\n        If you wish to return to normal "
                         "mode, then enter \"YES\" otherwise \"NO\""))
        << r.out;
    EXPECT_EQ(count(r.out, "Do you want to continue [yes/no]? "), c.prompts) << r.out;
    EXPECT_EQ(contains(r.out, "SUCCESS"), c.starts_app) << r.out;
    const auto subs = sim.subcommands();
    // The extra parentheses of the call keep its commas from splitting the macro's arguments. The
    // start request must be sent exactly once after a yes and not at all otherwise.
    EXPECT_EQ(std::count(subs.begin(), subs.end(), sim::SUBCMD_SWD_RUN_APP), c.starts_app ? 1 : 0);
    EXPECT_EQ(std::count(subs.begin(), subs.end(), sim::SUBCMD_SWD_CONNECT), 0)
        << "the command itself did not run";
    EXPECT_TRUE(contains(r.out, "BOARD"));
    EXPECT_FALSE(contains(r.out, "SPEED")) << "only the board and serial blocks";
  }
}

TEST(Connect, BootloaderModeWithoutApplicationOnlyWarns) {
  SimFixtureOptions o;
  o.setup = [](BoxState& s) {
    s.bootloader_mode = true;
    // Version 0 stands for a box with no application, which turns the question into a plain
    // warning.
    s.version = 0;
  };
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  RunOptions ro;
  // A yes is waiting on standard input, so if the question were asked, the start request would
  // appear among the subcommands below.
  ro.stdinText = "YES\n";
  const auto r = sim.runDevice({"info"}, ro);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "You don't have firmware on your programmer, use the command 'update' "
                       "to get it"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Do you want to continue"));
  const auto subs = sim.subcommands();
  // Compares the whole list, so a repeated request would fail as well as a different one.
  EXPECT_EQ(subs, std::vector<int>{9}) << "nothing but the board information";
}

TEST(Connect, ErrorReportEndsWith2OrWith56ForLastStatus77) {
  struct Case {
    std::uint32_t status;
    int exit_code;
    const char* caption;
  };
  // The same refused command is reported both times; only the status differs. 30 gives the error
  // caption and exit 2, 77 the warning caption and exit 56.
  for (const Case& c : {Case{30, 2, "***ERROR***"}, Case{77, 56, "***WARNING***"}}) {
    SCOPED_TRACE(c.status);
    SimFixtureOptions o;
    o.faults.push_back(
        faultOn("refuse", sim::SUBCMD_SUPPORT_FAMILY, "status=" + std::to_string(c.status)));
    SimFixture sim(o);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const auto r = sim.runDevice({"chipSupport"});
    EXPECT_EQ(r.exitCode, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.caption)) << r.out;
    EXPECT_TRUE(contains(r.out, "fail cmd:    FB 38")) << r.out;
    EXPECT_FALSE(contains(r.out, "Supported chips"));
  }
}

}  // namespace
