// The production ledger end to end: programming runs against the virtual
// programmer leave their records (successful and failed), `ledger` lists and
// exports them, a ledger that cannot be written spools the record until a
// later run, a killed run never leaves half a record, duplicates are flagged
// and the box's own log is imported once.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "StorageTestUtil.h"
#include "ledger/LedgerStore.h"
#include "packages/QRVProgSign.h"
#include "packages/UpdateProfile.h"
#include "sim/Protocol.h"
#include "support/ReportText.h"
#include "support/RunBinary.h"
#include "support/TempDir.h"

namespace qrv {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::Pkg;
using test::SimFixture;
using test::writePkg;
using S = QRVProgSign;

constexpr std::uint32_t kAppBase = 0x08006000, kBootBase = 0x08000000;

// ---- a stored product, as the production tests build it ----

void storeProduct(SimFixture& sim) {
  const test::StoredKey key = test::sealedKey(sim, 11);
  ASSERT_EQ(sim.runDevice({"keyStore", key.text}).exitCode, 0);
  const fs::path d = sim.dir();
  Bytes key_image = {0xFF, 0xFF};
  key_image.insert(key_image.end(), 16, 0xA5);
  key_image.insert(key_image.end(), 4, 0xFF);
  key_image.insert(key_image.end(), 64, 0x5A);
  key_image.insert(key_image.end(), 2, 0xFF);
  writePkg(d / "app.pkqrv", {S::PKQRV_TYPE_APP, kAppBase, 3000, 0x01000002}, key.key, 1);
  writePkg(d / "boot.pkqrv", {S::PKQRV_TYPE_BOOTLOADER, kBootBase, 2000, 0x00000205}, key.key, 2);
  writePkg(d / "key.pkqrv", {S::PKQRV_TYPE_KEY, 0, 0, 1, false, true, 0, key_image}, key.key, 3);
  // Newer than the target's SE, so the box upgrades it.
  writePkg(d / "se.pkqrv", {S::PKQRV_TYPE_SE, 0x08080000, 2048, 0x00020300}, key.key, 4);
  writePkg(d / "ram.pkqrv", {S::PKQRV_TYPE_RAMBOOT, 0x20000000, 1024, 0x01020007, false, false},
           key.key, 5);
  for (const char* f : {"app.pkqrv", "boot.pkqrv", "key.pkqrv", "se.pkqrv", "ram.pkqrv"}) {
    const auto r = sim.runDevice({"slotStore", (d / f).string()});
    ASSERT_EQ(r.exitCode, 0) << f << "\n" << r.out;
  }
}

// ---- the ledger as the runs leave it ----

fs::path defaultLedger(const SimFixture& sim) {
  return sim.home() / ".local" / "share" / "qrv_prog7" / "ledger.sqlite";
}

fs::path spoolFile(const SimFixture& sim) {
  return sim.home() / ".local" / "share" / "qrv_prog7" / "ledger-spool.jsonl";
}

std::vector<ledger::Record> records(const fs::path& path) {
  if (!fs::exists(path)) return {};
  std::string error;
  const auto store = ledger::Store::open(path.string(), error);
  EXPECT_TRUE(store) << error;
  if (!store) return {};
  auto all = store->query({}, error);
  EXPECT_TRUE(all) << error;
  if (!all) return {};
  // Oldest first reads more naturally in the tests.
  std::reverse(all->begin(), all->end());
  return *all;
}

std::string sqliteValue(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string value = "error";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// A run with QRV_PROG7_LEDGER set to `value`.
test::RunOptions ledgerAt(const std::string& value) {
  test::RunOptions o;
  o.env = {{"QRV_PROG7_LEDGER", value}};
  return o;
}

std::string hex16(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string profileFile(const SimFixture& sim) {
  const fs::path profile = sim.dir() / "profile.json";
  std::ofstream(profile) << R"({"s2_keys": 135, "device_type": 7, "device_icon": 1792,
    "vendor": 0, "product_type": 4, "product_id": 1, "version": 258})";
  return profile.string();
}

// Runs of the flash commands, successful and failed, each leave one record
// naming the box, the chip, what was written and how the run ended; runs
// that never reached the programmer, and other commands, leave none.
TEST(Ledger, FlashRunsLeaveOneRecordEachWithTheirOutcome) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::uint64_t box = sim.state([](sim::BoxState& s) { return s.uuid; });
  const std::uint64_t chip = sim.state([](sim::BoxState& s) { return s.target->uuid(); });
  const fs::path bin = sim.dir() / "img.bin";
  std::ofstream(bin, std::ios::binary) << std::string(0x300, '\x5a');

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool locked;
    int code;
    std::string package;  // the package type recorded; empty: none
  } cases[] = {
      {"flashFile", {"flashFile", bin.string(), "-a", "0x08040000"}, false, 0, "BIN"},
      {"flashFile on a locked chip", {"flashFile", bin.string(), "-a", "0x08040000"}, true, 29, ""},
      {"flashData", {"flashData", "-a", "0x08050000", "-da", "01020304"}, false, 0, "DATA"},
      {"flashData on a locked chip",
       {"flashData", "-a", "0x08050000", "-da", "0102"},
       true,
       29,
       ""},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    sim.state([&](sim::BoxState& s) { s.target->setLockState(c.locked ? 1 : 0); });
    const auto r = sim.runDevice(c.args);
    ASSERT_EQ(r.exitCode, c.code) << c.name << "\n" << r.out << r.err;
    const auto all = records(defaultLedger(sim));
    ASSERT_EQ(all.size(), ++expected) << c.name;
    const ledger::Record& rec = all.back();
    EXPECT_EQ(rec.command, c.args[0]) << c.name;
    EXPECT_EQ(rec.exit_code, c.code) << c.name;
    EXPECT_EQ(rec.exit_name, c.code == 0 ? "NUMBER_OK" : "NUMBER_ERROR_CHIP_LOCK") << c.name;
    EXPECT_EQ(rec.box_uuid, hex16(box)) << c.name;
    EXPECT_FALSE(rec.box_firmware.empty()) << c.name;
    EXPECT_EQ(rec.source, "host") << c.name;
    EXPECT_FALSE(rec.host.empty()) << c.name;
    EXPECT_GE(rec.duration_ms, 0) << c.name;
    if (c.package.empty()) {
      EXPECT_TRUE(rec.packages.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(rec.chip_uuid, hex16(chip)) << c.name;
    EXPECT_EQ(rec.chip, "EFR32ZG23B020F512IM48") << c.name;
    ASSERT_EQ(rec.packages.size(), 1u) << c.name;
    EXPECT_EQ(rec.packages[0].type, c.package) << c.name;
    if (c.package == "BIN") {
      EXPECT_EQ(rec.packages[0].sha256, sha256Hex(fileBytes(bin))) << c.name;
      EXPECT_EQ(rec.packages[0].crc32, crc32Of(fileBytes(bin))) << c.name;
    }
  }
  sim.state([](sim::BoxState& s) { s.target->setLockState(0); });
  // No programmer reached, or a command that writes nothing: no record.
  EXPECT_EQ(
      sim.run({"flashData", "-a", "0x08050000", "-da", "01", "-d", "/nonexistent/tty"}).exitCode,
      1);
  EXPECT_EQ(sim.runDevice({"chipInfo"}).exitCode, 0);
  EXPECT_EQ(records(defaultLedger(sim)).size(), expected);
  EXPECT_EQ(sqliteValue(defaultLedger(sim), "PRAGMA integrity_check"), "ok");
}

// A production run with a DSK and a QR label: the record holds the DSK, the
// QR text and its check, and `ledger` shows them in every form.
TEST(Ledger, ProductionRecordHoldsDskAndCheckedQrAndLedgerListsIt) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const fs::path qr = sim.dir() / "qr";
  auto r =
      sim.runDevice({"flashProduct", "-o", "DSK", "-dp", profileFile(sim), "-qr", qr.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::uint64_t chip = sim.state([](sim::BoxState& s) { return s.target->uuid(); });

  auto all = records(defaultLedger(sim));
  ASSERT_EQ(all.size(), 1u);
  const ledger::Record rec = all[0];
  EXPECT_EQ(rec.command, "flashProduct");
  EXPECT_EQ(rec.exit_code, 0);
  EXPECT_EQ(rec.chip_uuid, hex16(chip));
  EXPECT_EQ(rec.options, "DSK");
  EXPECT_EQ(rec.dsk.size(), 8u * 5 + 7) << rec.dsk;
  EXPECT_EQ(rec.qr_image, (qr / (hex16(chip) + ".png")).string());
  EXPECT_EQ(rec.qr_text + "\n", test::runText("zbarimg --raw -q '" + rec.qr_image + "'"));
  EXPECT_EQ(rec.qr_verified, true);
  std::vector<std::string> types;
  for (const auto& p : rec.packages) types.push_back(p.type);
  EXPECT_EQ(types, (std::vector<std::string>{"APP", "BOOT", "KEY", "SE"}));
  EXPECT_TRUE(rec.packages[0].crc32.has_value());

  // The table, the CSV and the JSON Lines all carry the DSK; the filters find it.
  r = sim.run({"ledger"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const std::string& part : {rec.dsk, hex16(chip), std::string("verified")})
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
  r = sim.run({"ledger", "--format", "csv"});
  EXPECT_TRUE(r.out.starts_with("id,started_utc,")) << r.out;
  EXPECT_TRUE(contains(r.out, rec.dsk)) << r.out;
  r = sim.run({"ledger", "--format", "jsonl", "--dsk", rec.dsk});
  const auto j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(j["dsk"], rec.dsk);
  EXPECT_EQ(j["qr_text"], rec.qr_text);
  EXPECT_EQ(j["qr_verified"], true);
  EXPECT_EQ(j["id"], *rec.id);
  EXPECT_TRUE(j["duplicate_of"].is_null());
  EXPECT_EQ(sim.run({"ledger", "--format", "jsonl", "--failed"}).out, "");
  EXPECT_EQ(sim.run({"ledger", "--format", "jsonl", "--chip", "FFFFFFFFFFFFFFFF"}).out, "");
  EXPECT_TRUE(contains(sim.run({"ledger", "--chip", hex16(chip)}).out, rec.dsk));
  // -o writes the export through the safe writer; --json gets the table event.
  const fs::path out = sim.dir() / "export.jsonl";
  ASSERT_EQ(sim.run({"ledger", "--format", "jsonl", "-o", out.string()}).exitCode, 0);
  const Bytes exported = fileBytes(out);
  EXPECT_EQ(nlohmann::json::parse(std::string(exported.begin(), exported.end()))["dsk"], rec.dsk);
  r = sim.run({"ledger", "--json"});
  EXPECT_TRUE(contains(r.out, "\"table\"")) << r.out;
  EXPECT_TRUE(contains(r.out, rec.dsk)) << r.out;
  // Argument mistakes.
  EXPECT_EQ(sim.run({"ledger", "--since", "2026-02-30"}).exitCode, 27);
  EXPECT_EQ(sim.run({"ledger", "--format", "table", "-o", out.string()}).exitCode, 27);
}

// A production the box refuses is recorded with its exit code and the box's
// last status.
TEST(Ledger, RefusedProductionIsRecordedWithTheBoxStatus) {
  test::SimFixtureOptions o;
  o.faults.push_back(test::faultOn("refuse", sim::SUBCMD_SWD_FLASH_RULE, "status=41"));
  SimFixture sim(o);
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const auto r = sim.runDevice({"flashProduct", "-o", "NO_LOCK"});
  ASSERT_EQ(r.exitCode, 2) << r.out << r.err;
  const auto all = records(defaultLedger(sim));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].exit_code, 2);
  EXPECT_EQ(all[0].last_status, 41);
  EXPECT_EQ(all[0].options, "NO_LOCK");
  EXPECT_TRUE(all[0].dsk.empty());
  const auto failed = sim.run({"ledger", "--format", "jsonl", "--failed"});
  EXPECT_EQ(nlohmann::json::parse(failed.out.substr(0, failed.out.find('\n')))["exit_code"], 2);
}

// A ledger that cannot be written (its folder is a file, which stops root
// too) leaves the run's result alone, warns, and spools the record; the next
// run with a working ledger writes the spooled record first, then its own.
TEST(Ledger, UnwritableLedgerSpoolsTheRecordUntilALaterRun) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  std::ofstream(sim.dir() / "afile") << "a file, not a folder";
  const std::string broken = (sim.dir() / "afile" / "ledger.sqlite").string();
  const std::string good = (sim.dir() / "ledger" / "ledger.sqlite").string();
  const std::vector<std::string> write = {"flashData", "-a", "0x08050000", "-da", "01020304"};

  auto r = sim.runDevice(write, ledgerAt(broken));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "could not be recorded in the ledger")) << r.out;
  EXPECT_TRUE(contains(r.out, spoolFile(sim).string())) << r.out;
  // In a JSON run the warning is a message event and the result stays OK.
  std::vector<std::string> json_write = write;
  json_write.push_back("--json");
  r = sim.runDevice(json_write, ledgerAt(broken));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\"level\":\"warning\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "could not be recorded in the ledger")) << r.out;
  ASSERT_TRUE(fs::exists(spoolFile(sim)));

  r = sim.runDevice({"flashData", "-a", "0x08050100", "-da", "0506"}, ledgerAt(good));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "2 records kept from earlier runs were written")) << r.out;
  const auto all = records(good);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].packages.at(0).sha256, sha256Hex(Bytes{1, 2, 3, 4}));
  EXPECT_EQ(all[2].packages.at(0).sha256, sha256Hex(Bytes{5, 6}));
  EXPECT_LT(*all[0].id, *all[2].id);  // the spooled records first
  EXPECT_FALSE(fs::exists(spoolFile(sim)));
  // Off means off: nothing written, nothing spooled.
  r = sim.runDevice(write, ledgerAt("off"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(spoolFile(sim)));
  EXPECT_EQ(records(good).size(), 3u);
  EXPECT_EQ(sim.run({"ledger"}, ledgerAt("off")).exitCode, 0);
}

