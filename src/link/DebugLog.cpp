#include "link/DebugLog.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <memory>
#include <mutex>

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

std::mutex g_mutex;  // guards g_logger replacement; the logger itself is thread-safe
std::shared_ptr<spdlog::logger> g_logger;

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

bool open(const std::string& path) {
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/false);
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
  return true;
}

void close() {
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_mutex);
    logger.swap(g_logger);
  }
  if (logger) logger->flush();
}

bool isOpen() {
  return current() != nullptr;
}

namespace {
thread_local int t_withhold = 0;
}  // namespace

Withhold::Withhold() {
  ++t_withhold;
}
Withhold::~Withhold() {
  --t_withhold;
}
bool withholding() {
  return t_withhold > 0;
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

}  // namespace qrv::dlog
