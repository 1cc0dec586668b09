// Option names are declared once: every name a handler reads through
// OptionNames.h is one the command table declares for some command, and a
// name the chosen command does not declare fails loudly instead of reading
// as "not given".

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cli/parse/CommandTable.h"
#include "cli/parse/OptionNames.h"

namespace qrv::cli {
namespace {

ParsedArgs parsed(const ArgumentParser& top, const std::vector<std::string>& words) {
  ParseOutcome o = top.parse(words);
  EXPECT_EQ(o.kind, ParseOutcome::Kind::Run) << o.text;
  return o.args;
}

TEST(OptionNames, DeclaredOptionsReadAsGivenOrAbsent) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  const ParsedArgs args = parsed(top, {"flashRead", "-d", "/dev/x", "-a", "0x10", "-l", "4"});
  EXPECT_EQ(args.text(opt::device), "/dev/x");
  EXPECT_EQ(args.text(opt::address), "0x10");
  EXPECT_FALSE(args.has(opt::outFile));  // declared, not given
  EXPECT_FALSE(args.has(opt::baudrate));
}

TEST(OptionNames, UndeclaredOptionThrowsNamingTheCommand) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  const ParsedArgs args = parsed(top, {"fileInfo", "x.pkqrv"});
  EXPECT_EQ(args.text(opt::filename), "x.pkqrv");
  try {
    (void)args.text(opt::device);  // fileInfo has no device options
    FAIL() << "an undeclared option read as absent";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("--device"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("fileInfo"), std::string::npos) << e.what();
  }
  // A misspelt name is no more "not given" than a foreign one.
  EXPECT_THROW((void)args.has("--fileName"), std::logic_error);
}

}  // namespace
}  // namespace qrv::cli
