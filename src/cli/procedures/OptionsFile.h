#pragma once
// The host-side options file (remembered host-link speed and the like) and
// the tool's folder in the user's home.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::cli {

// The options record: the options file's JSON object, key order kept.
using OptionsRecord = nlohmann::ordered_json;

inline constexpr const char* OPTIONS_FILE_NAME = "options.json";
inline constexpr const char* OPTIONS_KEY_UART_SAPI_SPEED = "uart_sapi_sped";
inline constexpr const char* STORAGE_DIR_NAME = "QRVStorage";
inline constexpr const char* STORAGE_SUBDIR_PROG7 = "prog7";
// Remembered host-link speed when the options file holds no valid one.
inline constexpr int UART_SAPI_SPEED_DEFAULT = 230400;

// The user's home + "/QRVStorage/" (+ sub + "/"), created when missing,
// always with a trailing separator.
std::string qrvUserStoragePath(const std::optional<std::string>& sub = std::nullopt);

// Full path of the options file.
std::string optionsFilePath();
// Deepest nesting the options file may have: the object, and members that
// hold plain values or one list/object of plain values.
inline constexpr int OPTIONS_MAX_DEPTH = 2;
// The options object of a file's text; nothing when the text is larger than
// MAX_OPTIONS_FILE_SIZE, nested deeper than OPTIONS_MAX_DEPTH, not JSON or
// not an object.
std::optional<OptionsRecord> parseOptionsText(std::string_view text);
// Reads and validates the options file; a missing, unreadable, oversized,
// too deeply nested or non-object file gives an empty object. Never fails.
OptionsRecord func_programmer_get_option();
// Sets "uart_sapi_sped" to the default unless it is one of the three valid
// speeds. Other keys are left as they are.
void func_programmer_get_option_valid(OptionsRecord& options);
// Replaces the options file: tab-indented JSON, keys in their order, no final
// line break. A failure to write is ignored.
void func_programmer_set_option(const OptionsRecord& options);
// The remembered speed of a validated options record.
int rememberedSpeed(const OptionsRecord& options);
// Speeds to try in order: the given one alone, else the three speeds with the
// remembered one first and the others in their usual order.
std::vector<int> connectionSpeeds(std::optional<std::int64_t> requested, int remembered);

}  // namespace qrv::cli
