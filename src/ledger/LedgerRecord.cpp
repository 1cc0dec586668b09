/*
 * Converts a Record to its text forms and back. recordToJson and recordFromJson are a pair over
 * the same keys: what one writes as null, the other reads back as an empty text or an absent
 * number. The spool stores whole records through this pair, and the store uses it for the packages
 * column, so a changed key affects data already written. The CSV functions only write, and no
 * state is kept between calls.
 */
#include "ledger/LedgerRecord.h"

#include <ctime>

namespace qrv::ledger {

namespace {

using Json = nlohmann::ordered_json;

Json textOrNull(const std::string& s) {
  return s.empty() ? Json(nullptr) : Json(s);
}

template <class T>
Json optOrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A missing key, a null and a value of another type all give an empty text, so a reader sees one
// kind of "nothing".
std::string textOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only JSON integers count: 5 is read, while 5.0 and "5" give nothing.
template <class T>
std::optional<T> numberOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<T>();
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles inner quotes: say
// "hi" becomes "say ""hi""".
std::string csvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

template <class T>
std::string numText(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string();
}

// Pads to eight digits, so 0x1a2b gives "00001a2b".
std::string crcText(std::uint32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the members in the output.
Json recordToJson(const Record& r) {
  Json j;
  j["id"] = optOrNull(r.id);
  j["started_utc"] = r.started_utc;
  j["duration_ms"] = r.duration_ms;
  j["host"] = textOrNull(r.host);
  j["tool_version"] = textOrNull(r.tool_version);
  j["command"] = r.command;
  j["box_uuid"] = textOrNull(r.box_uuid);
  j["box_firmware"] = textOrNull(r.box_firmware);
  j["chip_uuid"] = textOrNull(r.chip_uuid);
  j["family"] = textOrNull(r.family);
  j["chip"] = textOrNull(r.chip);
  // Set before the loop so that a record without packages shows [] and not null.
  j["packages"] = Json::array();
  for (const PackageFact& p : r.packages) {
    Json pj;
    pj["type"] = p.type;
    pj["version"] = textOrNull(p.version);
    pj["crc32"] = p.crc32 ? Json(crcText(*p.crc32)) : Json(nullptr);
    pj["sha256"] = textOrNull(p.sha256);
    j["packages"].push_back(pj);
  }
  j["options"] = textOrNull(r.options);
  j["dsk"] = textOrNull(r.dsk);
  j["qr_text"] = textOrNull(r.qr_text);
  j["qr_image"] = textOrNull(r.qr_image);
  j["qr_verified"] = optOrNull(r.qr_verified);
  j["exit_code"] = r.exit_code;
  j["exit_name"] = r.exit_name;
  j["last_status"] = optOrNull(r.last_status);
  j["source"] = r.source;
  j["log_position"] = optOrNull(r.log_position);
  j["duplicate_of"] = optOrNull(r.duplicate_of);
  j["duplicate_reason"] = textOrNull(r.duplicate_reason);
  return j;
}

std::optional<Record> recordFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Record r;
  r.started_utc = textOf(j, "started_utc");
  r.command = textOf(j, "command");
  const auto code = numberOf<int>(j, "exit_code");
  // The exit code is tested for presence and not for value, because 0 is a valid code.
  if (r.started_utc.empty() || r.command.empty() || !code) return std::nullopt;
  r.exit_code = *code;
  r.id = numberOf<std::int64_t>(j, "id");
  r.duration_ms = numberOf<std::int64_t>(j, "duration_ms").value_or(0);
  r.host = textOf(j, "host");
  r.tool_version = textOf(j, "tool_version");
  r.box_uuid = textOf(j, "box_uuid");
  r.box_firmware = textOf(j, "box_firmware");
  r.chip_uuid = textOf(j, "chip_uuid");
  r.family = textOf(j, "family");
  r.chip = textOf(j, "chip");
  if (const auto it = j.find("packages"); it != j.end() && it->is_array()) {
    for (const auto& pj : *it) {
      // One entry that is not an object rejects the whole record instead of silently losing a
      // package.
      if (!pj.is_object()) return std::nullopt;
      PackageFact p;
      p.type = textOf(pj, "type");
      p.version = textOf(pj, "version");
      const std::string crc = textOf(pj, "crc32");
      if (!crc.empty()) p.crc32 = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
      p.sha256 = textOf(pj, "sha256");
      r.packages.push_back(p);
    }
  }
  r.options = textOf(j, "options");
  r.dsk = textOf(j, "dsk");
  r.qr_text = textOf(j, "qr_text");
  r.qr_image = textOf(j, "qr_image");
  if (const auto it = j.find("qr_verified"); it != j.end() && it->is_boolean())
    r.qr_verified = it->get<bool>();
  r.exit_name = textOf(j, "exit_name");
  r.last_status = numberOf<std::int64_t>(j, "last_status");
  r.source = textOf(j, "source");
  if (r.source.empty()) r.source = SOURCE_HOST;
  r.log_position = numberOf<std::int64_t>(j, "log_position");
  r.duplicate_of = numberOf<std::int64_t>(j, "duplicate_of");
  r.duplicate_reason = textOf(j, "duplicate_reason");
  return r;
}

std::string packagesText(const std::vector<PackageFact>& packages) {
  std::string s;
  for (const PackageFact& p : packages) {
    if (!s.empty()) s += "; ";
    s += p.type;
    s += " " + (p.version.empty() ? std::string("-") : p.version);
    s += " " + (p.crc32 ? crcText(*p.crc32) : std::string("-"));
    s += " " + (p.sha256.empty() ? std::string("-") : p.sha256);
  }
  return s;
}

// These 21 names must stay in the order in which csvLine adds its cells.
std::string csvHeader() {
  return "id,started_utc,duration_ms,host,tool_version,command,box_uuid,box_firmware,chip_uuid,"
         "family,chip,packages,options,dsk,qr_text,qr_verified,exit_code,exit_name,last_status,"
         "source,duplicate_of\n";
}

std::string csvLine(const Record& r) {
  // The id goes first without a comma; add() puts one before each later cell. An absent id
  // therefore leaves an empty first cell and the columns stay aligned.
  std::string line = numText(r.id);
  line.reserve(256);
  auto add = [&](const std::string& cell) {
    line += ',';
    line += csvCell(cell);
  };
  add(r.started_utc);
  add(std::to_string(r.duration_ms));
  add(r.host);
  add(r.tool_version);
  add(r.command);
  add(r.box_uuid);
  add(r.box_firmware);
  add(r.chip_uuid);
  add(r.family);
  add(r.chip);
  add(packagesText(r.packages));
  add(r.options);
  add(r.dsk);
  add(r.qr_text);
  // Three states: an empty cell means that no verification result was recorded, which differs from
  // "false".
  add(r.qr_verified ? (*r.qr_verified ? "true" : "false") : "");
  add(std::to_string(r.exit_code));
  add(r.exit_name);
  add(numText(r.last_status));
  add(r.source);
  add(numText(r.duplicate_of));
  line += '\n';
  return line;
}

// For example, 1500 gives "1970-01-01T00:00:01.500Z". The fixed width lets the store compare and
// sort times as plain text.
std::string isoUtc(std::int64_t epoch_ms) {
  const std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(epoch_ms % 1000));
  return buf;
}

}  // namespace qrv::ledger
