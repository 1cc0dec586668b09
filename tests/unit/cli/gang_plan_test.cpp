// The decisions of a run on several programmers: what -d names, which
// commands refuse a list, the command line each box's run gets (every
// spelling of -d the parser accepts), the exit code of the whole, and the
// JSON lines read back from a box's run.

#include <gtest/gtest.h>

#include "cli/gang/GangEvents.h"
#include "cli/gang/GangPlan.h"
#include "cli/parse/CommandTable.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {
namespace {

using Strings = std::vector<std::string>;

// "all" counts only as the whole text: "allports" is an ordinary single port.
TEST(GangPlan, ACommaOrAllNamesSeveralProgrammers) {
  const struct {
    const char* device;
    bool several;
    Strings ports;
  } cases[] = {
      {"/dev/ttyACM0", false, {"/dev/ttyACM0"}},
      {"uuid:51c0ffee#1", false, {"uuid:51c0ffee#1"}},
      {"COM3@10.0.0.2:8080", false, {"COM3@10.0.0.2:8080"}},
      {"all", true, {"all"}},
      {"allports", false, {"allports"}},
      {"/dev/a,/dev/b", true, {"/dev/a", "/dev/b"}},
      {"/dev/a,COM3@h:1,vidpid:1#0", true, {"/dev/a", "COM3@h:1", "vidpid:1#0"}},
      {"/dev/a,,/dev/b", true, {"/dev/a", "", "/dev/b"}},
      {"/dev/a,", true, {"/dev/a", ""}},
      {"/dev/a,/dev/a", true, {"/dev/a", "/dev/a"}},
  };
  // splitPortList only cuts at commas. It leaves "all" as one entry and keeps empty and repeated
  // entries, so "/dev/a," yields "/dev/a" and "". The empty ones must survive for a later check to
  // be able to refuse them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(namesSeveralProgrammers(c.device), c.several);
    EXPECT_EQ(splitPortList(c.device), c.ports);
  }
}

// The yes flag lifts only the refusal of a command that asks a question. "radioTune" is refused
// with yes set as well, because it serves a single programmer.
TEST(GangPlan, QuestionsServicesAndEmptyEntriesAreRefused) {
  const struct {
    const char* command;
    const char* device;
    bool yes;
    const char* refusal;  // nullptr: runs
  } cases[] = {
      {"flashFile", "/dev/a,/dev/b", false, nullptr},
      {"info", "all", false, nullptr},
      {"update", "/dev/a,/dev/b", false, "\"update\" asks a question"},
      {"update", "/dev/a,/dev/b", true, nullptr},
      {"update", "all", true, nullptr},
      {"webPort", "/dev/a,/dev/b", false, "\"webPort\" serves one programmer"},
      {"radioTune", "all", true, "\"radioTune\" serves one programmer"},
      {"info", "/dev/a,,/dev/b", false, "has an empty entry"},
      {"info", ",/dev/b", false, "has an empty entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -d " + c.device);
    const auto refusal = gangRefusal(c.command, c.device, c.yes);
    if (c.refusal == nullptr) {
      // The text after the check is evaluated only if the check fails, which is when refusal holds
      // a value to read.
      EXPECT_FALSE(refusal) << refusal->text;
      continue;
    }
    ASSERT_TRUE(refusal);
    // The table holds just the telling part of each message, so the rest of the wording may change
    // freely.
    EXPECT_NE(refusal->text.find(c.refusal), std::string::npos) << refusal->text;
    EXPECT_EQ(refusal->code, QRVProgMessage::NUMBER_ERROR_INVALID_ARG);
  }
}

