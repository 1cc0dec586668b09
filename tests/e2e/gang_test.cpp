// Several programmers with one command (-d with a list of ports): each box
// runs on its own and the summary names each one's result; a faulty box fails
// alone, --fail-fast and an interrupt stop the others cleanly, a box named
// twice fails alone as in use, and the JSON stream keeps to the schema.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "StorageTestUtil.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/RunBinary.h"
#include "support/SimFixture.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::contains;
using test::RunOptions;
using test::RunResult;
using test::SimFixture;
using test::SimFixtureOptions;
using Strings = std::vector<std::string>;

// Starts three simulated programmers and drives the real binary against them with one command
// whose -d holds a list of ports. box() prepares the options of one simulator, start() launches
// three of them, and run() hands the joined ports to the binary. Results are checked from two
// sides: summaryRows() picks a port's rows out of the printed table, while targetBytes(), state()
// and requests() look into the simulator itself. A test that starts boxes more than once must
// empty boxes_ first, because start() appends and at(i) counts from the front.
constexpr std::uint32_t kFlash = 0x08000000;
// Exit code of the whole run when a box fails by itself; that box's own code stands in its summary
// row. A run ended by a signal gives 128 plus the signal number instead.
constexpr int kGangFailed = 70;

SimFixtureOptions box(std::uint64_t uuid, std::vector<sim::FaultRule> faults = {},
                      bool slow = false) {
  SimFixtureOptions o;
  // The UUID is captured by value because the options, and this function with them, outlive the
  // call to box().
  o.setup = [uuid](sim::BoxState& s) { s.uuid = uuid; };
  o.faults = std::move(faults);
  if (slow) {
    // An honest wire at 230400 baud: a large image takes seconds.
    o.engine.throttle = true;
    o.engine.turnaround = std::chrono::milliseconds(1);
  }
  return o;
}

// Sixteen lower-case digits with leading zeros, plus the terminator, fill the 17 bytes exactly.
// kUuids[0] becomes "a1a1a1a100000001", the form in which the summary prints it.
std::string uuidText(std::uint64_t uuid) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(uuid));
  return text;
}

