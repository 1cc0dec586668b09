/*
 * Renders an event as JSON text for scripts. eventJson dispatches on the event's type to the
 * matching overload of ToJson, which builds an object whose keys keep their insertion order and
 * passes it to dump. Tables and report blocks go through helpers that strip the console's
 * alignment blanks from the cells. A report of several blocks is the one event that yields several
 * lines; the line break after the last line is left to the sink.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "console/Events.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv {

namespace {

using json = nlohmann::ordered_json;
using L = QRVProgMessageLanguage;

// These words are part of the stream's format and stay apart from the catalogue captions, which
// messageCaption supplies. The return after the switch covers a value outside the enum.
const char* levelName(MessageLevel level) {
  switch (level) {
    case MessageLevel::Info:
      return "info";
    case MessageLevel::Warning:
      return "warning";
    case MessageLevel::Error:
      return "error";
    case MessageLevel::Load:
      return "load";
  }
  return "info";
}

// A cell's text without the blanks that align it on the console.
std::string cell(const std::string& text) {
  return std::string(trimBlanks(text));
}

json cells(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(cell(t));
  return out;
}

// A row as ordered pairs: a row of several lines gives one pair per line
// (a missing caption or value counts as empty).
void appendRows(json& rows, const ReportRow& row) {
  // A row with two captions and one message gives two pairs, the second with an empty value.
  // Taking the shorter length instead would drop lines.
  const std::size_t n = std::max(row.caption.size(), row.message.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Pairs are arrays rather than object members, so repeated or empty captions survive and the
    // order is kept.
    rows.push_back(json::array({i < row.caption.size() ? cell(row.caption[i]) : std::string(),
                                i < row.message.size() ? cell(row.message[i]) : std::string()}));
  }
}

// Several texts of one message become one string; the line breaks between them are escaped when
// the object is dumped.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

json blockJson(const ReportBlock& block) {
  json rows = json::array();
  for (const ReportRow& row : block.message_list) appendRows(rows, row);
  return json{{"type", "block"}, {"caption", block.caption}, {"rows", std::move(rows)}};
}

json tableJson(const ReportTable& table) {
  json rows = json::array();
  // Rows keep the number of cells they came with; short rows are not filled up to the columns
  // here, unlike in the console layout.
  for (const auto& r : table.row_list) rows.push_back(cells(r));
  return json{{"type", "table"},
              {"caption", table.caption},
              {"columns", cells(table.row)},
              {"rows", std::move(rows)}};
}

// std::visit needs an overload for every alternative of Event, so a new event type does not
// compile until it is handled here and in the text renderer.
struct ToJson {
  std::string operator()(const StartEvent& e) const {
    json j{{"type", "start"},
           {"schema", EVENT_SCHEMA_VERSION},
           {"tool", "qrv_prog7"},
           {"version", e.version},
           {"command", e.command}};
    // The key is left out rather than sent empty, so scripts must treat it as optional.
    if (!e.device.empty()) j["device"] = e.device;
    return dump(j);
  }
  std::string operator()(const ReportEvent& e) const {
    // Several blocks shown together are several lines.
    std::string lines;
    for (std::size_t i = 0; i < e.blocks.size(); ++i) {
      if (!lines.empty()) lines += '\n';
      // The map's key is the block's position in the list. With a table stored under 1, the second
      // line is the table itself, with columns and cells, and the block at that position, which
      // holds only its layout, is skipped.
      const auto table = e.tables.find(i);
      lines += dump(table != e.tables.end() ? tableJson(table->second) : blockJson(e.blocks[i]));
    }
    return lines;
  }
  std::string operator()(const TableEvent& e) const { return dump(tableJson(e.table)); }
  std::string operator()(const MessageEvent& e) const {
    // "level" is the fixed word to test for; "caption" is the catalogue text a person would see.
    // The message's style affects only the console and is not sent.
    return dump(json{{"type", "message"},
                     {"level", levelName(e.level)},
                     {"caption", messageCaption(e.level)},
                     {"text", joined(e.texts)}});
  }
  std::string operator()(const DumpEvent& e) const {
    return dump(json{{"type", "dump"}, {"address", e.address}, {"hex", toHexUpper(e.bytes)}});
  }
  std::string operator()(const ProgressEvent& e) const {
    return dump(
        json{{"type", "progress"}, {"stage", e.stage}, {"done", e.done}, {"total", e.total}});
  }
  std::string operator()(const WaitingEvent& e) const {
    return dump(json{{"type", "waiting"}, {"text", e.text}});
  }
  std::string operator()(const PromptEvent& e) const {
    return dump(json{{"type", "prompt"}, {"text", e.text}});
  }
  std::string operator()(const ResultEvent& e) const {
    // "ok" is derived from the exit code here, so the two cannot disagree.
    return dump(json{{"type", "result"},
                     {"exit_code", e.exit_code},
                     {"name", e.name},
                     {"ok", e.exit_code == 0},
                     {"elapsed_s", e.elapsed_s}});
  }

  // The indent of -1 selects the compact form without line breaks, and breaks inside a text are
  // escaped, so an object takes exactly one line. The library's default error handler would throw
  // on invalid UTF-8.
  static std::string dump(const json& j) {
    // Texts from files or the box may hold bytes that are not UTF-8: they
    // are replaced, so that every line stays valid JSON.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
  }
};

}  // namespace

const char* messageCaption(MessageLevel level) {
  switch (level) {
    case MessageLevel::Info:
      return L::STRING_ERROR_CAPTION_INFO;
    case MessageLevel::Warning:
      return L::STRING_ERROR_CAPTION_WARNING;
    case MessageLevel::Error:
      return L::STRING_ERROR_CAPTION_ERROR;
    case MessageLevel::Load:
      return L::STRING_ERROR_CAPTION_LOAD;
  }
  return L::STRING_ERROR_CAPTION_INFO;
}

std::string eventJson(const Event& event) {
  return std::visit(ToJson{}, event);
}

}  // namespace qrv
