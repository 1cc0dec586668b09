// The progress line: redrawn in place on a terminal, plain lines at most once
// per ten percent otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "console/ProgressLine.h"

namespace qrv {
namespace {

// The order of the members matters: out is built on os, so os must be declared first, as members
// are constructed in that order and destroyed in reverse. Colour is off, so the expected text
// holds no escape sequences.
struct Capture {
  std::ostringstream os;
  Output out{os};
  QRVProgMessage m{false};
};

std::size_t count(const std::string& s, char c) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), c));
}

TEST(ProgressLine, PlainOutputGetsOneLinePerTenPercentAndNoCarriageReturns) {
  Capture c;
  ProgressLine line(c.out, c.m, false);
  // A transfer of many small pieces: every whole percentage, some twice.
  for (int p = 0; p <= 100; ++p) {
    line.update(p);
    // The repeat must add nothing, even at 0, 10 and the other values that do print.
    line.update(p);
  }
  line.finish();
  const std::string text = c.os.str();
  EXPECT_EQ(count(text, '\r'), 0u);
  // 0, 10, 20 and so on to 100 make eleven lines; 51 shares its decade with 50 and is not printed.
  EXPECT_EQ(count(text, '\n'), 11u) << text;
  EXPECT_NE(text.find(c.m.print_progress(100) + "\n"), std::string::npos);
  EXPECT_NE(text.find(c.m.print_progress(50) + "\n"), std::string::npos);
  EXPECT_EQ(text.find(c.m.print_progress(51)), std::string::npos);
}

TEST(ProgressLine, PlainOutputOfAFewBigStepsPrintsEachDecadeReached) {
  Capture c;
  ProgressLine line(c.out, c.m, false);
  // The values land in the decades 40, 90 and 100. What is printed is the value itself, not the
  // decade rounded down, and skipped decades are not filled in.
  for (int p : {49, 99, 100}) line.update(p);
  line.finish();
  EXPECT_EQ(c.os.str(), c.m.print_progress(49) + "\n" + c.m.print_progress(99) + "\n" +
                            c.m.print_progress(100) + "\n");
}

TEST(ProgressLine, TerminalRedrawsEachNewPercentageAndEndsTheLine) {
  Capture c;
  ProgressLine line(c.out, c.m, true);
  // Repeats of 0 and 40 draw nothing. 130 is clamped to 100, which is already on the line, so it
  // draws nothing either. The line break comes from finish() alone.
  for (int p : {0, 0, 40, 40, 100, 130}) line.update(p);
  line.finish();
  EXPECT_EQ(c.os.str(), "\r" + c.m.print_progress(0) + "\r" + c.m.print_progress(40) + "\r" +
                            c.m.print_progress(100) + "\n");
}

TEST(ProgressLine, NothingDrawnMeansNothingToEnd) {
  Capture c;
  ProgressLine line(c.out, c.m, true);
  line.finish();
  // finish() must not leave an empty line behind when no update came before it.
  EXPECT_EQ(c.os.str(), "");
}

}  // namespace
}  // namespace qrv
