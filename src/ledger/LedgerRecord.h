#pragma once
// One production record: what a run of a programming command did to one
// device, as the ledger stores it and as exports show it. Empty texts and
// absent numbers are stored as NULL and exported as null.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qrv::ledger {

// A package written to the device (or the box, for a firmware update).
struct PackageFact {
  std::string type;     // "APP", "BOOTLOADER", "HEX", "DATA" ...
  std::string version;  // "01.02.00.07"; empty when the package has none
  std::optional<std::uint32_t> crc32;
  std::string sha256;  // of the file, lower-case hex; empty when the file is not on the host
};

inline constexpr const char* SOURCE_HOST = "host";
inline constexpr const char* SOURCE_BOX_LOG = "box-log";

// Why duplicate_of is set.
inline constexpr const char* DUPLICATE_DSK = "dsk";
inline constexpr const char* DUPLICATE_CHIP = "chip";

struct Record {
  std::optional<std::int64_t> id;  // assigned when stored
  std::string started_utc;         // ISO 8601, "2026-01-31T12:00:00.000Z"
  std::int64_t duration_ms = 0;
  std::string host;
  std::string tool_version;
  std::string command;
  std::string box_uuid;      // 16 lower-case hex digits
  std::string box_firmware;  // "app 01.02.00.07, boot ..., se ..."
  std::string chip_uuid;     // 16 lower-case hex digits
  std::string family;
  std::string chip;
  std::vector<PackageFact> packages;
  std::string options;  // "DSK,NO_LOCK"
  std::string dsk;      // eight five-digit groups joined by dashes
  std::string qr_text;
  std::string qr_image;  // path of the image written
  std::optional<bool> qr_verified;
  int exit_code = 0;
  std::string exit_name;
  std::optional<std::int64_t> last_status;  // the box's last status after a refused request
  std::string source = SOURCE_HOST;
  std::optional<std::int64_t> log_position;  // the entry's number in the box's log (box-log)
  std::optional<std::int64_t> duplicate_of;
  std::string duplicate_reason;  // DUPLICATE_DSK or DUPLICATE_CHIP when duplicate_of is set
};

// The JSON Lines form of a record (the export and the spool): every member
// present, null where the record holds nothing.
nlohmann::ordered_json recordToJson(const Record& r);
// The record of a JSON object written by recordToJson; nothing when a
// required member is missing or of the wrong kind.
std::optional<Record> recordFromJson(const nlohmann::json& j);

// The CSV form: the header line and one line per record (RFC 4180 quoting,
// CRLF-free: lines end with "\n").
std::string csvHeader();
std::string csvLine(const Record& r);
// Packages as one cell: "TYPE version crc32 sha256" joined by "; ".
std::string packagesText(const std::vector<PackageFact>& packages);

// "2026-01-31T12:00:00.000Z" for a time in milliseconds since the epoch.
std::string isoUtc(std::int64_t epoch_ms);

}  // namespace qrv::ledger
