// Layout of the console object: captions, boxes, report blocks, tables, dumps,
// progress and waiting lines, connector lines, colours.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "console/QRVProgMessage.h"

namespace qrv {
namespace {

std::string sp(std::size_t n) {
  return std::string(n, ' ');
}
std::string dashes(std::size_t n) {
  return std::string(n, '-');
}

// Expected caption: two lines, each introduced by '\n'.
std::string caption(std::size_t indent, const std::string& text, std::size_t indent_rule,
                    std::size_t rule) {
  // The result has no break at its end: the report lines that follow bring their own leading one,
  // and print_string ends a block with a final break.
  return "\n" + sp(indent) + text + "\n" + sp(indent_rule) + dashes(rule);
}

// Expected report line: '\n', alignment indent + 8, caption, padding, message.
std::string line(std::size_t align, const std::string& cap, std::size_t pad,
                 const std::string& message) {
  // The 8 blanks are the fixed left margin, which the alignment indent is added to. The callers
  // work out pad as the widest caption of the report, less this caption, plus 4: "UUID" beside a
  // widest caption of 5 gets 5 - 4 + 4 = 5.
  return "\n" + sp(align + 8) + cap + sp(pad) + message;
}

// The same calls are made on both objects: plain shows the bare layout, and colored must give that
// layout with escape sequences around it.
const QRVProgMessage plain(false);
const QRVProgMessage colored(true);

TEST(PrintCaption, CentresCaptionAndDoubleLengthUnderline) {
  struct Case {
    std::string text;
    std::size_t chars;  // displayed length
    std::size_t indent;
    std::size_t indent_rule;
  };
  // The text is centred on column 48: its indent is 48 less half its length rounded down, so 11
  // characters give 48 - 5 = 43. The underline is twice as long and gets 48 - 11 = 37. Neither
  // indent falls below 8, which is why the underline stops moving from 40 characters on and the
  // text from 80 on.
  const std::vector<Case> cases = {
      {"***ERROR***", 11, 43, 37},
      {"", 0, 48, 48},
      {std::string(39, 'x'), 39, 29, 9},
      {std::string(40, 'x'), 40, 28, 8},
      {std::string(79, 'x'), 79, 9, 8},
      {std::string(80, 'x'), 80, 8, 8},
      {std::string(120, 'x'), 120, 8, 8},
      // Six Cyrillic letters are six characters, not twelve bytes.
      {"ПРИВЕТ", 6, 45, 42},
  };
  for (const auto& c : cases) {
    // The underline is measured in characters, not bytes: the Cyrillic word must get 12 dashes,
    // where its 12 bytes would give 24.
    EXPECT_EQ(plain._print_caption(c.text), caption(c.indent, c.text, c.indent_rule, 2 * c.chars))
        << "caption of " << c.chars << " characters";
  }
}

TEST(PrintMessage, EveryPieceOnItsOwnIndentedLine) {
  const std::string indent = sp(8);
  // One break comes first, then every piece with its indent and a break of its own. n breaks in
  // the text therefore give n + 1 lines, and a break at the end still adds an empty indented line:
  // "a\n" prints two lines.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\n" + indent + "\n"},
      {"text", "\n" + indent + "text\n"},
      {"a\nb", "\n" + indent + "a\n" + indent + "b\n"},
      {"a\n", "\n" + indent + "a\n" + indent + "\n"},
      {"\n\n", "\n" + indent + "\n" + indent + "\n" + indent + "\n"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(plain.print_message(text), expected) << "text: " << text;
  }
}

TEST(CaptionedBoxes, CaptionWordsAndColours) {
  const std::string esc = "\x1b[";
  // Two sequences undo the two that were set: 39 returns to the default text colour and 22 ends
  // bold.
  const std::string reset = esc + "39m" + esc + "22m";
  struct Case {
    // A pointer to a member function lets one loop drive the three boxes. The call needs the
    // parentheses in (plain.*c.print)(...), because a call binds more tightly than .* does.
    std::string (QRVProgMessage::*print)(std::string_view) const;
    std::string start;
    std::string word;
  };
  const std::vector<Case> cases = {
      {&QRVProgMessage::print_error, esc + "31m" + esc + "1m", "***ERROR***"},
      {&QRVProgMessage::print_warning, esc + "33m" + esc + "1m", "***WARNING***"},
      {&QRVProgMessage::print_info, esc + "32m" + esc + "1m", "***INFO***"},
  };
  for (const auto& c : cases) {
    // The expected body is built from the caption and message calls that have tests of their own,
    // so this case adds only how the box joins and colours them.
    const std::string body = plain._print_caption(c.word) + plain.print_message("one\ntwo");
    EXPECT_EQ((plain.*c.print)("one\ntwo"), body) << c.word;
    // The reset stands after the final line break of the message.
    EXPECT_EQ((colored.*c.print)("one\ntwo"), c.start + body + reset) << c.word;
  }
}

TEST(CaptionedBoxes, CaptionHelpers) {
  EXPECT_EQ(plain.get_caption_error(), plain._print_caption("***ERROR***"));
  EXPECT_EQ(plain.get_caption_warning(), plain._print_caption("***WARNING***"));
  EXPECT_EQ(plain.get_caption_info(), plain._print_caption("***INFO***"));
  // A word passed in replaces INFO and still gets its asterisks.
  EXPECT_EQ(plain.get_caption_info("LOAD"), plain._print_caption("***LOAD***"));
}

TEST(Colours, SequencesOnAndNothingOff) {
  struct Case {
    std::string (QRVProgMessage::*color)() const;
    std::string sequence;
  };
  // Input is bold without a colour of its own, yet it shares the one end sequence, since resetting
  // a colour that was not set changes nothing.
  const std::vector<Case> cases = {
      {&QRVProgMessage::color_error, "\x1b[31m\x1b[1m"},
      {&QRVProgMessage::color_info, "\x1b[32m\x1b[1m"},
      {&QRVProgMessage::color_warning, "\x1b[33m\x1b[1m"},
      {&QRVProgMessage::color_input, "\x1b[1m"},
      {&QRVProgMessage::color_end, "\x1b[39m\x1b[22m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((colored.*c.color)(), c.sequence);
    EXPECT_EQ((plain.*c.color)(), "");
  }
}

TEST(Colours, ApllyWrapsTextOnly) {
  struct Case {
    std::string (QRVProgMessage::*apply)(std::string_view) const;
    std::string start;
  };
  const std::vector<Case> cases = {
      {&QRVProgMessage::aplly_error, "\x1b[31m\x1b[1m"},
      {&QRVProgMessage::aplly_warning, "\x1b[33m\x1b[1m"},
      {&QRVProgMessage::aplly_info, "\x1b[32m\x1b[1m"},
      {&QRVProgMessage::aplly_input, "\x1b[1m"},
  };
  for (const auto& c : cases) {
    // The reset follows directly after the text and no line break is added, so a question leaves
    // the cursor on its own line for the answer.
    EXPECT_EQ((colored.*c.apply)("Do it? "), c.start + "Do it? \x1b[39m\x1b[22m");
    EXPECT_EQ((plain.*c.apply)("Do it? "), "Do it? ");
  }
}

// Points standard output at the given descriptor while one console object is
// constructed, then restores it.
bool color_decided_for(int fd) {
  // Text still waiting in the stdout buffer would otherwise be written to the other descriptor
  // once it takes the place of standard output.
  std::fflush(stdout);
  // A second descriptor for the real standard output, needed because dup2() closes the one it
  // replaces.
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  // The default constructor decides on colour by looking at standard output, so the object has to
  // be made between the two dup2() calls.
  const bool color = QRVProgMessage().color_enabled();
  dup2(saved, STDOUT_FILENO);
  // Standard output is back by now, and closing the spare copy keeps a call from leaking a
  // descriptor.
  close(saved);
  return color;
}

TEST(Colours, DefaultFollowsWhetherStdoutIsATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe stands for redirected output, where escape sequences would end up in the data.
  EXPECT_FALSE(color_decided_for(pipe_fds[1]));
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // A pseudo-terminal gives the test a real terminal even when it runs without one. O_NOCTTY keeps
  // it from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The slave side can be opened only after the master has been granted and unlocked, so the order
  // of these calls matters.
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(color_decided_for(slave));
  close(slave);
  close(master);
}

TEST(PrintString, SingleBlockIsCentredAndPadded) {
  const std::vector<ReportBlock> blocks = {
      {"BOARD", {{"UUID", "0011"}, {"LOCK", "UNLOCKED"}, {"EMPTY", ""}}}};
  // Widest caption 5, widest message 8: alignment (80 - 17) / 2 = 31.
  const std::string expected = caption(46, "BOARD", 43, 10) + line(31, "UUID", 5, "0011") +
                               line(31, "LOCK", 5, "UNLOCKED") +
                               line(31, "EMPTY", 4, "") +  // padding stays as trailing blanks
                               "\n";
  // 17 is 5 + 8 and the gap of 4 between the columns; the odd half is rounded down. The caption is
  // centred on its own and does not follow this alignment.
  EXPECT_EQ(plain.print_string(blocks), expected);
}

TEST(PrintString, ColumnsLineUpAcrossBlocks) {
  // The widest caption is in the first block, the widest message in the second.
  const std::vector<ReportBlock> blocks = {{"A", {{"CAPTION", "x"}}},
                                           {"B", {{"C", "a longer message"}}}};
  // 7 + 16 + 4 = 27: alignment 26.
  const std::string expected = caption(48, "A", 47, 2) + line(26, "CAPTION", 4, "x") + "\n" +
                               caption(48, "B", 47, 2) + line(26, "C", 10, "a longer message") +
                               "\n";
  // The widths are taken over all blocks before anything is printed, so "C" in the second block is
  // padded for "CAPTION" in the first: 7 - 1 + 4 = 10. Printing the blocks one at a time would
  // lose this.
  EXPECT_EQ(plain.print_string(blocks), expected);
}

TEST(PrintString, AlignmentIndentByWidths) {
  struct Case {
    std::size_t caption_width;
    std::size_t message_width;
    std::size_t align;
  };
  // The alignment is (80 - caption - message - 4) / 2, rounded down: 10 and 6 give 30, 38 and 36
  // give 1, and 38 and 37 leave 1 to share and give 0. With 50 and 50 the line is wider than 80,
  // and the result must stop at 0 and not go negative. Two empty texts still count the gap, so 76
  // / 2 = 38.
  const std::vector<Case> cases = {
      {10, 6, 30}, {38, 36, 1}, {38, 37, 0}, {40, 36, 0}, {50, 50, 0}, {0, 0, 38},
  };
  for (const auto& c : cases) {
    const std::string cap(c.caption_width, 'c');
    const std::string message(c.message_width, 'm');
    const std::string out = plain.print_string({{"X", {{cap, message}}}});
    EXPECT_EQ(out, caption(48, "X", 47, 2) + line(c.align, cap, 4, message) + "\n")
        << c.caption_width << " + " << c.message_width;
  }
}

TEST(PrintString, MultiLineRowsPairTextsByLine) {
  // A row takes as many lines as the longer of its two lists, and the shorter one is filled up
  // with empty texts. An empty caption is still padded to the full column, 6 + 4 = 10 blanks, so
  // that "3" stays below "2".
  const std::vector<ReportBlock> blocks = {
      {"PINOUT",
       {ReportRow::multi({"a", "bb", "c"}, {"1"}), ReportRow::multi({"x"}, {"2", "3"}),
        ReportRow{"single", "s"}}}};
  // Widest caption "single" (6), widest message 1: alignment (80 - 11) / 2 = 34.
  const std::string expected = caption(45, "PINOUT", 42, 12) + line(34, "a", 9, "1") +
                               line(34, "bb", 8, "") + line(34, "c", 9, "") +
                               line(34, "x", 9, "2") + line(34, "", 10, "3") +
                               line(34, "single", 4, "s") + "\n";
  EXPECT_EQ(plain.print_string(blocks), expected);
}

TEST(PrintString, EmptyInputs) {
  // No blocks give no output at all, not even a break, while a block without rows still prints its
  // caption and the final break.
  EXPECT_EQ(plain.print_string({}), "");
  EXPECT_EQ(plain.print_string({{"NONE", {}}}), caption(46, "NONE", 44, 8) + "\n");
}

TEST(PrintRow, RightAlignedColumnsBetweenRules) {
  // A column is as wide as its widest cell, header included, plus 2, and the cells are set to the
  // right: "N/A" in the 14 characters of the second column gets 11 blanks. The rules run over the
  // sum of the widths, 4 + 14 = 18.
  const ReportTable table{"KEYS", {"ID", "TYPE"}, {{"0", "MANUFACTURER"}, {"12", "N/A"}}};
  const ReportBlock block = plain.print_row(table);
  EXPECT_EQ(block.caption, "KEYS");
  // Column widths: 2 + 2 and 12 + 2.
  const std::vector<std::string> lines = {dashes(18),           "  ID          TYPE", dashes(18),
                                          "   0  MANUFACTURER", "  12           N/A", dashes(18)};
  ASSERT_EQ(block.message_list.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A table line travels as a row whose caption is the whole line and whose message is empty, so
    // print_string can lay out tables and ordinary blocks alike.
    EXPECT_EQ(block.message_list[i].caption, std::vector<std::string>{lines[i]}) << "line " << i;
    EXPECT_EQ(block.message_list[i].message, std::vector<std::string>{""}) << "line " << i;
  }
  // Printed, the table is centred as a whole: (80 - (18 + 0 + 4)) / 2 = 29.
  std::string expected = caption(46, "KEYS", 44, 8);
  // All lines of the table have the same length, so each gets the plain gap of 4 as trailing
  // blanks.
  for (const auto& text : lines) expected += line(29, text, 4, "");
  EXPECT_EQ(plain.print_string({block}), expected + "\n");
}

TEST(PrintRow, TableWithoutRowsKeepsRulesAndHeader) {
  // With no data the widths come from the header alone: 2 + 2 and 8 + 2 give 14. The rule below
  // the header and the closing rule then stand next to each other.
  const ReportBlock block = plain.print_row({"SLOTS", {"ID", "FILENAME"}, {}});
  std::vector<std::string> texts;
  for (const auto& row : block.message_list) texts.push_back(row.caption.at(0));
  EXPECT_EQ(texts,
            (std::vector<std::string>{dashes(14), "  ID  FILENAME", dashes(14), dashes(14)}));
}

TEST(PrintDump, TwentySixBytesPerLine) {
  std::vector<std::uint8_t> bytes(27);
  // Fills the bytes with 0, 1, 2 up to 26, so the one byte on the second line is 0x1A.
  std::iota(bytes.begin(), bytes.end(), 0);
  const std::string first =
      "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19";
  // A full line is 77 characters, so the dump is not centred.
  const std::string expected =
      caption(46, "DUMP", 44, 8) + line(0, first, 4, "") + line(0, "1A", 79, "") + "\n";
  // A full line is 26 pairs of digits and 25 blanks. With the gap that makes 81, more than 80, so
  // the alignment is 0. The short line is padded to the full one: 77 - 2 + 4 = 79 blanks.
  EXPECT_EQ(plain.print_dump(bytes), expected);
}

TEST(PrintDump, ShortDumpIsCentredWithUpperCaseHex) {
  const std::vector<std::uint8_t> bytes = {0xAB, 0x0C, 0xFF};
  // "AB 0C FF" is 8 characters: alignment (80 - 12) / 2 = 34.
  EXPECT_EQ(plain.print_dump(bytes),
            caption(46, "DUMP", 44, 8) + line(34, "AB 0C FF", 4, "") + "\n");
  // An empty dump keeps its caption and gets no empty data line.
  EXPECT_EQ(plain.print_dump({}), caption(46, "DUMP", 44, 8) + "\n");
}

TEST(PrintProgress, ClampedBarOfEightyEightCharacters) {
  struct Case {
    long long percent;
    std::size_t filled;
    std::size_t blank;
    std::string suffix;
  };
  // Values outside 0 to 100 are clamped, in the bar and in the printed number alike. The filled
  // part is a share of 70: 7 percent is 4.9 and fills 5. The blanks take up what the suffix
  // leaves, so 100 percent, with the longest suffix, has none.
  const std::vector<Case> cases = {
      {-5, 0, 72, " (0%)"},   {0, 0, 72, " (0%)"},     {7, 5, 67, " (7%)"},
      {50, 35, 36, " (50%)"}, {100, 70, 0, " (100%)"}, {130, 70, 0, " (100%)"},
  };
  for (const auto& c : cases) {
    const std::string bar = plain.print_progress(c.percent);
    EXPECT_EQ(bar, sp(8) + "[" + std::string(c.filled, '=') + ">" + sp(c.blank) + "]" + c.suffix)
        << c.percent << "%";
    // The constant length matters for a line redrawn in place: a shorter one would leave the end
    // of the previous line on the screen.
    EXPECT_EQ(bar.size(), 88u) << c.percent << "%";
  }
}

TEST(PrintWait, TurningFramesAndBlankOfSameLength) {
  // The star runs to the right and back in a cycle of four, so frames 4 and 5 are frames 0 and 1
  // again, and a caller can keep counting up.
  const std::vector<std::string> frames = {"*  ", " * ", "  *", " * ", "*  ", " * "};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(plain.print_wait("Waiting for flashig", i),
              sp(8) + "Waiting for flashig[" + frames[i] + "]")
        << "frame " << i;
    // 8 for the margin, 19 for the text and 5 for the brackets with the frame between them. The
    // result is blanks only; it holds no carriage return.
    EXPECT_EQ(plain.print_wait_clear("Waiting for flashig", i), sp(8 + 19 + 5)) << "frame " << i;
  }
  // The blank covers what the console shows: five Cyrillic letters are five columns.
  EXPECT_EQ(plain.print_wait_clear("Ждите", 0), sp(8 + 5 + 5));
}

TEST(LockStatus, NamesAndUnknown) {
  // The state can be any number, also a negative one, so a value outside 0 to 3 must give UNKNOWN
  // and not reach past the names.
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "UNLOCKED"}, {1, "DBG_LOCKED"}, {2, "APP_UNLOCKED"}, {3, "ERASE_LOCKED"},
      {4, "UNKNOWN"},  {7, "UNKNOWN"},    {-1, "UNKNOWN"},     {255, "UNKNOWN"},
  };
  for (const auto& [state, name] : cases)
    EXPECT_EQ(plain.get_lock_status_txt(state), name) << state;
}

