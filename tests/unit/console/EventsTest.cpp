// Events: the human text is exactly what the console object lays out today,
// and the JSON line carries the same rows and texts without layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>

#include "console/Events.h"
#include "console/Output.h"
#include "console/ProgressEvents.h"
#include "console/QRVProgMessage.h"

namespace qrv {
namespace {

using json = nlohmann::json;

// Colour is on here so that the expected texts hold escape sequences too: an event whose text lost
// its colour or its reset would no longer compare equal.
const QRVProgMessage colored(true);

// Two rows that print as three lines. The second is a multi-line row whose captions and messages
// pair up by position, so "USER DATA" goes with "00 11" and an empty caption with "22 33". The
// JSON rows below rely on that count.
ReportBlock board() {
  ReportBlock b{"BOARD", {}};
  b.message_list.emplace_back("UUID", "51c0ffee00012345");
  b.message_list.push_back(ReportRow::multi({"USER DATA", ""}, {"00 11", "22 33"}));
  return b;
}

TEST(Events, HumanTextIsTheConsoleLayout) {
  const ReportTable table{"KEYS", {"INDEX", "TYPE"}, {{"0", "GBL"}, {"1", "PKQRV"}}};
  const Bytes bytes{0x48, 0x65, 0x6C};
  // Each pair holds an event and the text built by calling the console object directly, so a
  // layout change there moves both sides together and only the mapping from event to call is
  // pinned. An error of two lines is one caption and two messages inside a single pair of colour
  // sequences. Progress and result events have no human text, hence the empty strings.
  const std::pair<Event, std::string> cases[] = {
      {MessageEvent{MessageLevel::Info, {"done"}}, colored.print_info("done")},
      {MessageEvent{MessageLevel::Warning, {"careful"}}, colored.print_warning("careful")},
      {MessageEvent{MessageLevel::Error, {"failed"}}, colored.print_error("failed")},
      {MessageEvent{MessageLevel::Error, {"first", "second"}},
       colored.aplly_error(colored.get_caption_error() + colored.print_message("first") +
                           colored.print_message("second"))},
      {ReportEvent{{board(), board()}}, colored.print_string({board(), board()})},
      {TableEvent{table}, colored.print_string({colored.print_row(table)})},
      {DumpEvent{0x08000000, bytes}, colored.print_dump(bytes)},
      {PromptEvent{"Continue? "}, colored.aplly_input("Continue? ")},
      {MessageEvent{MessageLevel::Info, {"one", "two"}, MessageStyle::Lines},
       colored.print_message("one") + colored.print_message("two")},
      {MessageEvent{MessageLevel::Info, {"Using programmer x"}, MessageStyle::Plain},
       "Using programmer x"},
      {ProgressEvent{"write", 1, 2}, ""},
      {ResultEvent{0, "NUMBER_OK", 0.5}, ""},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(eventText(colored, event), text);
}

TEST(Events, JsonLinesCarryTheRowsAndTextsWithoutLayout) {
  // Both sides are parsed before comparing, so key order and blanks in the JSON do not matter. The
  // two rows of the block come out as three, because a multi-line row is split into one pair per
  // line.
  const json block = json::parse(eventJson(ReportEvent{{board()}}));
  EXPECT_EQ(block, json::parse(R"({"type":"block","caption":"BOARD","rows":
      [["UUID","51c0ffee00012345"],["USER DATA","00 11"],["","22 33"]]})"));

  // Blanks that only pad a cell for the console's alignment are layout.
  const ReportTable slots{"SLOTS", {" ID", "OBJ "}, {{"0", " BIN AES"}}};
  // Only outer blanks go: " ID" becomes "ID" and "OBJ " becomes "OBJ", while " BIN AES" keeps the
  // blank between its words.
  EXPECT_EQ(json::parse(eventJson(TableEvent{slots})), json::parse(R"({"type":"table",
      "caption":"SLOTS","columns":["ID","OBJ"],"rows":[["0","BIN AES"]]})"));

  // A table laid out among blocks (to share their alignment) is a table in
  // the stream, in its place; the console text stays the blocks' layout.
  const QRVProgMessage plain(false);
  // The second list ties a block's position to the table it was laid out from: block 0 is the
  // printed form of slots. The JSON takes the table's own columns and rows for that position, and
  // board() at position 1 has no entry and stays a block.
  ReportEvent mixed{{plain.print_row(slots), board()}, {{0, slots}}};
  const std::string lines = eventJson(mixed);
  const auto nl = lines.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(json::parse(lines.substr(0, nl)), json::parse(eventJson(TableEvent{slots})));
  // Everything after the first line break is parsed as one value. A third line would make the
  // parse throw, so this also proves that two blocks gave just two lines.
  EXPECT_EQ(json::parse(lines.substr(nl + 1)), json::parse(eventJson(ReportEvent{{board()}})));
  EXPECT_EQ(eventText(plain, mixed), plain.print_string(mixed.blocks));

  // Several texts are joined with a line break into one "text" value. Inside the JSON string it is
  // escaped, so the event still takes a single line.
  const json message = json::parse(eventJson(MessageEvent{MessageLevel::Warning, {"a", "b"}}));
  EXPECT_EQ(
      message,
      json::parse(R"({"type":"message","level":"warning","caption":"WARNING","text":"a\nb"})"));

  // 134217728 is 0x08000000: the address is a JSON number, which has no hexadecimal form, while
  // the bytes become one run of upper-case digits without the blanks of the console dump.
  const json dump = json::parse(eventJson(DumpEvent{134217728, {0x48, 0x65, 0x6C, 0x6C}}));
  EXPECT_EQ(dump, json::parse(R"({"type":"dump","address":134217728,"hex":"48656C6C"})"));

  const json start = json::parse(eventJson(StartEvent{"01.00.00.00", "info", ""}));
  EXPECT_FALSE(start.contains("device"));  // only when the command names one
  EXPECT_EQ(start["schema"], EVENT_SCHEMA_VERSION);

  // "ok" is derived from the exit code, so 56 gives false. The elapsed time 1.25 has an exact
  // binary form, which lets the comparison be exact.
  const json result = json::parse(eventJson(ResultEvent{56, "NUMBER_ERROR_X", 1.25}));
  EXPECT_EQ(
      result,
      json::parse(
          R"({"type":"result","exit_code":56,"name":"NUMBER_ERROR_X","ok":false,"elapsed_s":1.25})"));

  // Several blocks are several lines; no line holds a raw line break or colour.
  const std::string two = eventJson(ReportEvent{{board(), board()}});
  // One break for two lines means that it stands between them and none follows the last.
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 1);
  EXPECT_EQ(two.find('\x1b'), std::string::npos);
}

TEST(Events, TextThatIsNotUtf8StillGivesValidJson) {
  // The byte 0xFF never occurs in UTF-8, and the JSON library by default throws when it has to
  // write such a string. The blank after \xff also ends the escape, which would otherwise take in
  // the "b" of "byte" as a hex digit.
  const std::string line = eventJson(MessageEvent{MessageLevel::Error, {"bad \xff byte"}});
  EXPECT_NO_THROW(json::parse(line));
}

TEST(Events, OutputRendersByMode) {
  std::ostringstream os;
  Output o(os);
  o.setConsole(colored);
  o.emit(MessageEvent{MessageLevel::Info, {"done"}});
  // emit() adds the line break that ends the text; print_info alone gives the text without it.
  EXPECT_EQ(os.str(), colored.print_info("done") + "\n");

  // Drops the human text written so far, so that what is read back below is JSON only.
  os.str("");
  o.setMode(OutputMode::Json);
  o.emit(ReportEvent{{board(), board()}});
  o.emit(PromptEvent{"Continue? "});
  std::istringstream lines(os.str());
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) {
    EXPECT_NO_THROW(json::parse(l)) << l;
    ++count;
  }
  // The report of two blocks gives two lines and the prompt one. A prompt is an event in JSON mode
  // as well, not bare text that would break a reader of the stream.
  EXPECT_EQ(count, 3);
}

TEST(Events, ProgressAtMostTenASecondAndAlwaysTheEnd) {
  std::ostringstream os;
  Output o(os);
  o.setMode(OutputMode::Json);
  ProgressEvents p(o, "write");
  // The test hands in the times itself, so it needs no sleeping and cannot fail on a slow machine.
  // The base lies an hour past the clock's epoch, so that no step has the time of a default-made
  // time_point.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  // done, at (ms after t0), emitted?
  const std::tuple<std::uint64_t, int, bool> steps[] = {
      {10, 0, true},      // the first always
      {20, 50, false},    // too soon
      {30, 99, false},    // still too soon
      {40, 100, true},    // a tenth of a second later
      {50, 150, false},   //
      {100, 160, true},   // the end, however soon
      {100, 500, false},  // nothing after the end
  };
  std::size_t lines = 0;
  for (const auto& [done, at, emitted] : steps) {
    p.update(done, 100, t0 + milliseconds(at));
    const std::string text = os.str();
    // The output only grows, so counting its line breaks after each step shows whether that step
    // added a line.
    const auto now = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(now, lines + (emitted ? 1 : 0)) << "done " << done << " at " << at;
    lines = now;
  }
  std::istringstream in(os.str());
  std::string last, l;
  while (std::getline(in, l)) last = l;
  // The last line must carry done equal to total, so a reader can tell from the stream alone that
  // the stage has ended.
  EXPECT_EQ(json::parse(last),
            json::parse(R"({"type":"progress","stage":"write","done":100,"total":100})"));
}

}  // namespace
}  // namespace qrv
