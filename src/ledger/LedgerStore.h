#pragma once
// The production ledger's store: records written one transaction each, read
// back newest first with filters. The same tables on SQLite and PostgreSQL,
// created and migrated by the store itself (a schema version table). Every
// failure is a value: the caller decides whether to spool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/LedgerRecord.h"

namespace qrv::ledger {

class Backend;

// The schema version this build writes; older ledgers are migrated up to it.
inline constexpr int LEDGER_SCHEMA_VERSION = 1;

struct Filter {
  std::string since;  // "YYYY-MM-DD", inclusive, UTC
  std::string until;  // "YYYY-MM-DD", inclusive, UTC
  std::string box_uuid;
  std::string chip_uuid;
  std::string dsk;
  bool failed_only = false;
};

struct StoreResult {
  bool ok = false;
  std::string error;
};

class Store {
 public:
  // A SQLite file path or a postgresql:// (postgres://) URI. Opens, creates
  // or migrates; nothing and `error` set on failure.
  static std::unique_ptr<Store> open(const std::string& location, std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes the record in one transaction: its id, and duplicate_of with its
  // reason when an earlier record of another device holds the same DSK (or
  // the same chip holds another DSK), are set in `r`.
  StoreResult append(Record& r);
  // Writes all records in one transaction (bulk loads).
  StoreResult appendAll(std::vector<Record>& records);
  // Records matching the filter, newest first.
  std::optional<std::vector<Record>> query(const Filter& filter, std::string& error);
  // The same, one record at a time (exports of large ledgers); false and
  // `error` set on failure.
  bool each(const Filter& filter, const std::function<void(const Record&)>& record,
            std::string& error);
  // The record with this id; nothing when there is none or on failure.
  std::optional<Record> record(std::int64_t id);
  // Whether a box-log record of this box, log position and chip is held.
  std::optional<bool> holdsLogEntry(const std::string& box_uuid, std::int64_t position,
                                    const std::string& chip_uuid, std::string& error);
  // The schema version found in the store.
  std::optional<int> schemaVersion();

 private:
  explicit Store(std::unique_ptr<Backend> db);
  StoreResult migrate();
  StoreResult insert(Record& r);
  std::unique_ptr<Backend> db_;
};

// True for a location naming a PostgreSQL server.
bool isPostgresLocation(const std::string& location);

}  // namespace qrv::ledger