TEST(IdcText, ConnectorLinesFromPinoutPairs) {
  // Position byte: port in the low nibble, pin in the high nibble; then the action code.
  const std::vector<std::uint8_t> pinout = {
      0x00, 0,  // GND
      0x00, 1,  // VCC
      0x00, 2,  // fixed N/A
      0x31, 5,  // SWDIO on port B, pin 3
      0xA2, 3,  // N/C on port C, pin 10
      0x10, 4,  // RESET on port A, pin 1
      0x21, 7,  // SWCLK on port B, pin 2
      0x53, 8,  // BTN on port D, pin 5
      0x11, 6,  // code without a name
      0x00, 2,  // fixed N/A
  };
  // A line is the two-digit pin number, the name padded to 5 characters and the position. 0xA2
  // reads as port 2, which is C, and pin 10. Codes 0, 1 and 2 have no position and show N/A
  // although their byte is 0x00. Code 6 has no name but keeps its position, PB01.
  const std::vector<std::string> full = {
      "01:GND  - N/A",  "02:VCC  - N/A",  "03:N/A  - N/A",  "04:SWDIO- PB03", "05:N/C  - PC10",
      "06:RESET- PA01", "07:SWCLK- PB02", "08:BTN  - PD05", "09:N/A  - PB01", "10:N/A  - N/A",
  };
  EXPECT_EQ(plain.get_idc_text(pinout, true), full);

  std::vector<std::string> short_view;
  // The short view ends after the name: two digits, the colon and 5 characters make 8, so
  // "04:SWDIO- PB03" becomes "04:SWDIO".
  for (const auto& text : full) short_view.push_back(text.substr(0, 8));
  EXPECT_EQ(plain.get_idc_text(pinout, false), short_view);
}