// The child's line is the user's own line with only the device values replaced, so spelling, order
// and other options must survive.
TEST(GangPlan, EachBoxGetsItsOwnPortInEverySpellingOfDevice) {
  const ArgumentParser parser = buildCommandTable("qrv_prog7", false);
  const struct {
    Strings args;
    Strings child;  // with "--json" added at the end
  } cases[] = {
      {{"info", "-d", "a,b"}, {"info", "-d", "P"}},
      {{"info", "-d=a,b"}, {"info", "-d=P"}},
      {{"info", "-da,b"}, {"info", "-dP"}},
      {{"info", "--device", "a,b"}, {"info", "--device", "P"}},
      {{"info", "--device=a,b"}, {"info", "--device=P"}},
      {{"info", "--dev", "all"}, {"info", "--dev", "P"}},
      {{"info", "--dev=all", "-b", "921600"}, {"info", "--dev=P", "-b", "921600"}},
      // Given twice: the last wins in the parser, and every one names the box.
      {{"info", "-d", "x", "-d", "a,b"}, {"info", "-d", "P", "-d", "P"}},
      // Options that start like -d are other options, and values are values.
      {{"flashProduct", "-dp", "prof.json", "-d", "all"},
       {"flashProduct", "-dp", "prof.json", "-d", "P"}},
      // A comma elsewhere is no list of ports.
      {{"flashFile", "a,b.bin", "-d", "all", "-a", "0"},
       {"flashFile", "a,b.bin", "-d", "P", "-a", "0"}},
      // After "--" every word is a positional argument.
      {{"flashFile", "-d", "a,b", "--", "-d"}, {"flashFile", "-d", "P", "--", "-d"}},
      // The other options and the command word stay as they were.
      {{"update", "--yes", "-p", "x.json", "-d", "all", "--fail-fast"},
       {"update", "--yes", "-p", "x.json", "-d", "P", "--fail-fast"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // childArguments needs the command's declared arguments to tell "-da,b", which is -d with an
    // attached value, from "-dp", which is another option.
    const ArgumentParser* command = parser.findCommand(c.args[0]);
    ASSERT_NE(command, nullptr);
    Strings expected = c.child;
    expected.push_back("--json");
    const Strings child = childArguments(c.args, c.args[0], command->arguments(), "P");
    EXPECT_EQ(child, expected);
    // The parser reads the box's line as that one port.
    Strings without_json(child.begin(), child.end() - 1);
    // The added "--json" is left off, so this checks only the rewritten user words. It confirms
    // that the parser and childArguments agree on what counts as a spelling of -d.
    const ParseOutcome parsed = parser.parse(without_json);
    ASSERT_EQ(parsed.kind, ParseOutcome::Kind::Run) << parsed.text;
    EXPECT_EQ(parsed.args.text("--device"), "P");
  }
}

// The options must be accepted and explained in the help, yet stay out of the usage line, which is
// compared as a whole.
TEST(GangPlan, FailFastAndYesAreInTheHelpButLeaveTheUsageLinesAsTheyWere) {
  const ArgumentParser parser = buildCommandTable("qrv_prog7", false);
  const struct {
    Strings line;        // a command line that gives the option
    const char* option;  // nullptr: the command has neither
    const char* usage;
  } cases[] = {
      {{"flashFile", "f", "--fail-fast", "-d", "X"},
       "--fail-fast",
       "usage: qrv_prog7 flashFile [-h] [-a] -d [-b] filename"},
      {{"update", "--yes", "-d", "X"}, "--yes", "usage: qrv_prog7 update [-h] [-p] [-d] [-b]"},
      {{"webPort", "-d", "X"}, nullptr, "usage: qrv_prog7 webPort [-h] [-ip_p] [-ip_d] -d [-b]"},
      {{"radioTune", "-fr", "EU", "-d", "X"},
       nullptr,
       "usage: qrv_prog7 radioTune [-h] -fr [-c] [-p] -d [-b]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line[0]);
    const ArgumentParser* command = parser.findCommand(c.line[0]);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->formatUsage(), c.usage);
    const std::string help = command->formatHelp();
    const ParseOutcome parsed = parser.parse(c.line);
    ASSERT_EQ(parsed.kind, ParseOutcome::Kind::Run) << parsed.text;
    // For a command that has the option, has() proves that the parser stored it and did not merely
    // tolerate the word.
    if (c.option != nullptr) {
      EXPECT_NE(help.find(c.option), std::string::npos) << help;
      EXPECT_TRUE(parsed.args.has(c.option));
    } else {
      EXPECT_EQ(help.find("--fail-fast"), std::string::npos) << help;
      // Uses declares() because has() throws std::logic_error for a name the command does not
      // declare.
      EXPECT_FALSE(parsed.args.declares("--fail-fast"));
    }
  }
}

// A box's own code is not passed on: even a single box that ends with 1 makes the whole 70. No
// boxes at all count as success.
TEST(GangPlan, TheWholeSucceedsOnlyWhenEveryBoxDoes) {
  const struct {
    std::vector<int> codes;
    int whole;
  } cases[] = {
      {{0, 0, 0}, 0}, {{0, 2, 0}, 70}, {{130, 130, 2}, 70}, {{1}, 70}, {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gangExitCode(c.codes), c.whole);
}

// Each event goes to JSON, back through readChildLine and to JSON again. Comparing the two texts
// reveals any field lost or changed on the way, without needing to compare events directly.
TEST(GangEvents, WhatABoxSaidIsShownAgainAsItSaidIt) {
  // Both blocks carry a "UUID" entry. The block's title decides whether it is read as the
  // programmer's or the chip's, as checked after the loop.
  ReportBlock board{"BOARD", {}};
  board.message_list.emplace_back("UUID", "51c0ffee00012345");
  board.message_list.emplace_back("LOCK", "UNLOCKED");
  ReportBlock chip{"CHIP", {}};
  chip.message_list.emplace_back("UUID", "000D6F0022334455");
  // Includes the empty forms that are easily dropped in a round trip: an empty table cell, an
  // empty line inside a message and a dump without bytes.
  const Event shown[] = {
      ReportEvent{{board}},
      ReportEvent{{chip}},
      TableEvent{ReportTable{"KEYS", {"INDEX", "TYPE"}, {{"0", "GBL"}, {"1", ""}}}},
      MessageEvent{MessageLevel::Warning, {"first", "second"}},
      MessageEvent{MessageLevel::Error, {"Failed to open port", "", "in use"}},
      DumpEvent{0x08000000, {0x00, 0xAB, 0xFF}},
      DumpEvent{0, {}},
  };
  for (const Event& e : shown) {
    const std::string json = eventJson(e);
    SCOPED_TRACE(json);
    const ChildLine c = readChildLine(json);
    ASSERT_EQ(c.kind, ChildLine::Kind::Shown);
    // Guards the dereference of c.shown in the next check.
    ASSERT_TRUE(c.shown);
    EXPECT_EQ(eventJson(*c.shown), json);
  }
  EXPECT_EQ(readChildLine(eventJson(ReportEvent{{board}})).programmer_uuid, "51c0ffee00012345");
  EXPECT_EQ(readChildLine(eventJson(ReportEvent{{chip}})).chip_uuid, "000D6F0022334455");
  // An error of several lines arrives as one text joined by line breaks.
  EXPECT_EQ(readChildLine(eventJson(MessageEvent{MessageLevel::Error, {"a", "b"}})).error, "a\nb");
}

TEST(GangEvents, ProgressResultAndLinesThatAreNoEvents) {
  const ChildLine p = readChildLine(eventJson(ProgressEvent{"write", 512, 2048}));
  EXPECT_EQ(p.kind, ChildLine::Kind::Progress);
  EXPECT_EQ(p.stage, "write");
  EXPECT_EQ(p.done, 512u);
  EXPECT_EQ(p.total, 2048u);
  const ChildLine r = readChildLine(eventJson(ResultEvent{36, "NUMBER_ERROR_NOT_FOUND", 1}));
  EXPECT_EQ(r.kind, ChildLine::Kind::Result);
  EXPECT_EQ(r.exit_code, 36);
  EXPECT_EQ(r.name, "NUMBER_ERROR_NOT_FOUND");
  // The lines fail at different depths: no JSON at all, JSON that is no object, a type that is no
  // text, then known types with a negative address, a bad hex digit or a textual exit code. Each
  // must come back as Invalid, since an exception would fail the test.
  for (const char* bad :
       {"", "not json", "[1,2]", R"({"type":5})", R"({"type":"dump","address":-1,"hex":"00"})",
        R"({"type":"dump","address":0,"hex":"0G"})", R"({"type":"result","exit_code":"x"})"})
    EXPECT_EQ(readChildLine(bad).kind, ChildLine::Kind::Invalid) << bad;
}

TEST(GangEvents, PassedOnLinesNameTheirBoxAndTheSummaryEveryBox) {
  // The device is added as the last key and the order of the others is kept, since the comparison
  // is on exact text.
  EXPECT_EQ(withDevice(R"({"type":"progress","stage":"write","done":1,"total":2})", "/dev/b"),
            R"({"type":"progress","stage":"write","done":1,"total":2,"device":"/dev/b"})");
  // The start names its own port already; it stays where it is.
  EXPECT_EQ(withDevice(R"({"type":"start","device":"/dev/b","command":"info"})", "/dev/b"),
            R"({"type":"start","device":"/dev/b","command":"info"})");
  // A line that is not JSON cannot be labelled; the empty result tells the caller so.
  EXPECT_EQ(withDevice("garbage", "/dev/b"), "");
  // Boxes keep the order they were given in. The elapsed time is written as a floating-point
  // number, so 0 appears as 0.0.
  EXPECT_EQ(summaryJson({{"/dev/a", 0, "NUMBER_OK", 1.5}, {"/dev/b", 70, "X", 0}}),
            R"({"type":"summary","boxes":[{"device":"/dev/a","exit_code":0,"name":"NUMBER_OK",)"
            R"("elapsed_s":1.5},{"device":"/dev/b","exit_code":70,"name":"X","elapsed_s":0.0}]})");
}

}  // namespace
}  // namespace qrv::cli
