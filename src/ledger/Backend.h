#pragma once
// The two database back-ends behind one small interface: statements with
// positional parameters ($1, $2 ...), every value passed and returned as
// text or NULL. Both engines convert the text to the column's type, so one
// statement text serves both.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qrv::ledger {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct DbResult {
  bool ok = false;
  std::string error;
  std::vector<Row> rows;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Runs one statement with its parameters; rows for a query.
  DbResult run(const std::string& sql, const std::vector<Value>& params = {}) {
    DbResult result;
    const DbResult done = each(sql, params, [&](const Row& row) { result.rows.push_back(row); });
    result.ok = done.ok;
    result.error = done.error;
    return result;
  }
  // The same, handing each row to `row` as it comes instead of keeping them
  // (the row is reused: copy what must outlive the call).
  virtual DbResult each(const std::string& sql, const std::vector<Value>& params,
                        const std::function<void(const Row&)>& row) = 0;
  // The column definition of the record's own number, the one place where
  // the two dialects differ (a table definition, never a statement).
  virtual std::string idColumn() const = 0;
  // The statement that opens a write transaction: SQLite takes its write
  // lock at once, so that two writers queue instead of failing half-way.
  virtual std::string beginWrite() const { return "BEGIN"; }
  // Whether a failure of the last run() was a lost connection or a busy
  // database, worth one more try.
  virtual bool retryable() const { return false; }
};

// A SQLite file, created with its folder when missing; WAL journal and
// synchronous=FULL. Nothing and `error` set when it cannot be opened.
std::unique_ptr<Backend> openSqlite(const std::string& path, std::string& error);
// A PostgreSQL server by its connection URI (libpq).
std::unique_ptr<Backend> openPostgres(const std::string& uri, std::string& error);

}  // namespace qrv::ledger
