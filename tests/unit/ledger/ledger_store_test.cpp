// The ledger's store on SQLite in a temporary folder: creation and
// migration, records read back whole, the filters, duplicate marks, the
// spool, and the read-back of QR images.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "cli/procedures/SmartStartQr.h"
#include "ledger/LedgerSpool.h"
#include "ledger/LedgerStore.h"
#include "ledger/QrImageCheck.h"
#include "support/TempDir.h"

namespace qrv::ledger {
namespace {

namespace fs = std::filesystem;

// A query's first column, or the error text.
std::string sqliteValue(const std::string& path, const std::string& sql) {
  // Opens a connection of its own, so the tests see what is in the file and not what the Store
  // reports about it.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string value;
  // A value comes back only if the statement compiles, yields a row and its first column is not
  // NULL. An UPDATE yields no row: it still runs, but ends in the error branch, so its return
  // value says nothing.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
    value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  else
    value = std::string("error: ") + sqlite3_errmsg(db);
  // The statement has to go first, as sqlite3_close refuses to close a connection with an
  // unfinalized one. Finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// Two arguments shape the record: an empty dsk leaves the QR fields empty and qr_verified unset,
// and a code other than 0 gives a failed record with a last_status. The id stays unset until a
// store or a test fills it.
Record sample(const std::string& started, const std::string& chip, const std::string& dsk,
              int code = 0) {
  Record r;
  r.started_utc = started;
  r.duration_ms = 1234;
  r.host = "station-1";
  r.tool_version = "00.00.10.00";
  r.command = "flashProduct";
  r.box_uuid = "00000000c0ffee01";
  r.box_firmware = "app 00.00.13.5d, se 00.02.02.04";
  r.chip_uuid = chip;
  r.family = "EFR32ZG23";
  r.chip = "EFR32ZG23B020F512IM48";
  // The second package has a zero checksum and no hash, so the sparse form is stored and read back
  // as well.
  r.packages = {{"APP", "01.00.00.02", 0x1234abcdu, std::string(64, 'e')},
                {"BOOT", "00.00.02.05", 0x0u, ""}};
  r.options = "DSK";
  r.dsk = dsk;
  r.qr_text = dsk.empty() ? "" : "9001" + dsk;
  r.qr_image = dsk.empty() ? "" : "/tmp/qr/" + chip + ".png";
  if (!dsk.empty()) r.qr_verified = true;
  r.exit_code = code;
  r.exit_name = code == 0 ? "OK" : "ERROR_PROGRAMMER_CMD";
  if (code != 0) r.last_status = 77;
  return r;
}

// A record without an id becomes -1, which matches no expected list, so it shows as a difference
// instead of throwing.
std::vector<std::int64_t> ids(const std::vector<Record>& records) {
  std::vector<std::int64_t> out;
  for (const Record& r : records) out.push_back(r.id.value_or(-1));
  return out;
}

// Uses EXPECT because the ASSERT macros return without a value and don't compile in a function
// that returns one. After a failure the caller still gets the null pointer.
std::unique_ptr<Store> openOrFail(const std::string& path) {
  std::string error;
  auto store = Store::open(path, error);
  EXPECT_TRUE(store) << error;
  return store;
}

TEST(LedgerStore, CreatesItsTablesInWalModeAndMigratesAnEmptyFile) {
  test::TempDir dir;
  // A folder that does not exist yet, and an empty file someone made.
  const std::string fresh = dir.file("a/b/ledger.sqlite");
  // SQLite takes a file of zero bytes for a new database, so both paths must end up with the same
  // schema.
  const std::string empty = dir.file("empty.sqlite");
  std::ofstream(empty).close();
  for (const std::string& path : {fresh, empty}) {
    {
      // The inner scope closes this store before the file is opened a second time.
      auto store = openOrFail(path);
      ASSERT_TRUE(store);
      EXPECT_EQ(store->schemaVersion(), LEDGER_SCHEMA_VERSION);
      Record r = sample("2026-01-02T03:04:05.006Z", "00000000000000aa", "");
      ASSERT_TRUE(store->append(r).ok);
    }
    // Opened again, nothing is migrated twice and the record is still there.
    auto again = openOrFail(path);
    std::string error;
    EXPECT_EQ(again->query({}, error)->size(), 1u) << error;
    // A second migration that added its version again would make this 2.
    EXPECT_EQ(sqliteValue(path, "SELECT COUNT(*) FROM ledger_schema"), "1");
    // WAL mode is recorded in the database file, so a separate connection sees it too.
    EXPECT_EQ(sqliteValue(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sqliteValue(path, "PRAGMA integrity_check"), "ok");
  }
}

TEST(LedgerStore, RefusesALedgerOfANewerSchemaAndAFileThatIsNoDatabase) {
  test::TempDir dir;
  const std::string newer = dir.file("newer.sqlite");
  // The returned store is dropped at once; what is needed is the ledger file it leaves behind,
  // whose version is then raised beyond what the tool knows.
  openOrFail(newer);
  sqliteValue(newer, "UPDATE ledger_schema SET version = 99");
  const std::string garbage = dir.file("garbage.sqlite");
  // The file must have content: an empty one would be accepted and migrated.
  std::ofstream(garbage) << std::string(4096, 'x');
  for (const std::string& path : {newer, garbage}) {
    std::string error;
    EXPECT_FALSE(Store::open(path, error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  std::string error;
  // Opened once more for its message alone, which has to tell the user that the ledger is newer
  // and not merely unreadable.
  Store::open(newer, error);
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(LedgerStore, RecordsReadBackWholeNewestFirst) {
  test::TempDir dir;
  auto store = openOrFail(dir.file("l.sqlite"));
  Record first = sample("2026-01-02T03:04:05.006Z", "00000000000000aa",
                        "12345-00001-22222-33333-44444-55555-66666-77777");
  Record failed = sample("2026-01-03T00:00:00.000Z", "00000000000000bb", "", 2);
  // Together with the empty host this covers a record with as little as possible in it.
  failed.packages.clear();
  failed.host.clear();  // a value the store holds as NULL
  // append writes the new id into the record it is given, so the originals can be compared whole
  // with what is read back.
  ASSERT_TRUE(store->append(first).ok);
  ASSERT_TRUE(store->append(failed).ok);
  ASSERT_TRUE(first.id && failed.id);
  EXPECT_LT(*first.id, *failed.id);

  std::string error;
  const auto records = store->query({}, error);
  ASSERT_TRUE(records) << error;
  ASSERT_EQ(records->size(), 2u);
  // Comparing the JSON forms checks all the members they carry at once. The failed record was both
  // appended last and started last, so it comes first.
  EXPECT_EQ(recordToJson((*records)[0]), recordToJson(failed));
  EXPECT_EQ(recordToJson((*records)[1]), recordToJson(first));
  // An empty host and an unset qr_verified must come back as null, not as an empty text or false.
  EXPECT_TRUE(recordToJson((*records)[0])["host"].is_null());
  EXPECT_TRUE(recordToJson((*records)[0])["qr_verified"].is_null());
  EXPECT_EQ(store->record(*first.id)->dsk, first.dsk);
}

TEST(LedgerStore, FiltersSelectByDayBoxChipDskAndFailure) {
  test::TempDir dir;
  auto store = openOrFail(dir.file("l.sqlite"));
  // A new store numbers the records 1 to 4 in this order, and the expected lists below rely on it.
  // The times sit on the day boundaries: since 2026-01-02 takes in record 2 at exactly midnight
  // but not record 1 a millisecond earlier, and until 2026-01-02 takes in record 3 at noon but not
  // record 4 at the next midnight.
  std::vector<Record> all = {
      sample("2026-01-01T23:59:59.999Z", "00000000000000a1",
             "00001-00001-00001-00001-00001-00001-00001-00001"),
      sample("2026-01-02T00:00:00.000Z", "00000000000000a2", "", 2),
      sample("2026-01-02T12:00:00.000Z", "00000000000000a3",
             "00003-00003-00003-00003-00003-00003-00003-00003"),
      sample("2026-01-03T00:00:00.000Z", "00000000000000a4", "", 49),
  };
  // One failed record on each box, so that filtering by failure and box together differs from
  // filtering by either alone.
  all[3].box_uuid = "00000000c0ffee02";
  for (Record& r : all) ASSERT_TRUE(store->append(r).ok);

  // An empty text means no restriction on that field. Five of the arguments are strings in a row,
  // so their order matters in the table below.
  auto by = [](std::string since, std::string until, std::string box, std::string chip,
               std::string dsk, bool failed) {
    Filter f;
    f.since = std::move(since);
    f.until = std::move(until);
    f.box_uuid = std::move(box);
    f.chip_uuid = std::move(chip);
    f.dsk = std::move(dsk);
    f.failed_only = failed;
    return f;
  };
  const std::string box1 = "00000000c0ffee01", box2 = "00000000c0ffee02";
  const std::string dsk1 = "00001-00001-00001-00001-00001-00001-00001-00001";
  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::int64_t> expected;  // newest first
  } cases[] = {
      {"none", by("", "", "", "", "", false), {4, 3, 2, 1}},
      {"since is inclusive", by("2026-01-02", "", "", "", "", false), {4, 3, 2}},
      {"until takes the whole day", by("", "2026-01-02", "", "", "", false), {3, 2, 1}},
      {"one day", by("2026-01-02", "2026-01-02", "", "", "", false), {3, 2}},
      {"box", by("", "", box2, "", "", false), {4}},
      {"chip", by("", "", "", "00000000000000a3", "", false), {3}},
      {"dsk", by("", "", "", "", dsk1, false), {1}},
      {"failed", by("", "", "", "", "", true), {4, 2}},
      {"failed of one box", by("", "", box1, "", "", true), {2}},
      {"nothing matches", by("", "", "", "ffffffffffffffff", "", false), {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto got = store->query(c.filter, error);
    // A filter that matches nothing gives an empty list; a missing result means the query itself
    // failed.
    ASSERT_TRUE(got) << c.name << ": " << error;
    EXPECT_EQ(ids(*got), c.expected) << c.name;
  }
}

// Duplicates are marked, not refused: each append succeeds, and the mark names the earlier record
// and the reason.
TEST(LedgerStore, FlagsADskOfAnotherChipAndAChipWithAnotherDsk) {
  test::TempDir dir;
  auto store = openOrFail(dir.file("l.sqlite"));
  const std::string dsk_a = "11111-11111-11111-11111-11111-11111-11111-11111";
  const std::string dsk_b = "22222-22222-22222-22222-22222-22222-22222-22222";
  // The steps build on each other and get the ids 1 to 5. Step 3 brings the DSK of records 1 and 2
  // on another chip and is marked with the first of them, 1. Step 4 brings the chip of record 1
  // with a new DSK. Programming the same pair again, as in step 2, is no duplicate, and neither is
  // a record without a DSK.
  struct Step {
    const char* name;
    std::string chip;
    std::string dsk;
    std::optional<std::int64_t> duplicate_of;
    std::string reason;
  } steps[] = {
      {"first device", "00000000000000c1", dsk_a, {}, ""},
      {"same device again, same DSK", "00000000000000c1", dsk_a, {}, ""},
      {"another chip, same DSK", "00000000000000c2", dsk_a, 1, DUPLICATE_DSK},
      {"first chip, another DSK", "00000000000000c1", dsk_b, 1, DUPLICATE_CHIP},
      {"no DSK at all", "00000000000000c3", "", {}, ""},
  };
  for (const Step& s : steps) {
    Record r = sample("2026-02-01T00:00:00.000Z", s.chip, s.dsk);
    ASSERT_TRUE(store->append(r).ok) << s.name;
    // The mark has to be in the caller's record right after append, so a warning can be given
    // without reading it back; the stored row must agree.
    EXPECT_EQ(r.duplicate_of, s.duplicate_of) << s.name;
    EXPECT_EQ(r.duplicate_reason, s.reason) << s.name;
    EXPECT_EQ(store->record(*r.id)->duplicate_of, s.duplicate_of) << s.name;
  }
}

TEST(LedgerStore, LogEntriesAreMatchedByBoxPositionAndChip) {
  test::TempDir dir;
  auto store = openOrFail(dir.file("l.sqlite"));
  Record r = sample("2026-02-01T00:00:00.000Z", "00000000000000d1", "");
  // The position belongs to the box's own log, so it identifies an entry only together with the
  // box and the chip.
  r.source = SOURCE_BOX_LOG;
  r.log_position = 3;
  ASSERT_TRUE(store->append(r).ok);
  std::string error;
  EXPECT_EQ(store->holdsLogEntry(r.box_uuid, 3, r.chip_uuid, error), true);
  EXPECT_EQ(store->holdsLogEntry(r.box_uuid, 4, r.chip_uuid, error), false);
  EXPECT_EQ(store->holdsLogEntry("00000000c0ffee99", 3, r.chip_uuid, error), false);
  // A log reset starts the positions again: another chip at position 3 is new.
  EXPECT_EQ(store->holdsLogEntry(r.box_uuid, 3, "00000000000000d2", error), false);
}

TEST(LedgerRecordForms, JsonRoundTripsAndCsvQuotesItsCells) {
  Record r = sample("2026-01-02T03:04:05.006Z", "00000000000000aa",
                    "12345-00001-22222-33333-44444-55555-66666-77777");
  r.id = 7;
  // A quote and a comma in one value, the two characters that would break a CSV line if left bare.
  r.host = "line \"A\", station 2";
  // Goes through text, not just through the JSON object, so number and string formats are checked
  // as well.
  const auto back = recordFromJson(nlohmann::json::parse(recordToJson(r).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(recordToJson(*back), recordToJson(r));
  const auto j = recordToJson(r);
  for (const char* member :
       {"id", "started_utc", "duration_ms", "host", "tool_version", "command", "box_uuid",
        "chip_uuid", "family", "chip", "packages", "options", "dsk", "qr_text", "qr_verified",
        "exit_code", "exit_name", "source", "duplicate_of"})
    EXPECT_TRUE(j.contains(member)) << member;
  // The checksum is written as hex digits in a string without a prefix. An ordered_json comparison
  // also fixes the order of the members.
  EXPECT_EQ(j["packages"][0], nlohmann::ordered_json::parse(
                                  R"({"type":"APP","version":"01.00.00.02","crc32":"1234abcd",)"
                                  R"("sha256":")" +
                                  std::string(64, 'e') + "\"}"));
  EXPECT_NE(csvLine(r).find(",\"line \"\"A\"\", station 2\","), std::string::npos) << csvLine(r);
  // As many cells as the header names.
  auto cells = [](const std::string& line) {
    // Counts the commas outside quotes, plus one. A doubled quote flips the state twice and so
    // leaves it unchanged.
    std::size_t n = 1;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) ++n;
    }
    return n;
  };
  EXPECT_EQ(cells(csvLine(r)), cells(csvHeader()));
  // An object that lacks most members is refused, not filled with defaults.
  EXPECT_FALSE(recordFromJson(nlohmann::json::parse(R"({"command":"flashFile"})")));
}

TEST(LedgerSpool, KeepsRecordsInOrderUntilTheStoreTakesThem) {
  test::TempDir dir;
  const std::string spool = dir.file("spool/ledger-spool.jsonl");
  // The spool's folder does not exist yet, so the first write has to create it.
  ASSERT_TRUE(spoolRecord(spool, sample("2026-03-01T00:00:00.000Z", "00000000000000e1", "")));
  ASSERT_TRUE(spoolRecord(spool, sample("2026-03-01T00:00:01.000Z", "00000000000000e2", "")));
  { std::ofstream(spool, std::ios::app) << "not a record\n"; }
  std::size_t unreadable = 0;
  // A line that is no record is counted and skipped, and the good ones around it are kept.
  const auto waiting = readSpool(spool, &unreadable);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(unreadable, 1u);
  EXPECT_EQ(waiting[0].chip_uuid, "00000000000000e1");

  auto store = openOrFail(dir.file("l.sqlite"));
  const SpoolFlush flushed = flushSpool(spool, *store);
  EXPECT_EQ(flushed.written.size(), 2u);
  EXPECT_EQ(flushed.left, 0u);
  // The file must be gone after the flush, even though one of its lines could not be read.
  EXPECT_FALSE(fs::exists(spool));
  std::string error;
  const auto records = store->query({}, error);
  ASSERT_EQ(records->size(), 2u);
  // The query returns the newest first, so the record spooled first is the last one here and has
  // the lower id.
  EXPECT_EQ((*records)[1].chip_uuid, "00000000000000e1");  // written first, started first
  EXPECT_LT(*(*records)[1].id, *(*records)[0].id);
}

TEST(QrImageCheck, ReadsBackTheTextOfAnImageTheToolWrites) {
  test::TempDir dir;
  const std::string text = "900132782003515253545541424344453132333435363738393031323334353637";
  const std::string png = dir.file("label.png");
  ASSERT_TRUE(cli::makeQRImage(png, text));
  EXPECT_EQ(decodeQrImage(png), text);
  const std::string other = dir.file("other.png");
  // One digit more in the image must change the result, which shows that the text really comes
  // from the picture.
  ASSERT_TRUE(cli::makeQRImage(other, text + "0"));
  EXPECT_NE(decodeQrImage(other), text);
  // A file that is no image and a path that does not exist both give no text, and neither may
  // throw.
  std::ofstream(dir.file("not.png")) << "not an image";
  EXPECT_FALSE(decodeQrImage(dir.file("not.png")));
  EXPECT_FALSE(decodeQrImage(dir.file("missing.png")));
}

}  // namespace
}  // namespace qrv::ledger
