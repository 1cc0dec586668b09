#pragma once
// The run's debug log: one file per UTC day (see openForRun for its folder),
// appended to, every line "%(levelname)-8s [%(asctime)s]  %(message)s" with local time
// stamps such as "2026-12-14 13:24:29,517". Until open() succeeds every call
// below is a no-op, so library code may log unconditionally. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace qrv::dlog {

// Past this size the day's file stops growing: one line says so, later lines
// are dropped, and the run goes on.
inline constexpr std::size_t DEBUG_LOG_MAX_SIZE = 128u * 1024 * 1024;

// "%s/QRVProg7-%s.log" filled with the directory and today's UTC date.
std::string fileNameFor(const std::string& dir);
// The same for the UTC date of the given moment.
std::string fileNameFor(const std::string& dir, std::time_t when);

// Day files older than this many days are removed when a new day's file is
// started: two weeks of history is enough to look back on a production run.
inline constexpr int DEBUG_LOG_KEEP_DAYS = 14;

// The state folder of the log: $XDG_STATE_HOME/qrv_prog7, by default
// $HOME/.local/state/qrv_prog7; empty when neither variable is set.
std::string stateDirectory();

// Opens the run's log for today: in $QRV_PROG7_LOG_DIR when that is set,
// otherwise beside the executable (`program_dir`) when the file can be made
// there, otherwise in stateDirectory(). Folders are created as needed. When
// today's file is new, day files of more than DEBUG_LOG_KEEP_DAYS ago in that
// folder are removed. Returns false when no folder takes the file.
bool openForRun(const std::string& program_dir);

// Removes the day files ("QRVProg7-YYYY-MM-DD.log") of `dir` whose UTC date
// lies more than `keep_days` days before that of `now`; other files stay.
void removeOldDayFiles(const std::string& dir, std::time_t now, int keep_days);

// The path of the open log file; empty while none is open.
std::string path();

// Opens (creating owner-only, or appending) the log file at the path; a
// symbolic link there is not followed. Returns false when the file cannot be
// opened; the run then goes on without a log.
bool open(const std::string& path, std::size_t max_size = DEBUG_LOG_MAX_SIZE);
void close();
bool isOpen();

void debug(const std::string& message);
void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);

// While at least one SecretScope lives (on any thread), byte dumps made with
// bytesText show only the length and a check value, so that key packages and
// key tokens never reach the log file.
class SecretScope {
 public:
  SecretScope();
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;
};
bool secretActive();

// The bytes as the log shows them: the hex dump of splitHexBuff, or inside a
// SecretScope " <%zu bytes, CRC-32 0x%08X>".
std::string bytesText(std::span<const std::uint8_t> bytes);

}  // namespace qrv::dlog
