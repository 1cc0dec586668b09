// Options that take no value (flags), and a required option that a command
// can do without when it finds the value itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parse/Parser.h"

namespace qrv::cli {
namespace {

using Strings = std::vector<std::string>;

struct FlagTable {
  ArgumentParser top{"prog", "Test tool"};
  // Read when a command line is parsed, not when the table is built, so a test may set it after
  // construction.
  bool findable = false;

  FlagTable() {
    auto& list = top.addCommand("list", "Lists", "Lists");
    list.addOption({"--all"}, "Every one").flag();
    list.addOption({"--host"}, "Host");
    auto& info = top.addCommand("info", "Info", "Info");
    // The condition captures this table's address, so a copy of the table would go on reading the
    // original's findable.
    info.addOption({"-d", "--device"}, "Device").requiredUnless([this] { return findable; });
  }
};

// One table serves all the rows, so a value left over from an earlier parse would show: the last
// row expects no host although the row before it gave one.
TEST(ParserFlags, AFlagTakesNoValue) {
  FlagTable t;
  struct Case {
    Strings args;
    bool all;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {{"list"}, false, std::nullopt},
      {{"list", "--all"}, true, std::nullopt},
      // The token after a flag is never its value.
      {{"list", "--all", "--host", "h:1"}, true, "h:1"},
      {{"list", "--host", "h:1", "--all"}, true, "h:1"},
      {{"list", "--al"}, true, std::nullopt},  // a prefix of a long option
  };
  for (const auto& c : cases) {
    const ParseOutcome o = t.top.parse(c.args);
    ASSERT_EQ(o.kind, ParseOutcome::Kind::Run) << o.text;
    EXPECT_EQ(o.args.has("--all"), c.all) << c.args.size();
    // An option that was not given reads as an empty optional, not as an empty string.
    EXPECT_EQ(o.args.text("--host"), c.host);
  }
  // A value attached with "=" is refused outright, even though the flag itself is known.
  const ParseOutcome attached = t.top.parse({"list", "--all=yes"});
  ASSERT_EQ(attached.kind, ParseOutcome::Kind::Error);
  EXPECT_NE(attached.text.find("argument --all: ignored explicit argument 'yes'"),
            std::string::npos)
      << attached.text;
  // The flag leaves "x" alone, and as list takes no positional argument the token ends up
  // unrecognized.
  const ParseOutcome extra = t.top.parse({"list", "--all", "x"});
  ASSERT_EQ(extra.kind, ParseOutcome::Kind::Error);
  EXPECT_NE(extra.text.find("unrecognized arguments: x"), std::string::npos) << extra.text;
}

TEST(ParserFlags, ARequiredOptionMayBeLeftOutOnlyWhenItsValueCanBeFound) {
  // A new table for each round keeps the two settings apart.
  for (bool findable : {false, true}) {
    FlagTable t;
    t.findable = findable;
    const ParseOutcome o = t.top.parse({"info"});
    EXPECT_EQ(o.kind, findable ? ParseOutcome::Kind::Run : ParseOutcome::Kind::Error) << o.text;
    if (findable) {
      // The parser lets the option go but fills nothing in: a command that runs without -d has to
      // get the device itself.
      EXPECT_FALSE(o.args.has("--device"));
    } else {
      EXPECT_NE(o.text.find("the following arguments are required: -d/--device"),
                std::string::npos);
    }
    // Shown as required either way: it is, unless found.
    EXPECT_EQ(t.top.findCommand("info")->formatUsage(), "usage: prog info [-h] -d");
    // A given value is accepted whether or not one could be found, and what came in as -d is read
    // back under the long name.
    const ParseOutcome given = t.top.parse({"info", "-d", "X"});
    ASSERT_EQ(given.kind, ParseOutcome::Kind::Run);
    EXPECT_EQ(given.args.text("--device"), "X");
  }
}

}  // namespace
}  // namespace qrv::cli
