/*
 * Turns one line of JSON event output into a ChildLine, and writes JSON lines of its own. The
 * reader looks at the "type" member, sets the kind and fills the fields that belong to it, handing
 * blocks and tables to helpers that write into the same ChildLine. A line that cannot be used
 * comes back as a default ChildLine instead of an error. The writers either add a device to an
 * existing line or build the closing summary, and share one serializer. No state is kept between
 * calls, so lines can be handled in any order.
 */
#include "cli/gang/GangEvents.h"

#include <nlohmann/json.hpp>

#include "console/QRVProgMessageLanguage.h"

namespace qrv::cli {

namespace {

using json = nlohmann::ordered_json;
using L = QRVProgMessageLanguage;

// An indent of -1 keeps the whole value on one line, which a line-based reader depends on. The
// replace handler puts a substitute character in place of invalid UTF-8, where the default handler
// would throw.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Always gives at least one line: empty text yields one empty string, and "a\nb\n" yields "a", "b"
// and an empty third.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', from);
    // When no newline is left, nl is npos and the length becomes huge; substr cuts it to the end
    // of the text.
    lines.push_back(text.substr(from, nl - from));
    if (nl == std::string::npos) return lines;
    from = nl + 1;
  }
}

MessageLevel levelOf(const std::string& name) {
  if (name == "warning") return MessageLevel::Warning;
  if (name == "error") return MessageLevel::Error;
  if (name == "load") return MessageLevel::Load;
  // An unknown or missing level is shown as plain information rather than dropped.
  return MessageLevel::Info;
}

// Refuses an odd length or a foreign character as a whole, never returning part of the bytes.
// Empty text is valid and gives zero bytes. "1F" becomes 1 * 16 + 15 = 31.
std::optional<Bytes> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

// A missing member and one of another type both read as empty text, so callers need no check and
// no exception arises here.
std::string text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void readBlock(const json& j, ChildLine& c) {
  ReportBlock block{text(j, "caption"), {}};
  const auto rows = j.find("rows");
  if (rows != j.end() && rows->is_array()) {
    for (const json& pair : *rows) {
      // A malformed row is skipped alone; the rest of the block is still shown.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        continue;
      const std::string caption = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      block.message_list.emplace_back(caption, value);
      // The row is already in the block at this point, so picking out the uuid does not hide it.
      // The block's caption tells whose uuid it is, and the comparison uses the message texts, so
      // the sender must print the same captions.
      if (caption != L::STRING_CAPTION_UUID) continue;
      if (block.caption == L::STRING_INFO_CAPTION_CENTER_BOARD) c.programmer_uuid = value;
      if (block.caption == L::STRING_CAPTION_CHIP) c.chip_uuid = value;
    }
  }
  c.block = true;
  c.shown = ReportEvent{{std::move(block)}};
}

void readTable(const json& j, ChildLine& c) {
  ReportTable table{text(j, "caption"), {}, {}};
  const auto columns = j.find("columns");
  if (columns != j.end() && columns->is_array())
    for (const json& col : *columns)
      if (col.is_string()) table.row.push_back(col.get<std::string>());
  const auto rows = j.find("rows");
  if (rows != j.end() && rows->is_array())
    for (const json& row : *rows) {
      std::vector<std::string> cells;
      // A cell that is not a string becomes an empty one, so the cells after it keep their
      // columns.
      if (row.is_array())
        for (const json& cell : row)
          cells.push_back(cell.is_string() ? cell.get<std::string>() : std::string());
      table.row_list.push_back(std::move(cells));
    }
  c.shown = TableEvent{std::move(table)};
}

}  // namespace

ChildLine readChildLine(const std::string& line) {
  ChildLine c;
  // With exceptions switched off, text that is not JSON gives a discarded value, which the next
  // line sorts out together with arrays and bare values.
  const json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return c;
  const std::string type = text(j, "type");
  // value() supplies its default for a missing member but throws when the member cannot be
  // converted, such as text under "done".
  try {
    if (type == "start") {
      c.kind = ChildLine::Kind::Start;
    } else if (type == "block") {
      c.kind = ChildLine::Kind::Shown;
      readBlock(j, c);
    } else if (type == "table") {
      c.kind = ChildLine::Kind::Shown;
      readTable(j, c);
    } else if (type == "message") {
      c.kind = ChildLine::Kind::Shown;
      const MessageLevel level = levelOf(text(j, "level"));
      const std::string t = text(j, "text");
      // The error text is also kept in one piece, apart from the split lines meant for display.
      if (level == MessageLevel::Error) c.error = t;
      c.shown = MessageEvent{level, splitLines(t)};
    } else if (type == "dump") {
      const auto bytes = fromHex(text(j, "hex"));
      const auto address = j.find("address");
      // Leaves before the kind is set, so a dump with bad hex, or with a missing or negative
      // address, is not shown.
      if (!bytes || address == j.end() || !address->is_number_unsigned()) return c;
      c.kind = ChildLine::Kind::Shown;
      c.shown = DumpEvent{address->get<std::uint64_t>(), *bytes};
    } else if (type == "progress") {
      c.kind = ChildLine::Kind::Progress;
      c.stage = text(j, "stage");
      c.done = j.value("done", std::uint64_t{0});
      c.total = j.value("total", std::uint64_t{0});
    } else if (type == "waiting") {
      c.kind = ChildLine::Kind::Waiting;
      c.stage = text(j, "text");
    } else if (type == "result") {
      c.kind = ChildLine::Kind::Result;
      c.exit_code = j.value("exit_code", 0);
      c.name = text(j, "name");
    } else if (!type.empty()) {
      // A type not known here is marked as Other, whereas a line without a type keeps the default
      // kind.
      c.kind = ChildLine::Kind::Other;
    }
  } catch (const json::exception&) {
    // A member of the wrong type: the line says nothing we can use.
    return ChildLine{};
  }
  return c;
}

std::string withDevice(const std::string& line, const std::string& port) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  // Replaces a device already present, or else adds it at the end; the other members keep their
  // order because the JSON type is an ordered one. Input that is not an object gives an empty
  // string.
  j["device"] = port;
  return dump(j);
}

std::string summaryJson(const std::vector<BoxSummary>& boxes) {
  // Starting from an explicit array makes an empty run print [] rather than null.
  json list = json::array();
  for (const BoxSummary& b : boxes)
    list.push_back(json{{"device", b.device},
                        {"exit_code", b.exit_code},
                        {"name", b.name},
                        {"elapsed_s", b.elapsed_s}});
  return dump(json{{"type", "summary"}, {"boxes", std::move(list)}});
}

}  // namespace qrv::cli