TEST(IdcText, AbsentEmptyAndOddRecords) {
  // A pinout that is absent and one that is empty both give no lines, so a caller need not tell
  // them apart.
  EXPECT_TRUE(plain.get_idc_text(std::nullopt, true).empty());
  EXPECT_TRUE(plain.get_idc_text(std::vector<std::uint8_t>{}, true).empty());
  // Three bytes hold one whole pair. The last byte has no action code and is dropped, without a
  // read past the end.
  const std::vector<std::uint8_t> odd = {0x31, 5, 0x21};
  EXPECT_EQ(plain.get_idc_text(odd, true), std::vector<std::string>{"01:SWDIO- PB03"});
}

TEST(IdcText, PictureRowsMatchConnectorLines) {
  // The information report pairs picture line k with connector line k.
  ASSERT_EQ(QRVProgMessage::IDC10_VIEW_RECTANGLE.size(), 11u);
  // All rows have the same width, so text printed to the right of the picture starts in one
  // column.
  for (const char* row : QRVProgMessage::IDC10_VIEW_RECTANGLE)
    EXPECT_EQ(std::string(row).size(), 13u);
  EXPECT_STREQ(QRVProgMessage::IDC10_VIEW_RECTANGLE[9], "*   9    10 *");
}

TEST(ProgrammerTables, ConnectorAndButtonActions) {
  EXPECT_EQ(QRVProgMessage::idc_action_code("SWCLK"), 7);
  EXPECT_EQ(QRVProgMessage::idc_action_code("N/C"), 3);
  // The two directions report an unknown entry differently: the lookup by name gives an empty
  // optional, the lookup by code a null pointer, which has to be checked before it is used as
  // text.
  EXPECT_EQ(QRVProgMessage::idc_action_code("SWO"), std::nullopt);
  EXPECT_EQ(QRVProgMessage::idc_action_name(6), nullptr);

  // Codes from 2 on stand for a preset, whose index is the code less 2: 5 gives flashProduct:3. 11
  // is the last one, with index 9, and numbers outside 0 to 11 give N/A.
  const std::vector<std::pair<int, std::string>> buttons = {{0, "nothing"},
                                                            {1, "chipReboot"},
                                                            {2, "flashProduct:0"},
                                                            {5, "flashProduct:3"},
                                                            {11, "flashProduct:9"},
                                                            {12, "N/A"},
                                                            {-1, "N/A"}};
  for (const auto& [code, text] : buttons)
    EXPECT_EQ(QRVProgMessage::button_action_text(code), text);
  EXPECT_EQ(QRVProgMessage::button_click_text(0), "SINGL CLICK");
  EXPECT_EQ(QRVProgMessage::button_click_text(1), "N/A");
}

}  // namespace
}  // namespace qrv