// Runs killed at any moment (kill -9) leave a database that passes its
// integrity check and holds whole records only.
TEST(Ledger, KilledRunsNeverLeaveHalfARecord) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  const fs::path bin = sim.dir() / "img.bin";
  std::ofstream(bin, std::ios::binary) << std::string(0x2000, '\x33');
  // Kills spread over the run, the last ones near its end where the record
  // is written.
  const auto whole = sim.runDevice({"flashFile", bin.string(), "-a", "0x08044000"});
  ASSERT_EQ(whole.exitCode, 0) << whole.out;
  std::size_t finished = 1;
  for (int step = 0; step < 8; ++step) {
    test::RunOptions o;
    o.env = {{"HOME", sim.home().string()}, {"QRV_PROG7_UPDATE_CHECK", "0"}};
    o.unsetEnv = {"XDG_DATA_HOME", "QRV_PROG7_LEDGER"};
    test::ChildProcess child(
        QRV_PROG7_BIN, {"flashFile", bin.string(), "-a", "0x08044000", "-d", sim.device()}, o);
    ASSERT_TRUE(child.started()) << child.startError();
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 30 * step));
    child.signal(SIGKILL);
    const auto r = child.finish();
    if (r.exitCode == 0) ++finished;
  }
  const fs::path db = defaultLedger(sim);
  EXPECT_EQ(sqliteValue(db, "PRAGMA integrity_check"), "ok");
  const auto all = records(db);
  EXPECT_GE(all.size(), finished);
  for (const ledger::Record& rec : all) {
    EXPECT_EQ(rec.command, "flashFile");
    EXPECT_FALSE(rec.started_utc.empty());
    EXPECT_FALSE(rec.exit_name.empty());
    EXPECT_EQ(rec.packages.size(), 1u);
  }
}

