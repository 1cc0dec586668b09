#pragma once
// The run's debug log: one file per UTC day beside the executable, appended
// to, every line "%(levelname)-8s [%(asctime)s]  %(message)s" with local time
// stamps such as "2026-12-14 13:24:29,517". Until open() succeeds every call
// below is a no-op, so library code may log unconditionally. Thread-safe.

#include <ctime>
#include <string>

namespace qrv::dlog {

// "%s/QRVProg7-%s.log" filled with the directory and today's UTC date.
std::string fileNameFor(const std::string& dir);
// The same for the UTC date of the given moment.
std::string fileNameFor(const std::string& dir, std::time_t when);

// Opens (creating or appending) the log file at the path. Returns false when
// the file cannot be opened; the run then goes on without a log.
bool open(const std::string& path);
void close();
bool isOpen();

void debug(const std::string& message);
void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);

// While a Withhold object lives on a thread, the serial layers on that thread
// log the length of what they send and receive instead of its bytes, so that
// requests carrying secrets (key packages) stay out of the log. Nests.
class Withhold {
 public:
  Withhold();
  ~Withhold();
  Withhold(const Withhold&) = delete;
  Withhold& operator=(const Withhold&) = delete;
};
bool withholding();

}  // namespace qrv::dlog
