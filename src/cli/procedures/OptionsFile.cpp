#include "cli/procedures/OptionsFile.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "packages/SafeFile.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

namespace fs = std::filesystem;

namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string withSeparator(std::string path) {
  if (path.empty() || path.back() != fs::path::preferred_separator)
    path.push_back(fs::path::preferred_separator);
  return path;
}

}  // namespace

std::string qrvUserStoragePath(const std::optional<std::string>& sub) {
  fs::path dir = fs::path(homeDirectory()) / STORAGE_DIR_NAME;
  if (sub) dir /= *sub;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return withSeparator(dir.string());
}

std::string optionsFilePath() {
  return qrvUserStoragePath(std::string(STORAGE_SUBDIR_PROG7)) + OPTIONS_FILE_NAME;
}

std::optional<OptionsRecord> parseOptionsText(std::string_view text) {
  if (text.size() > MAX_OPTIONS_FILE_SIZE) return std::nullopt;
  // Depth is checked while parsing: a deeply nested file is refused before
  // anything walks it recursively (printing, comparing, destroying).
  bool too_deep = false;
  auto depth_check = [&](int depth, OptionsRecord::parse_event_t event, OptionsRecord&) {
    if (event == OptionsRecord::parse_event_t::object_start ||
        event == OptionsRecord::parse_event_t::array_start) {
      // The object itself starts at depth 0, a member's container at 1.
      if (depth > OPTIONS_MAX_DEPTH - 1) too_deep = true;
    }
    return !too_deep;
  };
  OptionsRecord parsed = OptionsRecord::parse(text, depth_check, false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

OptionsRecord func_programmer_get_option() {
  OptionsRecord options = OptionsRecord::object();
  if (auto bytes = readBoundedFile(optionsFilePath(), MAX_OPTIONS_FILE_SIZE)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto parsed = parseOptionsText(text)) options = std::move(*parsed);
  }
  func_programmer_get_option_valid(options);
  return options;
}

void func_programmer_get_option_valid(OptionsRecord& options) {
  const auto it = options.find(OPTIONS_KEY_UART_SAPI_SPEED);
  bool valid = false;
  if (it != options.end() && it->is_number_integer()) {
    const auto speed = it->get<std::int64_t>();
    valid = std::find(QrvProgrammer::UART_SAPI_SPEED.begin(), QrvProgrammer::UART_SAPI_SPEED.end(),
                      speed) != QrvProgrammer::UART_SAPI_SPEED.end();
  }
  if (!valid) options[OPTIONS_KEY_UART_SAPI_SPEED] = UART_SAPI_SPEED_DEFAULT;
}

void func_programmer_set_option(const OptionsRecord& options) {
  // Written beside the file and renamed over it, so that a run that stops
  // half-way never leaves a truncated file; a failure is ignored.
  const std::string text = options.dump(1, '\t');
  writeFileAtomic(optionsFilePath(), view(text));
}

int rememberedSpeed(const OptionsRecord& options) {
  const auto it = options.find(OPTIONS_KEY_UART_SAPI_SPEED);
  if (it == options.end() || !it->is_number_integer()) return UART_SAPI_SPEED_DEFAULT;
  return static_cast<int>(it->get<std::int64_t>());
}

std::vector<int> connectionSpeeds(std::optional<std::int64_t> requested, int remembered) {
  if (requested) return {static_cast<int>(*requested)};
  std::vector<int> speeds = {remembered};
  for (int s : QrvProgrammer::UART_SAPI_SPEED) {
    if (s != remembered) speeds.push_back(s);
  }
  return speeds;
}

}  // namespace qrv::cli
