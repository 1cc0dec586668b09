/*
 * Stores records in one table through a Backend and reads them back. Opening a store migrates it
 * first, so the other methods can count on the tables being there. Writes go from append through
 * appendAll to insert, which looks for duplicates and adds the row inside the transaction
 * appendAll opened. Reads select kColumns and turn each row into a Record by position. The column
 * list, the insert statement, its parameters and recordOf must therefore change together.
 */
#include "ledger/LedgerStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>

#include "ledger/Backend.h"

namespace qrv::ledger {

namespace {

// Every column of a record, in the order the statements below use.
constexpr const char* kColumns =
    "id, started_utc, duration_ms, host, tool_version, command, box_uuid, box_firmware, "
    "chip_uuid, family, chip, packages, options, dsk, qr_text, qr_image, qr_verified, exit_code, "
    "exit_name, last_status, source, log_position, duplicate_of, duplicate_reason";

// The id is left out because the database assigns it; RETURNING hands it back in the same
// statement. The numbers $1 to $23 follow the order of the parameter list in insert().
constexpr const char* kInsert =
    "INSERT INTO ledger_record (started_utc, duration_ms, host, tool_version, command, box_uuid, "
    "box_firmware, chip_uuid, family, chip, packages, options, dsk, qr_text, qr_image, "
    "qr_verified, exit_code, exit_name, last_status, source, log_position, duplicate_of, "
    "duplicate_reason) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
    "$16, $17, $18, $19, $20, $21, $22, $23) RETURNING id";

// The first record of another chip with the same DSK.
constexpr const char* kSameDsk =
    "SELECT id FROM ledger_record WHERE dsk = $1 AND COALESCE(chip_uuid, '') <> "
    "COALESCE(CAST($2 AS TEXT), '') ORDER BY id LIMIT 1";
// The first record of the same chip with another DSK.
constexpr const char* kSameChip =
    "SELECT id FROM ledger_record WHERE chip_uuid = $1 AND dsk IS NOT NULL AND dsk <> $2 "
    "ORDER BY id LIMIT 1";

// In SQL, NULL = NULL is not true. COALESCE turns both sides into empty texts, so an entry without
// a chip is found again by a search without a chip.
constexpr const char* kLogEntryHeld =
    "SELECT id FROM ledger_record WHERE source = 'box-log' AND box_uuid = $1 AND log_position = "
    "CAST($2 AS BIGINT) AND COALESCE(chip_uuid, '') = COALESCE(CAST($3 AS TEXT), '') LIMIT 1";

// One statement for every filter: a filter left out is passed as NULL.
std::string querySql() {
  // The casts give each parameter a type, which PostgreSQL cannot infer from IS NULL alone. Times
  // are compared as text: "2026-01-31" sorts before "2026-01-31T00:00:00.000Z", so a lower bound
  // takes in its whole day. The id settles the order of records with equal start times.
  return std::string("SELECT ") + kColumns +
         " FROM ledger_record"
         " WHERE (CAST($1 AS TEXT) IS NULL OR started_utc >= CAST($1 AS TEXT))"
         " AND (CAST($2 AS TEXT) IS NULL OR started_utc < CAST($2 AS TEXT))"
         " AND (CAST($3 AS TEXT) IS NULL OR box_uuid = CAST($3 AS TEXT))"
         " AND (CAST($4 AS TEXT) IS NULL OR chip_uuid = CAST($4 AS TEXT))"
         " AND (CAST($5 AS TEXT) IS NULL OR dsk = CAST($5 AS TEXT))"
         " AND (CAST($6 AS INTEGER) = 0 OR exit_code <> 0)"
         " ORDER BY started_utc DESC, id DESC";
}

// The steps from each schema version to the next; step i turns version i
// into version i + 1. A new column or table is a new step, never an edit.
std::vector<std::vector<std::string>> migrationSteps(const Backend& db) {
  // migrate() indexes this list by version, so it needs at least LEDGER_SCHEMA_VERSION steps;
  // raise that constant when a step is added.
  return {
      {"CREATE TABLE ledger_record (" + db.idColumn() +
           ", started_utc TEXT NOT NULL, duration_ms BIGINT NOT NULL, host TEXT, "
           "tool_version TEXT, command TEXT NOT NULL, box_uuid TEXT, box_firmware TEXT, "
           "chip_uuid TEXT, family TEXT, chip TEXT, packages TEXT NOT NULL, options TEXT, "
           "dsk TEXT, qr_text TEXT, qr_image TEXT, qr_verified INTEGER, exit_code INTEGER NOT "
           "NULL, exit_name TEXT, last_status BIGINT, source TEXT NOT NULL, log_position BIGINT, "
           "duplicate_of BIGINT, duplicate_reason TEXT)",
       "CREATE INDEX ledger_record_started ON ledger_record (started_utc)",
       "CREATE INDEX ledger_record_dsk ON ledger_record (dsk)",
       "CREATE INDEX ledger_record_chip ON ledger_record (chip_uuid)",
       "CREATE INDEX ledger_record_box_log ON ledger_record (box_uuid, log_position)"},
  };
}

// Stores an empty text as NULL. The duplicate search relies on this with "dsk IS NOT NULL", and
// querySql() takes a NULL as a filter left out.
Value text(const std::string& s) {
  return s.empty() ? Value() : Value(s);
}

template <class T>
Value number(const std::optional<T>& v) {
  return v ? Value(std::to_string(*v)) : Value();
}

std::string textOf(const Value& v) {
  return v.value_or("");
}

template <class T>
std::optional<T> numberOf(const Value& v) {
  // NULL, an empty text and a text that std::stoll refuses all give nothing, so a bad cell does
  // not throw out of a read.
  if (!v || v->empty()) return std::nullopt;
  try {
    return static_cast<T>(std::stoll(*v));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Goes through a holder record so that the column has the same JSON form as the export. No
// packages gives "[]", which satisfies the column's NOT NULL.
std::string packagesJson(const std::vector<PackageFact>& packages) {
  Record holder;
  holder.packages = packages;
  return recordToJson(holder)["packages"].dump();
}

std::vector<PackageFact> packagesFrom(const Value& v) {
  if (!v) return {};
  const nlohmann::json parsed = nlohmann::json::parse(*v, nullptr, false);
  if (parsed.is_discarded()) return {};
  // recordFromJson refuses an object without these three members, so they get filler values; only
  // the packages are taken from the result.
  nlohmann::json j = {{"started_utc", "-"}, {"command", "-"}, {"exit_code", 0}};
  j["packages"] = parsed;
  const std::optional<Record> r = recordFromJson(j);
  return r ? r->packages : std::vector<PackageFact>{};
}

// The indexes follow kColumns, from row[0] for the id to row[23] for the duplicate reason. A
// column inserted in the middle shifts every index after it.
Record recordOf(const Row& row) {
  Record r;
  r.id = numberOf<std::int64_t>(row[0]);
  r.started_utc = textOf(row[1]);
  r.duration_ms = numberOf<std::int64_t>(row[2]).value_or(0);
  r.host = textOf(row[3]);
  r.tool_version = textOf(row[4]);
  r.command = textOf(row[5]);
  r.box_uuid = textOf(row[6]);
  r.box_firmware = textOf(row[7]);
  r.chip_uuid = textOf(row[8]);
  r.family = textOf(row[9]);
  r.chip = textOf(row[10]);
  r.packages = packagesFrom(row[11]);
  r.options = textOf(row[12]);
  r.dsk = textOf(row[13]);
  r.qr_text = textOf(row[14]);
  r.qr_image = textOf(row[15]);
  // Stored as 1 or 0; a NULL leaves the member unset, so "not recorded" survives the round trip.
  if (const auto v = numberOf<int>(row[16])) r.qr_verified = *v != 0;
  r.exit_code = numberOf<int>(row[17]).value_or(0);
  r.exit_name = textOf(row[18]);
  r.last_status = numberOf<std::int64_t>(row[19]);
  r.source = textOf(row[20]);
  r.log_position = numberOf<std::int64_t>(row[21]);
  r.duplicate_of = numberOf<std::int64_t>(row[22]);
  r.duplicate_reason = textOf(row[23]);
  return r;
}

// The day after a "YYYY-MM-DD" date, in the same form; empty when the
// text is not a date.
std::string nextDay(const std::string& date) {
  std::tm tm{};
  if (date.size() != 10 ||
      std::sscanf(date.c_str(), "%4d-%2d-%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3)
    return {};
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm carries an overflowing day into the next month or year: "2026-01-31" becomes January 32
  // and comes out as "2026-02-01".
  tm.tm_mday += 1;
  tm.tm_hour = 12;  // clear of any day-length question
  const std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday);
  return buf;
}

}  // namespace

bool isPostgresLocation(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Store::Store(std::unique_ptr<Backend> db) : db_(std::move(db)) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::open(const std::string& location, std::string& error) {
  // Any location without a PostgreSQL prefix is taken as a SQLite file path.
  std::unique_ptr<Backend> db =
      isPostgresLocation(location) ? openPostgres(location, error) : openSqlite(location, error);
  if (!db) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Store> store(new Store(std::move(db)));
  StoreResult migrated = store->migrate();
  // Two stations creating a new server's tables at once: the loser retries.
  if (!migrated.ok) migrated = store->migrate();
  if (!migrated.ok) {
    error = migrated.error;
    return nullptr;
  }
  return store;
}

std::optional<int> Store::schemaVersion() {
  // MAX over an empty table gives one row holding NULL, which is read as version 0. A missing
  // table makes the query fail and gives nothing, so the two cases stay apart.
  const DbResult r = db_->run("SELECT MAX(version) FROM ledger_schema");
  if (!r.ok) return std::nullopt;
  if (r.rows.empty() || !r.rows[0][0]) return 0;
  return numberOf<int>(r.rows[0][0]);
}

StoreResult Store::migrate() {
  // A ledger of this version (every run but the first) needs no write.
  if (schemaVersion() == LEDGER_SCHEMA_VERSION) return {true, {}};
  // Created before the transaction opens, because on PostgreSQL a failed read of a missing table
  // would abort the transaction around it.
  DbResult r = db_->run("CREATE TABLE IF NOT EXISTS ledger_schema (version INTEGER NOT NULL)");
  if (!r.ok) return {false, r.error};
  r = db_->run(db_->beginWrite());
  if (!r.ok) return {false, r.error};
  auto fail = [&](const std::string& error) {
    db_->run("ROLLBACK");
    return StoreResult{false, error};
  };
  // Read again inside the transaction, since another station may have migrated the ledger after
  // the first check.
  const std::optional<int> found = schemaVersion();
  if (!found) return fail("the ledger's schema version cannot be read");
  // A newer ledger is refused because this build does not know its tables.
  if (*found > LEDGER_SCHEMA_VERSION)
    return fail("the ledger's schema version " + std::to_string(*found) +
                " is newer than this tool's (" + std::to_string(LEDGER_SCHEMA_VERSION) + ")");
  const auto steps = migrationSteps(*db_);
  // A new ledger is at version 0 and runs steps[0]; one already at the current version skips the
  // loop.
  for (int v = *found; v < LEDGER_SCHEMA_VERSION; ++v) {
    for (const std::string& sql : steps[static_cast<std::size_t>(v)]) {
      r = db_->run(sql);
      if (!r.ok) return fail(r.error);
    }
  }
  if (*found < LEDGER_SCHEMA_VERSION) {
    // The table keeps a single row. It changes in the same transaction as the steps, so a failure
    // rolls back the tables and the version together.
    r = db_->run("DELETE FROM ledger_schema");
    if (r.ok)
      r = db_->run("INSERT INTO ledger_schema (version) VALUES ($1)",
                   {std::to_string(LEDGER_SCHEMA_VERSION)});
    if (!r.ok) return fail(r.error);
  }
  r = db_->run("COMMIT");
  if (!r.ok) return fail(r.error);
  return {true, {}};
}

// Expects an open transaction, which appendAll provides. Marks the record came with are dropped
// and worked out again from what the ledger holds now.
StoreResult Store::insert(Record& r) {
  r.duplicate_of.reset();
  r.duplicate_reason.clear();
  if (!r.dsk.empty()) {
    // The DSK on another chip is looked for first and wins over the second check. If record 4
    // holds chip A with DSK X, then chip B with X is marked as a duplicate of 4 for "dsk", and
    // chip A with DSK Y as a duplicate of 4 for "chip". Chip A with X again gets no mark from
    // record 4, so programming a device twice with its own DSK is no duplicate.
    DbResult d = db_->run(kSameDsk, {r.dsk, text(r.chip_uuid)});
    if (!d.ok) return {false, d.error};
    if (!d.rows.empty()) {
      r.duplicate_of = numberOf<std::int64_t>(d.rows[0][0]);
      r.duplicate_reason = DUPLICATE_DSK;
    } else if (!r.chip_uuid.empty()) {
      d = db_->run(kSameChip, {r.chip_uuid, r.dsk});
      if (!d.ok) return {false, d.error};
      if (!d.rows.empty()) {
        r.duplicate_of = numberOf<std::int64_t>(d.rows[0][0]);
        r.duplicate_reason = DUPLICATE_CHIP;
      }
    }
  }
  const std::vector<Value> params = {
      r.started_utc,
      std::to_string(r.duration_ms),
      text(r.host),
      text(r.tool_version),
      r.command,
      text(r.box_uuid),
      text(r.box_firmware),
      text(r.chip_uuid),
      text(r.family),
      text(r.chip),
      packagesJson(r.packages),
      text(r.options),
      text(r.dsk),
      text(r.qr_text),
      text(r.qr_image),
      r.qr_verified ? Value(*r.qr_verified ? "1" : "0") : Value(),
      std::to_string(r.exit_code),
      text(r.exit_name),
      number(r.last_status),
      r.source,
      number(r.log_position),
      number(r.duplicate_of),
      text(r.duplicate_reason),
  };
  const DbResult ins = db_->run(kInsert, params);
  if (!ins.ok) return {false, ins.error};
  // Without a number the caller could not refer to the record, so this counts as a failure and
  // appendAll rolls back.
  if (ins.rows.empty()) return {false, "the ledger returned no record number"};
  r.id = numberOf<std::int64_t>(ins.rows[0][0]);
  return {true, {}};
}

// All or nothing. Each insert sees the rows added before it in the same transaction, so duplicates
// within one batch are marked too.
StoreResult Store::appendAll(std::vector<Record>& records) {
  DbResult r = db_->run(db_->beginWrite());
  if (!r.ok) return {false, r.error};
  for (Record& rec : records) {
    const StoreResult done = insert(rec);
    if (!done.ok) {
      db_->run("ROLLBACK");
      // The rollback removed the rows, so numbers already handed out to earlier records must not
      // stay in them.
      for (Record& back : records) back.id.reset();
      return done;
    }
  }
  r = db_->run("COMMIT");
  if (!r.ok) {
    db_->run("ROLLBACK");
    for (Record& back : records) back.id.reset();
    return {false, r.error};
  }
  return {true, {}};
}

StoreResult Store::append(Record& r) {
  // Works on a copy, so a failed write leaves the caller's record as it was, duplicate marks
  // included. flushSpool relies on this for the records it keeps.
  std::vector<Record> one{r};
  const StoreResult done = appendAll(one);
  if (done.ok) r = one[0];
  return done;
}

std::optional<std::vector<Record>> Store::query(const Filter& f, std::string& error) {
  std::vector<Record> records;
  // A failure discards the records collected so far, so a caller never takes a partial list for a
  // full one.
  if (!each(
          f, [&](const Record& r) { records.push_back(r); }, error))
    return std::nullopt;
  return records;
}

bool Store::each(const Filter& f, const std::function<void(const Record&)>& on_record,
                 std::string& error) {
  std::string until;
  // The filter includes its last day, while the SQL bound excludes its own. "2026-01-31" becomes
  // "before 2026-02-01", which still takes in "2026-01-31T23:59:59.999Z".
  if (!f.until.empty()) {
    until = nextDay(f.until);
    if (until.empty()) {
      error = "not a date: " + f.until;
      return false;
    }
  }
  // Records are handed over while the query runs, so a failure can come after some were delivered.
  // The caller must check the result before treating its output as complete.
  const DbResult r = db_->each(querySql(),
                               {text(f.since), text(until), text(f.box_uuid), text(f.chip_uuid),
                                text(f.dsk), std::string(f.failed_only ? "1" : "0")},
                               [&](const Row& row) { on_record(recordOf(row)); });
  if (!r.ok) error = r.error;
  return r.ok;
}

std::optional<Record> Store::record(std::int64_t id) {
  const DbResult r = db_->run(
      std::string("SELECT ") + kColumns + " FROM ledger_record WHERE id = CAST($1 AS BIGINT)",
      {std::to_string(id)});
  if (!r.ok || r.rows.empty()) return std::nullopt;
  return recordOf(r.rows[0]);
}

// Nothing is returned on a failed query, so that the caller can tell "not held" from "could not be
// checked".
std::optional<bool> Store::holdsLogEntry(const std::string& box_uuid, std::int64_t position,
                                         const std::string& chip_uuid, std::string& error) {
  const DbResult r = db_->run(kLogEntryHeld, {box_uuid, std::to_string(position), text(chip_uuid)});
  if (!r.ok) {
    error = r.error;
    return std::nullopt;
  }
  return !r.rows.empty();
}

}  // namespace qrv::ledger
