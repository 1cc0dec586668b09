// The waiting indicator: redrawn in place and blanked on a terminal, said
// once as a plain line elsewhere, one event in JSON mode.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console/WaitingLine.h"

namespace qrv {
namespace {

struct Capture {
  std::ostringstream os;
  Output out{os};
  QRVProgMessage m{false};
};

TEST(WaitingLine, OnATerminalEachTickRedrawsTheLineAndClearBlanksIt) {
  Capture c;
  WaitingLine line(c.out, c.m, "Waiting for flashig", true);
  for (int i = 0; i < 5; ++i) line.tick();
  line.clear();
  const std::string text = c.os.str();
  // Five turns of the mark, each after a carriage return, no line break.
  std::string expected;
  for (std::size_t i = 0; i < 5; ++i) expected += "\r" + c.m.print_wait("Waiting for flashig", i);
  const std::string blank(c.m.print_wait("Waiting for flashig", 4).size(), ' ');
  expected += "\r" + blank + "\r";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The turning mark really turns.
  EXPECT_NE(c.m.print_wait("Waiting for flashig", 0), c.m.print_wait("Waiting for flashig", 1));
}

TEST(WaitingLine, ClearWithoutATickDrawsNothingAndPlainOutputSaysTheStatusOnce) {
  Capture terminal;
  WaitingLine idle(terminal.out, terminal.m, "Waiting", true);
  idle.clear();
  EXPECT_EQ(terminal.os.str(), "");

  Capture plain;
  plain.out.setConsole(plain.m);
  WaitingLine line(plain.out, plain.m, "Waiting", false);
  line.tick();
  line.tick();
  line.clear();
  EXPECT_EQ(plain.os.str(), plain.m.print_wait_once("Waiting") + "\n");
  EXPECT_EQ(plain.os.str().find('\r'), std::string::npos);

  // In JSON mode, on a terminal too: one event, no redraws.
  Capture json;
  json.out.setMode(OutputMode::Json);
  WaitingLine events(json.out, json.m, "Waiting", true);
  events.tick();
  events.clear();
  EXPECT_EQ(json.os.str(), R"({"type":"waiting","text":"Waiting"})"
                           "\n");
}

}  // namespace
}  // namespace qrv
