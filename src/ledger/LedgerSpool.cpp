/*
 * Keeps unsaved records in a text file and moves them to the store later. Adding and flushing both
 * read the whole file, change the list in memory and write the whole list back. Neither takes the
 * lock itself, so a caller should hold a SpoolLock around the call, or two processes could
 * overwrite each other's changes.
 */
#include "ledger/LedgerSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ledger/LedgerStore.h"
#include "packages/SafeFile.h"

namespace qrv::ledger {

namespace {

// A spool holds the records of a database outage; at about 2 KiB a record
// this is some tens of thousands of runs.
constexpr std::size_t kMaxSpoolBytes = 64u * 1024 * 1024;

// dump() without indentation escapes line breaks inside texts, so a record takes exactly one line.
std::string spoolText(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) text += recordToJson(r).dump() + "\n";
  return text;
}

bool writeSpool(const std::string& path, const std::vector<Record>& records) {
  if (records.empty()) {
    std::error_code ec;
    // Removing a file that does not exist is no error here, so an absent spool counts as success.
    std::filesystem::remove(path, ec);
    return !ec;
  }
  const std::string text = spoolText(records);
  return writeFileAtomic(path,
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         FILE_MODE_SECRET)
      .ok();
}

}  // namespace

SpoolLock::SpoolLock(const std::string& spool_path) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(spool_path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // The lock has its own file because the spool is replaced or removed on writing, and an flock
  // would stay with the old file. O_CLOEXEC keeps a started program from inheriting the descriptor
  // and holding the lock on.
  fd_ = ::open((spool_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SpoolLock::~SpoolLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<Record> readSpool(const std::string& path, std::size_t* unreadable) {
  std::vector<Record> records;
  if (unreadable) *unreadable = 0;
  const ReadFileResult read = readRegularFile(path, kMaxSpoolBytes);
  if (!read.ok()) return records;
  const std::string text(read.data.begin(), read.data.end());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // With exceptions turned off, a broken line gives a discarded value and reading goes on with
    // the next line.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    std::optional<Record> r = j.is_discarded() ? std::nullopt : recordFromJson(j);
    if (r) {
      // The store assigns the number on insertion, so one found in the spool has no meaning.
      r->id.reset();
      records.push_back(std::move(*r));
    } else if (unreadable) {
      ++*unreadable;
    }
  }
  return records;
}

bool spoolRecord(const std::string& path, const Record& record) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return false;
  std::vector<Record> records = readSpool(path);
  records.push_back(record);
  records.back().id.reset();
  return writeSpool(path, records);
}

SpoolFlush flushSpool(const std::string& path, Store& store) {
  SpoolFlush flush;
  std::vector<Record> waiting = readSpool(path);
  if (waiting.empty()) return flush;
  std::size_t done = 0;
  // After the loop, done is the count of stored records and the index of the first one to keep.
  // With five waiting and a failure at the third, done is 2, and three stay in the spool.
  for (; done < waiting.size(); ++done) {
    Record& r = waiting[done];
    const StoreResult written = store.append(r);
    if (!written.ok) {
      flush.error = written.error;
      break;
    }
    flush.written.push_back(r);
  }
  const std::vector<Record> left(waiting.begin() + static_cast<std::ptrdiff_t>(done),
                                 waiting.end());
  flush.left = left.size();
  // Records written but still in the spool would be written twice: the
  // spool is rewritten at once.
  if (done > 0) flush.spool_write_failed = !writeSpool(path, left);
  return flush;
}

}  // namespace qrv::ledger
