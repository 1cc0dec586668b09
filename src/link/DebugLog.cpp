#include "link/DebugLog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "link/Frame.h"

namespace qrv::dlog {

namespace {

// The level names the log has always used, padded to 8 columns.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const char* name = "DEBUG";
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      default:
        name = "CRITICAL";
        break;
    }
    std::string padded(name);
    if (padded.size() < 8) padded.resize(8, ' ');
    dest.append(padded.data(), padded.data() + padded.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

// Appends formatted lines to one file, created owner-only (it shows every
// frame of the programmer link), until the file reaches its cap.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(int fd, std::size_t max_size) : fd_(fd), max_size_(max_size) {}
  ~CappedFileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (full_) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Another run may append to the same day's file: its size is asked anew.
    struct stat st {};
    const std::size_t size = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const std::string note = fmt::format(
        "WARNING  the debug log reached its size limit of {} bytes; nothing more is written "
        "to this file\n",
        max_size_);
    if (size + line.size() + note.size() <= max_size_) {
      writeAll(line.data(), line.size());
      return;
    }
    full_ = true;
    if (!endsWith(size, note)) writeAll(note.data(), note.size());
  }
  void flush_() override {}  // every line goes to the file at once

 private:
  void writeAll(const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;  // a full disk must not stop the run
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  // True when the file already ends with the note (an earlier run wrote it).
  bool endsWith(std::size_t size, const std::string& note) const {
    if (size < note.size()) return false;
    std::string tail(note.size(), '\0');
    const ssize_t n =
        ::pread(fd_, tail.data(), tail.size(), static_cast<off_t>(size - note.size()));
    return n == static_cast<ssize_t>(tail.size()) && tail == note;
  }

  int fd_;
  std::size_t max_size_;
  bool full_ = false;
};

std::atomic<int> g_secret_scopes{0};

std::mutex g_mutex;  // guards g_logger and g_path; the logger itself is thread-safe
std::shared_ptr<spdlog::logger> g_logger;
std::string g_path;

constexpr const char* kDayFilePrefix = "QRVProg7-";
constexpr const char* kDayFileSuffix = ".log";
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

// The UTC day number (days since 1970-01-01) of a "YYYY-MM-DD" text.
std::optional<long> dayNumber(const std::string& date) {
  std::tm tm{};
  const char* end = strptime(date.c_str(), "%Y-%m-%d", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<long>(timegm(&tm) / kSecondsPerDay);
}

bool makeFolders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

// Opens today's file in `dir`; when it is new, old day files go.
bool openInFolder(const std::string& dir) {
  if (dir.empty() || !makeFolders(dir)) return false;
  const std::time_t now = std::time(nullptr);
  const std::string file = fileNameFor(dir, now);
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(file, ec));
  if (!open(file)) return false;
  if (!existed) removeOldDayFiles(dir, now, DEBUG_LOG_KEEP_DAYS);
  return true;
}

std::shared_ptr<spdlog::logger> current() {
  std::lock_guard lock(g_mutex);
  return g_logger;
}

void write(spdlog::level::level_enum level, const std::string& message) {
  if (auto logger = current()) logger->log(level, "{}", message);
}

}  // namespace

std::string fileNameFor(const std::string& dir) {
  return fileNameFor(dir, std::time(nullptr));
}

std::string fileNameFor(const std::string& dir, std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return dir + "/QRVProg7-" + date + ".log";
}

std::string stateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/qrv_prog7";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state/qrv_prog7";
  return {};
}

bool openForRun(const std::string& program_dir) {
  const char* chosen = std::getenv("QRV_PROG7_LOG_DIR");
  if (chosen != nullptr && *chosen != '\0') return openInFolder(chosen);
  // A system-wide install has a folder the user cannot write to.
  if (::access(program_dir.c_str(), W_OK) == 0 && openInFolder(program_dir)) return true;
  return openInFolder(stateDirectory());
}

void removeOldDayFiles(const std::string& dir, std::time_t now, int keep_days) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char today_text[16];
  std::strftime(today_text, sizeof today_text, "%Y-%m-%d", &utc);
  const auto today = dayNumber(today_text);
  if (!today) return;
  const std::string prefix = kDayFilePrefix, suffix = kDayFileSuffix;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 10 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const auto day = dayNumber(name.substr(prefix.size(), 10));
    std::error_code type_ec;
    if (!day || *day >= *today - keep_days || !entry.is_regular_file(type_ec)) continue;
    std::filesystem::remove(entry.path(), type_ec);
  }
}

std::string path() {
  std::lock_guard lock(g_mutex);
  return g_path;
}

bool open(const std::string& path, std::size_t max_size) {
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A file left by an older build may be readable by others: it is ours, so
  // it is narrowed to the owner.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto sink = std::make_shared<CappedFileSink>(fd, max_size);
    logger = std::make_shared<spdlog::logger>("qrv_prog7", std::move(sink));
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
    formatter->add_flag<LevelNameFlag>('*').set_pattern("%* [%Y-%m-%d %H:%M:%S,%e]  %v");
    logger->set_formatter(std::move(formatter));
    logger->set_level(spdlog::level::debug);
    // Every line reaches the file at once: the log is read after crashes and
    // while a long command still runs.
    logger->flush_on(spdlog::level::debug);
  } catch (const std::exception&) {
    return false;
  }
  std::lock_guard lock(g_mutex);
  g_logger = std::move(logger);
  g_path = path;
  return true;
}

void close() {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_mutex);
    logger.swap(g_logger);
    g_path.clear();
  }
  if (logger) logger->flush();
}

bool isOpen() {
  return current() != nullptr;
}

void debug(const std::string& message) {
  write(spdlog::level::debug, message);
}
void info(const std::string& message) {
  write(spdlog::level::info, message);
}
void warning(const std::string& message) {
  write(spdlog::level::warn, message);
}
void error(const std::string& message) {
  write(spdlog::level::err, message);
}

SecretScope::SecretScope() {
  ++g_secret_scopes;
}
SecretScope::~SecretScope() {
  --g_secret_scopes;
}
bool secretActive() {
  return g_secret_scopes.load() > 0;
}

std::string bytesText(std::span<const std::uint8_t> bytes) {
  if (!secretActive()) return splitHexBuff(bytes);
  const auto crc = static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()));
  return fmt::format(" <{} bytes, CRC-32 0x{:08X}>", bytes.size(), crc);
}

}  // namespace qrv::dlog
