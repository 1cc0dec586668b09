#pragma once
// The local spool: records that could not be written to the ledger wait
// here, one JSON object a line, until a later run writes them. The file is
// always replaced whole through the safe writer, so a crash leaves either
// the old or the new spool, never a torn line.

#include <string>
#include <vector>

#include "ledger/LedgerRecord.h"

namespace qrv::ledger {

class Store;

// Holds the spool for one process at a time (an flock on a file beside it,
// waited for), so that two stations of one host never write a record twice
// or drop one. Released when destroyed; held() is false when the lock file
// cannot be made, and the caller goes on without it.
class SpoolLock {
 public:
  explicit SpoolLock(const std::string& spool_path);
  ~SpoolLock();
  SpoolLock(const SpoolLock&) = delete;
  SpoolLock& operator=(const SpoolLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Adds the record to the spool at `path` (folder created when missing);
// false when the file cannot be written.
bool spoolRecord(const std::string& path, const Record& record);

// The records waiting in the spool, oldest first. Lines that are not a
// record are skipped (counted in `unreadable`).
std::vector<Record> readSpool(const std::string& path, std::size_t* unreadable = nullptr);

struct SpoolFlush {
  std::vector<Record> written;  // with their ids and duplicate marks
  std::size_t left = 0;         // records still waiting
  std::string error;            // the store's failure that stopped the flush
  bool spool_write_failed = false;
};

// Writes the waiting records to the store in order, one transaction each,
// and keeps in the spool those that were not written (an empty spool is
// removed). Stops at the first failure of the store.
SpoolFlush flushSpool(const std::string& path, Store& store);

}  // namespace qrv::ledger
