#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "ledger/Backend.h"

namespace qrv::ledger {

namespace {

// Other stations of the host (another qrv_prog7 run) may hold the write
// lock for the length of one record; waiting this long is generous.
constexpr int kBusyTimeoutMs = 5000;

class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(sqlite3* db) : db_(db) {}
  ~SqliteBackend() override { sqlite3_close_v2(db_); }

  DbResult each(const std::string& sql, const std::vector<Value>& params,
                const std::function<void(const Row&)>& on_row) override {
    DbResult result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      result.error = sqlite3_errmsg(db_);
      return result;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // "$n" is a named parameter to SQLite: its index is looked up by name.
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;
      const int rc = params[i]
                         ? sqlite3_bind_text(stmt, index, params[i]->c_str(),
                                             static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(stmt, index);
      if (rc != SQLITE_OK) {
        result.error = sqlite3_errmsg(db_);
        return result;
      }
    }
    const int columns = sqlite3_column_count(stmt);
    Row row(static_cast<std::size_t>(columns));
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        busy_ = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        result.error = sqlite3_errmsg(db_);
        return result;
      }
      for (int c = 0; c < columns; ++c) {
        Value& cell = row[static_cast<std::size_t>(c)];
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          cell.reset();
          continue;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        cell.emplace().assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
      on_row(row);
    }
    result.ok = true;
    return result;
  }

  std::string idColumn() const override { return "id INTEGER PRIMARY KEY"; }
  std::string beginWrite() const override { return "BEGIN IMMEDIATE"; }
  bool retryable() const override { return busy_; }

 private:
  sqlite3* db_;
  bool busy_ = false;
};

}  // namespace

std::unique_ptr<Backend> openSqlite(const std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) {
    error = parent.string() + ": " + ec.message();
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    error = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Every run closes the file: a checkpoint at each close would write and
  // sync the database file every time. SQLite checkpoints as the log grows.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto backend = std::make_unique<SqliteBackend>(db);
  // WAL keeps readers and the one writer apart; FULL syncs the log at every
  // commit, so a record that was reported written survives a power cut.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
    const DbResult r = backend->run(pragma, {});
    if (!r.ok) {
      error = path + ": " + r.error;
      return nullptr;
    }
  }
  return backend;
}

}  // namespace qrv::ledger