// The same chip flashed again gets another DSK: the second record points at
// the first. A DSK already given to another chip is flagged the same way.
TEST(Ledger, DuplicateChipAndDskAreFlaggedWithTheEarlierRecord) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const std::vector<std::string> product = {"flashProduct", "-o", "DSK", "-o", "NO_LOCK"};
  ASSERT_EQ(sim.runDevice(product).exitCode, 0);
  auto r = sim.runDevice(product);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto all = records(defaultLedger(sim));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].dsk, all[1].dsk);
  EXPECT_EQ(all[1].duplicate_of, all[0].id);
  EXPECT_EQ(all[1].duplicate_reason, "chip");
  EXPECT_TRUE(contains(
      r.out, "was recorded before with another DSK: ledger record " + std::to_string(*all[0].id)))
      << r.out;

  // The box gives the same DSK again once its log is empty; a record of that
  // DSK on another chip is put in front of it.
  sim.state([](sim::BoxState& s) { s.log.clear(); });
  {
    std::string error;
    auto store = ledger::Store::open(defaultLedger(sim).string(), error);
    ASSERT_TRUE(store) << error;
    ledger::Record other = all[0];
    other.chip_uuid = "00000000000000ff";
    other.started_utc = "2026-01-01T00:00:00.000Z";
    ASSERT_TRUE(store->append(other).ok);
  }
  r = sim.runDevice(product);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  all = records(defaultLedger(sim));
  const ledger::Record& last = all.back();
  EXPECT_EQ(last.dsk, all[0].dsk);
  EXPECT_EQ(last.duplicate_reason, "dsk");
  EXPECT_TRUE(contains(r.out, "Duplicate DSK " + last.dsk + ": ledger record")) << r.out;
}