// The rows of the summary table that start with `port`, split at runs of two
// blanks or more: port, programmer UUID, chip UUID, result, exit code, time.
std::vector<Strings> summaryRows(const std::string& out, const std::string& port) {
  std::vector<Strings> rows;
  for (const auto& line : test::lines(out)) {
    const std::string t = test::trim(line);
    // The two blanks after the port keep a port from matching a longer one: "/dev/pts/1" must not
    // pick up the row of "/dev/pts/10". Headings such as "=== port ===" do not start with the port
    // and drop out here too.
    if (t.rfind(port + "  ", 0) != 0) continue;
    Strings cells;
    const std::regex gap(" {2,}");
    // Submatch -1 yields the text between the gaps instead of the gaps. A cell with single blanks,
    // such as "Flash is locked", therefore stays in one piece.
    for (std::sregex_token_iterator it(t.begin(), t.end(), gap, -1), end; it != end; ++it)
      cells.push_back(*it);
    // A line with another number of cells is left out, so a malformed row shows up in the tests as
    // a wrong row count and the indexes 0 to 5 are valid in each row returned.
    if (cells.size() == 6) rows.push_back(cells);
  }
  return rows;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Varied content
// also lets a comparison notice missing or misplaced parts, which an image of equal bytes would
// hide.
Bytes randomImage(std::size_t size, unsigned seed) {
  Bytes image(size);
  std::mt19937 gen(seed);
  for (auto& b : image) b = static_cast<std::uint8_t>(gen());
  return image;
}

void writeFile(const fs::path& path, const Bytes& data) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // command can read the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// No process holds the port: its lock can be taken at once.
bool portFree(const std::string& device) {
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
  // becoming the controlling one of the test process.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of waiting for its holder. The close that
  // follows gives up a lock taken here, so the probe does not occupy the port itself.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Reads the memory of the simulated target directly, without the binary or the wire, so a write is
// not judged by the tool's own report. The lock state is set to 0 for the read and is not put back
// afterwards.
Bytes targetBytes(SimFixture& sim, std::uint32_t addr, std::size_t n) {
  return sim.state([&](sim::BoxState& s) {
    s.target->setLockState(0);
    Bytes out;
    s.target->read(addr, static_cast<std::uint32_t>(n), out);
    return out;
  });
}

class Gang : public ::testing::Test {
 protected:
  void start(SimFixtureOptions a, SimFixtureOptions b, SimFixtureOptions c) {
    boxes_.push_back(std::make_unique<SimFixture>(std::move(a)));
    boxes_.push_back(std::make_unique<SimFixture>(std::move(b)));
    boxes_.push_back(std::make_unique<SimFixture>(std::move(c)));
    for (auto& s : boxes_) ASSERT_TRUE(s->ok()) << s->error();
  }
  SimFixture& at(std::size_t i) { return *boxes_[i]; }
  // The separator goes in front of an entry once something has been joined: {"a", "b"} grows from
  // "a" to "a,b", with no comma at either end.
  std::string list(const Strings& ports) const {
    std::string joined;
    for (const auto& p : ports) joined += (joined.empty() ? "" : ",") + p;
    return joined;
  }
  std::string all() const { return list({port(0), port(1), port(2)}); }
  std::string port(std::size_t i) const { return boxes_[i]->device(); }
  // Appends -d and the device list to a copy of the arguments and launches the binary through the
  // first fixture, whichever boxes are listed. The caller's argument list stays as it was, so a
  // table of cases can be reused.
  RunResult run(Strings args, const std::string& devices, RunOptions o = {}) {
    args.push_back("-d");
    args.push_back(devices);
    return at(0).run(args, std::move(o));
  }

  // Starts a slow flash on three boxes with one command, sends `sig` to that
  // run once every box writes, and checks the summary of the stopped boxes.
  void stopAllWith(int sig);

  // Held by pointer so that a fixture keeps its address while the vector grows; a reference from
  // at() is valid until boxes_ is cleared.
  std::vector<std::unique_ptr<SimFixture>> boxes_;
};

// Indexed like boxes_, and different from each other so that a row which shows another box's data
// is noticed.
constexpr std::uint64_t kUuids[] = {0xA1A1A1A100000001ull, 0xB2B2B2B200000002ull,
                                    0xC3C3C3C300000003ull};

TEST_F(Gang, EachDeviceCommandRunsOnThreeBoxesWithOneCommand) {
  start(box(kUuids[0]), box(kUuids[1]), box(kUuids[2]));
  // One key text opens on every box: they share the factory's internal key.
  for (std::size_t i = 1; i < 3; ++i)
    ASSERT_EQ(at(i).state([](sim::BoxState& s) { return s.internal_key.key; }),
              at(0).state([](sim::BoxState& s) { return s.internal_key.key; }));
  // The key is sealed with box 0 alone. The equality asserted above is what lets the same text and
  // packages work on the other two boxes.
  const test::StoredKey key = test::sealedKey(at(0), 11);
  const fs::path dir = at(0).dir();
  const Bytes image = randomImage(40000, 3);
  writeFile(dir / "image.bin", image);
  // The product: a firmware and a key package, both sealed with the stored key.
  test::writePackage(dir / "app.pkqrv", test::spec(9000, 5, key.key));
  test::writePackage(dir / "key.pkqrv", test::spec(88, 6, key.key, QRVProgSign::PKQRV_TYPE_KEY));
  test::writePackage(dir / "boot.pkqrv",
                     test::spec(4000, 7, key.key, QRVProgSign::PKQRV_TYPE_BOOTLOADER));
  test::writePackage(dir / "se.pkqrv", test::spec(2048, 8, key.key, QRVProgSign::PKQRV_TYPE_SE));

  using Check = std::function<void(SimFixture&)>;
  struct Step {
    Strings args;
    Check check;  // what each box holds afterwards
  };
  // The order matters, since each box keeps its state from step to step: the mass erase removes
  // the image just flashed, the key is stored before the packages sealed with it, and the file
  // count climbs from 1 to 4 before flashProduct leaves one log entry.
  const Step steps[] = {
      {{"flashFile", (dir / "image.bin").string(), "-a", std::to_string(kFlash)},
       [&](SimFixture& s) { EXPECT_EQ(targetBytes(s, kFlash, image.size()), image); }},
      {{"eraseMass"},
       [&](SimFixture& s) { EXPECT_EQ(targetBytes(s, kFlash, 16), Bytes(16, 0xFF)); }},
      {{"keyStore", key.text},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.keys.size(); }), 1u);
       }},
      {{"slotStore", (dir / "app.pkqrv").string()},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.files.size(); }), 1u);
       }},
      {{"slotStore", (dir / "key.pkqrv").string()},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.files.size(); }), 2u);
       }},
      {{"slotStore", (dir / "boot.pkqrv").string()},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.files.size(); }), 3u);
       }},
      {{"slotStore", (dir / "se.pkqrv").string()},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.files.size(); }), 4u);
       }},
      {{"flashProduct", "-o", "NO_LOCK"},
       [&](SimFixture& s) {
         EXPECT_EQ(s.state([](sim::BoxState& b) { return b.log.size(); }), 1u);
       }},
      {{"info"}, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    const RunResult r = run(step.args, all());
    // A failed step ends the test, because the later steps build on what it should have left in
    // the boxes.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto rows = summaryRows(r.out, port(i));
      ASSERT_EQ(rows.size(), 1u) << r.out;
      EXPECT_EQ(rows[0][1], uuidText(kUuids[i])) << r.out;
      EXPECT_EQ(rows[0][3], "done");
      EXPECT_EQ(rows[0][4], "0");
      if (step.check) step.check(at(i));
    }
    if (step.args[0] == "info") {
      // Each box's own report follows the summary under its port, in full.
      for (std::size_t i = 0; i < 3; ++i) {
        const auto heading = r.out.find("=== " + port(i) + " ===");
        ASSERT_NE(heading, std::string::npos) << r.out;
        // The search starts at the heading because the same UUID already stands in the summary
        // table above it.
        EXPECT_NE(r.out.find(uuidText(kUuids[i]), heading), std::string::npos);
        EXPECT_NE(r.out.find("VERSION PROGRAMMER", heading), std::string::npos);
      }
    }
  }
}

