// The helpers that read report text for the end-to-end tests. A row that is
// found under the wrong caption, or missed, would make those tests pass or
// fail for the wrong reason, so their edges are pinned here on text laid out
// as the console lays out a report.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/ReportText.h"

namespace qrv::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kReport =
    "\n"
    "                                              SPEED\n"
    "                                           ----------\n"
    "             SAPI                  230400\n"
    "             SWD UART              1000000\n"
    "             SWD                   4000000\n"
    "             EMPTY                 \n"
    "\n"
    "                                             PINOUT\n"
    "                                          ------------\n"
    "             *   1    2  *         02:SWDIO  \n"
    "\n"
    "                                          ***ERROR***\n"
    "                                         -------------\n"
    "        fail cmd:    FB 38\n"
    "        a b   c";

TEST(ReportText, RowIsFoundByItsWholeCaptionOnly) {
  struct Case {
    const char* caption;
    std::optional<std::string> message;
    const char* why;
  };
  const Case cases[] = {
      {"SAPI", "230400", "a plain row"},
      {"SWD", "4000000", "not the SWD UART row above it"},
      {"SWD UART", "1000000", "a caption with a blank in it"},
      {"EMPTY", "", "a row whose message is empty"},
      {"fail cmd:", "FB 38", "four blanks part caption and message"},
      {"a b", std::nullopt, "three blanks do not"},
      {"SW", std::nullopt, "the start of a caption"},
      {"SPEED", std::nullopt, "a block caption"},
      {"1000000", std::nullopt, "a message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(kReport, c.caption), c.message) << c.caption << ": " << c.why;
  }
}

TEST(ReportText, BlocksAreTheUnderlinedCaptionsInOrder) {
  EXPECT_EQ(blocks(kReport), (Strings{"SPEED", "PINOUT", "***ERROR***"}));
  EXPECT_EQ(blocks("SPEED\n\n----\n"), Strings{}) << "the underline must follow at once";
  EXPECT_EQ(blocks("   \n-----\n"), Strings{}) << "a blank line is no caption";
}

TEST(ReportText, LinesTrimAndContains) {
  EXPECT_EQ(lines("a\n\nb"), (Strings{"a", "", "b"}));
  EXPECT_EQ(lines("a\n"), Strings{"a"});
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(contains(kReport, "FB 38"));
  EXPECT_FALSE(contains(kReport, "FB 39"));
}

}  // namespace
}  // namespace qrv::test