// The box's own log comes in once: a second import adds nothing.
TEST(Ledger, ImportOfTheBoxLogAddsEachEntryOnce) {
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(
        sim.runDevice({"flashProduct", "-o", "DSK", "-o", "NO_LOCK"}, ledgerAt("off")).exitCode, 0);
  EXPECT_FALSE(fs::exists(defaultLedger(sim)));
  auto r = sim.runDevice({"ledger", "--import"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Added 2 of the 2 log entries")) << r.out;
  r = sim.runDevice({"ledger", "--import"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Added 0 of the 2 log entries")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 held already")) << r.out;
  const auto all = records(defaultLedger(sim));
  ASSERT_EQ(all.size(), 2u);
  const std::uint64_t chip = sim.state([](sim::BoxState& s) { return s.target->uuid(); });
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].source, "box-log");
    EXPECT_EQ(all[i].log_position, static_cast<std::int64_t>(i));
    EXPECT_EQ(all[i].chip_uuid, hex16(chip));
    EXPECT_EQ(all[i].dsk.size(), 47u);
  }
  EXPECT_EQ(sim.run({"ledger", "--import"}).exitCode, 26);  // no programmer named
}

// A PostgreSQL server of its own for one test: Debian's binaries, a
// cluster in a temporary folder, reachable only through a Unix socket there.
// Run as "nobody" when the test runs as root (the server refuses root).
class PostgresServer {
 public:
  PostgresServer() {
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec_)) {
      if (fs::exists(entry.path() / "bin" / "initdb")) bin_ = entry.path() / "bin";
    }
    if (bin_.empty()) return;
    root_ = dir_.path() / "pg";
    fs::create_directories(root_);
    if (::geteuid() == 0) {
      // The cluster's owner must reach its folders.
      fs::permissions(dir_.path(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      as_user_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
      ok_ = std::system(("chown nobody:nogroup '" + root_.string() + "'").c_str()) == 0;
      if (!ok_) return;
    }
    ok_ = shell("'" + (bin_ / "initdb").string() + "' -D '" + data() +
                "' -U postgres --auth=trust --no-sync -E UTF8");
  }
  ~PostgresServer() {
    if (running_) stop();
  }
  bool available() const { return !bin_.empty(); }
  bool ok() const { return ok_; }
  bool start() {
    running_ = shell("'" + (bin_ / "pg_ctl").string() + "' -D '" + data() + "' -l '" +
                     (root_ / "log").string() + "' -w -o \"-k '" + root_.string() +
                     "' -c listen_addresses=''\" start");
    return running_;
  }
  bool stop() {
    running_ = false;
    return shell("'" + (bin_ / "pg_ctl").string() + "' -D '" + data() + "' -w -m fast stop");
  }
  std::string uri() const {
    return "postgresql:///postgres?host=" + root_.string() + "&user=postgres";
  }

 private:
  std::string data() const { return (root_ / "data").string(); }
  bool shell(const std::string& command) const {
    return std::system(
               (as_user_ + command + " >>'" + (root_ / "setup.log").string() + "' 2>&1").c_str()) ==
           0;
  }
  test::TempDir dir_{"qrv_pg"};
  fs::path bin_;
  fs::path root_;
  std::string as_user_;
  std::error_code ec_;
  bool ok_ = false;
  bool running_ = false;
};

