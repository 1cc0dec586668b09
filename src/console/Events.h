#pragma once
// What a run says, as values: every console element is one of these events,
// handed to the one sink (Output::emit). The human renderer turns an event
// into the console text; the JSON renderer into one line of a stream that
// scripts read. Texts are catalogue texts, without colour or layout padding.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/Bytes.h"
#include "console/QRVProgMessage.h"

namespace qrv {

// Version of the JSON event shape; raised when a member changes meaning.
inline constexpr int EVENT_SCHEMA_VERSION = 1;

// The first event of a run in JSON mode. `device` is empty when the command
// names none.
struct StartEvent {
  std::string version;
  std::string command;
  std::string device;
};

// Report blocks shown together (a caption and its ordered rows each). A
// table shown among them is laid out as a block, so that its columns line up
// with the blocks' rows; `tables` keeps such a table by its block's position,
// and the JSON stream shows the table instead of its layout.
struct ReportEvent {
  std::vector<ReportBlock> blocks;
  std::map<std::size_t, ReportTable> tables = {};
};

// A table: caption, column headers and rows of cells.
struct TableEvent {
  ReportTable table;
};

enum class MessageLevel { Info, Warning, Error, Load };

// How a person sees a message: in a captioned, coloured box; as indented
// lines without caption or colour; or as the bare text on a line of its own.
enum class MessageStyle { Boxed, Lines, Plain };

// A message holding one or more texts.
struct MessageEvent {
  MessageLevel level = MessageLevel::Info;
  std::vector<std::string> texts;
  MessageStyle style = MessageStyle::Boxed;
};

// Bytes read from the target, starting at `address`.
struct DumpEvent {
  std::uint64_t address = 0;
  Bytes bytes;
};

// Progress of a long job: `done` of `total` units of `stage`.
struct ProgressEvent {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The programmer works on its own; `text` is what it is doing.
struct WaitingEvent {
  std::string text;
};

// A question that reads standard input follows.
struct PromptEvent {
  std::string text;
};

// The last event of every run: the exit code and its catalogue name.
struct ResultEvent {
  int exit_code = 0;
  std::string name;
  double elapsed_s = 0;
};

using Event = std::variant<StartEvent, ReportEvent, TableEvent, MessageEvent, DumpEvent,
                           ProgressEvent, WaitingEvent, PromptEvent, ResultEvent>;

// The caption of a message box of `level` ("INFO", "WARNING", ...).
const char* messageCaption(MessageLevel level);

// The console text of `event` as a person sees it: exactly what the console
// object lays out for it. Empty for the events that have renderers of their
// own on a terminal (start, progress, waiting, result).
std::string eventText(const QRVProgMessage& m, const Event& event);

// One JSON object for `event`, without the line break: UTF-8, no colour, no
// carriage return. Invalid UTF-8 in a text is replaced, never passed on.
std::string eventJson(const Event& event);

}  // namespace qrv