TEST_F(Gang, AFaultyBoxFailsAloneWithItsReasonWhileTheOthersFinish) {
  struct Case {
    const char* what;
    sim::FaultRule fault;
    const char* reason;  // in the faulty box's result cell
  };
  const Case cases[] = {
      // The programmer's last status, in words.
      {"refused write", test::faultOn("refuse", sim::SUBCMD_FLASH_WRITE, "status=41,count=-1"),
       "Flash is locked"},
      {"vanished port", *sim::parseFault("vanish:sub=39"), "The programmer gave no status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the new boxes would land behind those of the previous case, and at(1) would
    // still be the earlier faulty one.
    boxes_.clear();
    start(box(kUuids[0]), box(kUuids[1], {c.fault}), box(kUuids[2]));
    const Bytes image = randomImage(30000, 4);
    writeFile(at(0).dir() / "image.bin", image);
    const RunResult r = run(
        {"flashFile", (at(0).dir() / "image.bin").string(), "-a", std::to_string(kFlash)}, all());
    EXPECT_EQ(r.exitCode, kGangFailed) << r.out << r.err;
    for (std::size_t i : {0u, 2u}) {
      const auto rows = summaryRows(r.out, port(i));
      ASSERT_EQ(rows.size(), 1u) << r.out;
      EXPECT_EQ(rows[0][3], "done") << r.out;
      EXPECT_EQ(targetBytes(at(i), kFlash, image.size()), image);
    }
    const auto bad = summaryRows(r.out, port(1));
    ASSERT_EQ(bad.size(), 1u) << r.out;
    // The two faults need not give the same code, so any code but 0 passes here; the reason text
    // on the next line tells them apart.
    EXPECT_NE(bad[0][4], "0");
    EXPECT_TRUE(contains(bad[0][3], c.reason)) << bad[0][3];
    EXPECT_TRUE(contains(r.out, "one or more programmers failed (1 of 3): " + port(1))) << r.out;
    EXPECT_NE(r.out.find("=== " + port(1) + " ==="), std::string::npos) << r.out;
  }
}

TEST_F(Gang, FailFastStopsTheOthersCleanly) {
  // The healthy boxes are slow and the faulty one is not, so the refusal arrives while both others
  // are still writing.
  start(box(kUuids[0], {}, true),
        box(kUuids[1], {test::faultOn("refuse", sim::SUBCMD_FLASH_WRITE, "status=41")}),
        box(kUuids[2], {}, true));
  // At 23 KB/s this image would take about ten seconds on a slow box.
  const Bytes image = randomImage(256 * 1024, 5);
  writeFile(at(0).dir() / "image.bin", image);
  const RunResult r = run({"flashFile", (at(0).dir() / "image.bin").string(), "-a",
                           std::to_string(kFlash), "--fail-fast"},
                          all());
  // The run ends with the gang's code, not with 130, because a failed box and no outside signal
  // stopped it.
  EXPECT_EQ(r.exitCode, kGangFailed) << r.out << r.err;
  for (std::size_t i : {0u, 2u}) {
    const auto rows = summaryRows(r.out, port(i));
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0][3], "stopped") << r.out;
    // SIGINT is 2, so a stopped box shows 130 although the test itself sends no signal.
    EXPECT_EQ(rows[0][4], std::to_string(128 + SIGINT));
    EXPECT_NE(targetBytes(at(i), kFlash, image.size()), image) << "stopped before the end";
    // Stopped cleanly (by the signal, not killed): the port is free again.
    EXPECT_TRUE(portFree(port(i)));
  }
  const auto bad = summaryRows(r.out, port(1));
  ASSERT_EQ(bad.size(), 1u) << r.out;
  EXPECT_EQ(bad[0][3], "Flash is locked");
}