// On a line's PostgreSQL server: a production run writes its record with
// DSK and QR check and `ledger` shows it; while the server is down the next
// run spools; once it is back, the run after writes both.
TEST(LedgerPostgres, RecordsGoToTheServerAndWaitInTheSpoolWhileItIsDown) {
  PostgresServer pg;
  if (!pg.available())
    GTEST_SKIP() << "no PostgreSQL server binaries (Debian's postgresql package)";
  ASSERT_TRUE(pg.ok()) << "initdb failed";
  ASSERT_TRUE(pg.start());
  SimFixture sim;
  ASSERT_TRUE(sim.ok()) << sim.error();
  storeProduct(sim);
  const fs::path qr = sim.dir() / "qr";
  auto r = sim.runDevice(
      {"flashProduct", "-o", "DSK", "-o", "NO_LOCK", "-dp", profileFile(sim), "-qr", qr.string()},
      ledgerAt(pg.uri()));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "could not be recorded")) << r.out;
  r = sim.run({"ledger", "--format", "jsonl"}, ledgerAt(pg.uri()));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(first["command"], "flashProduct");
  EXPECT_EQ(first["dsk"].get<std::string>().size(), 47u);
  EXPECT_EQ(first["qr_verified"], true);
  EXPECT_FALSE(first["qr_text"].is_null());
  EXPECT_FALSE(fs::exists(defaultLedger(sim)));  // nothing went to the SQLite default

  const std::vector<std::string> write = {"flashData", "-a", "0x08050000", "-da", "0A0B"};
  ASSERT_TRUE(pg.stop());
  r = sim.runDevice(write, ledgerAt(pg.uri()));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "could not be recorded in the ledger")) << r.out;
  EXPECT_TRUE(fs::exists(spoolFile(sim)));

  ASSERT_TRUE(pg.start());
  r = sim.runDevice(write, ledgerAt(pg.uri()));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "1 records kept from earlier runs were written")) << r.out;
  EXPECT_FALSE(fs::exists(spoolFile(sim)));
  std::string error;
  const auto store = ledger::Store::open(pg.uri(), error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->schemaVersion(), ledger::LEDGER_SCHEMA_VERSION);
  const auto all = store->query({}, error);
  ASSERT_TRUE(all) << error;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].command, "flashProduct");
  EXPECT_EQ((*all)[1].command, "flashData");
  EXPECT_LT(*(*all)[1].id, *(*all)[0].id);  // the spooled record went in first
}

}  // namespace
}  // namespace qrv