TEST_F(Gang, InterruptOrTerminateStopsEveryBoxAndShowsTheSummary) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    boxes_.clear();
    stopAllWith(sig);
  }
}

TEST_F(Gang, AllIsEveryProgrammerThatAnswers) {
  start(box(kUuids[0]), box(kUuids[1]), box(kUuids[2]));
  RunOptions o;
  // The variable holds the candidate ports, parted by colons. Box 1 is running but not listed, and
  // the middle entry does not exist, so "all" must come down to boxes 0 and 2.
  o.env = {{"QRV_PROG7_PORTS", port(0) + ":/nonexistent/qrv-port:" + port(2)}};
  const RunResult r = run({"info"}, "all", o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (std::size_t i : {0u, 2u}) {
    const auto rows = summaryRows(r.out, port(i));
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0][1], uuidText(kUuids[i]));
    EXPECT_EQ(rows[0][3], "done");
  }
  EXPECT_TRUE(summaryRows(r.out, "/nonexistent/qrv-port").empty()) << "it does not answer";
  EXPECT_TRUE(summaryRows(r.out, port(1)).empty()) << "it is not among the ports";
  EXPECT_TRUE(at(1).requests().empty());

  // None answers: the run ends as a device command without -d does.
  o.env = {{"QRV_PROG7_PORTS", "/nonexistent/qrv-port"}};
  const RunResult none = run({"info"}, "all", o);
  EXPECT_EQ(none.exitCode, 1) << none.out << none.err;
  EXPECT_TRUE(contains(none.out, "No programmer answered")) << none.out;
}

void Gang::stopAllWith(int sig) {
  start(box(kUuids[0], {}, true), box(kUuids[1], {}, true), box(kUuids[2], {}, true));
  const Bytes image = randomImage(256 * 1024, 6);
  writeFile(at(0).dir() / "image.bin", image);
  RunOptions o;
  o.env = {{"HOME", at(0).home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
  // Started as a child instead of through run(), which returns only after the end, since the
  // signal must arrive in the middle. The port list and the environment are therefore given here
  // by hand.
  ChildProcess gang(QRV_PROG7_BIN,
                    {"flashFile", (at(0).dir() / "image.bin").string(), "-a",
                     std::to_string(kFlash), "-d", all()},
                    o);
  ASSERT_TRUE(gang.started()) << gang.startError();
  // Every box is writing.
  for (int i = 0; i < 400; ++i) {
    bool writing = true;
    for (std::size_t b = 0; b < 3; ++b)
      writing = writing && test::countOf(at(b).subcommands(), sim::SUBCMD_FLASH_WRITE) > 0;
    if (writing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Turns a wait that ran out into a failure here; a signal sent before the writes began would not
  // show that a write can be stopped.
  for (std::size_t b = 0; b < 3; ++b)
    ASSERT_GT(test::countOf(at(b).subcommands(), sim::SUBCMD_FLASH_WRITE), 0u);
  gang.signal(sig);
  const RunResult r = gang.finish();
  // The command itself reports the signal it received, 130 for SIGINT and 143 for SIGTERM, while
  // the rows below show 130 in both cases.
  EXPECT_EQ(r.exitCode, 128 + sig) << r.out << r.err;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto rows = summaryRows(r.out, port(i));
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0][3], "stopped") << r.out;
    EXPECT_EQ(rows[0][4], std::to_string(128 + SIGINT)) << "ended by the stop, not killed";
    EXPECT_TRUE(portFree(port(i)));
  }
}

TEST_F(Gang, ABoxNamedTwiceFailsAloneAsInUse) {
  // Box 0 is slow so that its first run still holds the port when the second one tries it: 64 KiB
  // at about 23 KB/s take nearly three seconds.
  start(box(kUuids[0], {}, true), box(kUuids[1]), box(kUuids[2]));
  const Bytes image = randomImage(64 * 1024, 7);
  writeFile(at(0).dir() / "image.bin", image);
  const RunResult r =
      run({"flashFile", (at(0).dir() / "image.bin").string(), "-a", std::to_string(kFlash)},
          list({port(0), port(1), port(0)}));
  EXPECT_EQ(r.exitCode, kGangFailed) << r.out << r.err;
  const auto rows = summaryRows(r.out, port(0));
  ASSERT_EQ(rows.size(), 2u) << r.out;
  int done = 0, in_use = 0;
  // Which of the two entries gets the port first is not fixed, so the results are counted instead
  // of being tied to a row.
  for (const auto& row : rows) {
    done += row[3] == "done";
    in_use += contains(row[3], "The port is in use");
  }
  EXPECT_EQ(done, 1) << r.out;
  EXPECT_EQ(in_use, 1) << r.out;
  EXPECT_EQ(targetBytes(at(0), kFlash, image.size()), image);
  EXPECT_EQ(targetBytes(at(1), kFlash, image.size()), image);
}

TEST_F(Gang, CommandsThatCannotTakeAListAreRefusedBeforeAnyPortIsOpened) {
  start(box(kUuids[0]), box(kUuids[1]), box(kUuids[2]));
  struct Case {
    Strings args;
    std::string devices;
    int code;
    const char* message;
  };
  const std::string two = list({port(0), port(1)});
  const Case cases[] = {
      {{"webPort"}, two, 27, "\"webPort\" serves one programmer"},
      {{"radioTune", "-fr", "EU"}, two, 27, "\"radioTune\" serves one programmer"},
      {{"update", "-p", "/nonexistent/profile.json"}, two, 27, "give --yes"},
      {{"info"}, port(0) + ",," + port(1), 27, "has an empty entry"},
      // Host-only commands take no -d at all, as ever.
      {{"fileInfo", "x.pkqrv"}, two, 2, "unrecognized arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Requests left from the start or an earlier case would make the check at the end of this loop
    // meaningless.
    for (std::size_t i = 0; i < 3; ++i) at(i).clearRequests();
    const RunResult r = run(c.args, c.devices);
    EXPECT_EQ(r.exitCode, c.code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(at(i).requests().empty());
  }
}

TEST_F(Gang, JsonRunPassesEachBoxsEventsWithItsPortAndASummary) {
  start(box(kUuids[0]),
        box(kUuids[1], {test::faultOn("refuse", sim::SUBCMD_FLASH_WRITE, "status=41,count=-1")}),
        box(kUuids[2]));
  writeFile(at(0).dir() / "image.bin", randomImage(20000, 8));
  const Strings args = {
      "flashFile", (at(0).dir() / "image.bin").string(), "-a", std::to_string(kFlash), "-d", all(),
      "--json"};
  RunOptions o;
  o.env = {{"HOME", at(0).home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};

  // The whole stream against the published schema: start first, result last
  // with the process's exit code, nothing on standard error.
  Strings validate = {QRV_VALIDATE_EVENTS, QRV_EVENTS_SCHEMA, QRV_PROG7_BIN};
  // The validator takes its script, the schema and the binary first, then the binary's own
  // arguments. Its exit code 0 speaks for the stream, although the validated command itself ends
  // with 70.
  validate.insert(validate.end(), args.begin(), args.end());
  const RunResult v = test::runProgram("/usr/bin/python3", validate, o);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;

  const RunResult r = test::runProgram(QRV_PROG7_BIN, args, o);
  EXPECT_EQ(r.exitCode, kGangFailed) << r.out << r.err;
  const Strings l = test::lines(r.out);
  // Start, summary and result are the least a run can print; the check also keeps the index
  // l.size() - 2 used below in range.
  ASSERT_GE(l.size(), 3u);
  // Between the run's own start and its summary and result, every event
  // names its box; each box's run has its start and result.
  std::map<std::string, Strings> types;
  // Skips the first line and the last two. The bound is written as i + 2 because l.size() - 2
  // would wrap around for a shorter list.
  for (std::size_t i = 1; i + 2 < l.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l[i], m, std::regex(R"re("device":"([^"]*)")re"))) << l[i];
    std::smatch t;
    ASSERT_TRUE(std::regex_search(l[i], t, std::regex(R"re("type":"([a-z]+)")re")));
    types[m[1]].push_back(t[1]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    // operator[] creates an empty list for a port that sent no events, so this must stop the test
    // before front() and back() are called on it.
    ASSERT_FALSE(types[port(i)].empty()) << r.out;
    EXPECT_EQ(types[port(i)].front(), "start");
    EXPECT_EQ(types[port(i)].back(), "result");
  }
  EXPECT_TRUE(contains(l[l.size() - 2], R"("type":"summary")")) << l[l.size() - 2];
  // The summary keeps the box's own code, 2 for the refused write, while the result line after it
  // carries the code of the whole run.
  EXPECT_TRUE(contains(l[l.size() - 2], "\"device\":\"" + port(1) + "\",\"exit_code\":2"))
      << l[l.size() - 2];
  EXPECT_TRUE(contains(l.back(), R"("exit_code":70,"name":"NUMBER_ERROR_GANG_FAILED")"))
      << l.back();
}

}  // namespace
}  // namespace qrv
