// The manual page, completions and udev rule generated from the command
// table: what each option offers, roff that renders as written, the bash
// completion driven the way bash drives it, and the rule's USB numbers.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parse/CommandTable.h"
#include "console/ExitCodes.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/StopSignal.h"
#include "support/TempDir.h"
#include "tools/docs/Completion.h"
#include "tools/docs/DocModel.h"
#include "tools/docs/ManPage.h"

namespace {

namespace fs = std::filesystem;
using namespace qrv::docs;
using L = qrv::QRVProgMessageLanguage;
using qrv::test::TempDir;

// Built once and shared by all tests. The table is static as well, so it lives as long as the
// model made from it.
const DocModel& model() {
  static const qrv::cli::ArgumentParser table = qrv::cli::buildCommandTable("qrv_prog7", false);
  static const DocModel m = buildDocModel(table, "qrv_prog7");
  return m;
}

// Looks up the command by its word, then returns the first option whose flags contain the given
// one; a positional argument has no flag to go by and is found by its field name. The reference
// points into the static model, so it stays valid for the whole run. A name that matches nothing
// throws, which gtest reports as a failure of the calling test.
const DocOption& option(const std::string& command, const std::string& flag) {
  for (const auto& c : model().commands)
    if (c.word == command)
      for (const auto& o : c.options)
        if ((o.positional() && o.field == flag) ||
            std::find(o.flags.begin(), o.flags.end(), flag) != o.flags.end())
          return o;
  throw std::runtime_error("no option " + flag + " of " + command);
}

// A file that can't be opened gives an empty string, not an error, so callers have to check for
// that themselves.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DocModel, EachOptionOffersWhatItTakes) {
  struct Case {
    const char* command;
    const char* flag;
    ValueKind kind;
    std::vector<std::string> choices;
    const char* defaultText;
  };
  // The same flag can mean different things: -o is a file for flashRead but a choice for
  // flashProduct, which is why each lookup names its command. Kind None covers both a bare switch
  // such as --all and a value with nothing to suggest, such as the port number of webPort.
  const Case cases[] = {
      {"fileGenKey", "-t", ValueKind::Choice, {"GBL", "PKQRV"}, "GBL"},
      {"fileGenKey", "path", ValueKind::Folder, {}, ""},
      {"flashFile", "filename", ValueKind::File, {}, ""},
      {"flashFile", "-d", ValueKind::Port, {}, ""},
      {"flashFile", "-b", ValueKind::Choice, {"230400", "460800", "921600"}, ""},
      {"flashRead", "-o", ValueKind::File, {}, ""},
      {"flashProduct", "-dp", ValueKind::File, {}, ""},
      {"flashProduct", "-qr", ValueKind::Folder, {}, ""},
      {"flashProduct", "-o", ValueKind::Choice, {"DSK", "NO_LOCK"}, ""},
      {"keyStore", "package", ValueKind::None, {}, ""},
      {"webPort", "-ip_p", ValueKind::None, {}, "8998"},
      {"list", "--all", ValueKind::None, {}, ""},
  };
  for (const auto& c : cases) {
    const DocOption& o = option(c.command, c.flag);
    EXPECT_EQ(o.kind, c.kind) << c.command << " " << c.flag;
    EXPECT_EQ(o.choices, c.choices) << c.command << " " << c.flag;
    EXPECT_EQ(o.defaultText, c.defaultText) << c.command << " " << c.flag;
  }
  EXPECT_TRUE(option("flashProduct", "-o").repeatable);
  EXPECT_FALSE(option("list", "--all").takesValue());
  EXPECT_TRUE(option("info", "-d").required);
}

TEST(ManPage, RoffControlCharactersAreEscaped) {
  // A dot or quote is a roff control character only at the start of a line, so it gets the
  // zero-width \& there, also after a line break inside the text, while the dot in "mid.dle" stays
  // as it is. Hyphens and backslashes are escaped wherever they stand.
  const std::pair<const char*, const char*> cases[] = {
      {"-d X", "\\-d X"}, {".hidden request", "\\&.hidden request"}, {"'quoted", "\\&'quoted"},
      {"a\\b", "a\\eb"},  {"line\n.next", "line\n\\&.next"},         {"mid.dle", "mid.dle"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(roffEscape(in), out) << in;
}

TEST(ManPage, ListsEveryCommandOptionAndExitCode) {
  const std::string templ = readText(fs::path(QRV_SOURCE_DIR) / "packaging/qrv_prog7.1.in");
  ASSERT_FALSE(templ.empty());
  // The facts are made up, but the template and the command table are the real ones, so a new
  // option or placeholder is covered without touching this test.
  ManPageFacts facts;
  facts.version = "00.00.10.00";
  facts.date = "2026-01-02";
  facts.values = {{"HELP_URL", "https://example.com/m"}, {"VIDPID_DEFAULT", "0x10C4EA60"}};
  facts.exitCodes = {{0, "NUMBER_OK", "fine"}, {64, "NUMBER_X", "tuning"}};
  const std::string page = manPage(model(), templ, facts);

  // A placeholder the generator does not fill would stay in the page as @NAME@; the match is
  // printed to show which one.
  std::smatch left;
  EXPECT_FALSE(std::regex_search(page, left, std::regex("@[A-Z_]+@"))) << left.str();
  // The date goes through the escaping too, so its hyphens come out as \-.
  EXPECT_NE(page.find(".TH QRV_PROG7 1 \"2026\\-01\\-02\" \"qrv_prog7 00.00.10.00\""),
            std::string::npos);
  for (const auto& c : model().commands) {
    EXPECT_NE(page.find(".SS " + c.word + "\n"), std::string::npos) << c.word;
    for (const auto& o : c.options)
      for (const auto& f : o.flags)
        EXPECT_NE(page.find("\\fB" + roffEscape(f) + "\\fR"), std::string::npos)
            << c.word << " " << f;
  }
  EXPECT_NE(page.find(".B 64\nNUMBER_X: tuning\n"), std::string::npos);
  EXPECT_NE(page.find("Choices: GBL, PKQRV."), std::string::npos);
  // Every line of the page is text or a request the page means: no help text
  // may start a line with a control character.
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that start with a control character can be taken for requests.
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    // Allowed are roff comments, macros in capitals such as .TH or .SS, and the two lower-case
    // requests .br and .sp. Help text such as ".hidden" that slipped through unescaped would fail
    // here.
    EXPECT_TRUE(line.rfind(".\\\"", 0) == 0 || (line.size() > 1 && std::isupper(line[1])) ||
                line == ".br" || line == ".sp")
        << line;
  }
}

// The two lists are compared as they stand, so EXIT_CODE_MEANINGS must hold each named code
// exactly once and in ascending order. Naming a new exit code without explaining it fails, and so
// does explaining one that has no name.
TEST(ManPage, EveryExitCodeOfTheToolHasAMeaning) {
  std::vector<int> named;
  // The scan stops at 127, so a meaning entered for a higher code would also break the comparison.
  for (int code = 0; code < 128; ++code)
    if (qrv::exitCodeName(code) != "UNKNOWN") named.push_back(code);
  std::vector<int> explained;
  for (const auto& e : L::EXIT_CODE_MEANINGS) {
    explained.push_back(e.code);
    EXPECT_STRNE(e.text, "") << e.code;
  }
  EXPECT_EQ(explained, named);
}

TEST(Readme, ExitCodeTableIsTheCatalogues) {
  const std::string readme = readText(fs::path(QRV_SOURCE_DIR) / "README.md");
  const std::string begin =
      "<!-- exit-codes: generated by qrv_make_docs (build/docs/exit-codes.md) -->\n";
  const std::string end = "<!-- exit-codes: end -->";
  const auto from = readme.find(begin);
  const auto to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string table =
      exitCodeMarkdown(catalogueExitCodes(), qrv::SIGNAL_EXIT_BASE, L::STRING_EXIT_CODE_SIGNAL);
  // Compares exactly what lies between the markers, from just after the line break of the first
  // one up to the second, so even a changed space counts.
  EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), table)
      << "paste build/docs/exit-codes.md between the README's exit-code markers";
}

// The upper 16 bits are the vendor and the lower 16 the product. 0x0403000F shows the zero
// padding: 0403 and 000f, not 403 and f. A placeholder used twice is replaced both times.
TEST(UdevRule, UsbNumbersAreFourLowerCaseHexDigits) {
  const std::string templ = "v=@VENDOR@ p=@PRODUCT@ again @VENDOR@";
  EXPECT_EQ(udevRule(templ, 0x10C4EA60u), "v=10c4 p=ea60 again 10c4");
  EXPECT_EQ(udevRule(templ, 0x0403000Fu), "v=0403 p=000f again 0403");
}

// Runs the generated bash completion as bash does on <TAB>: COMP_WORDS and
// COMP_CWORD set, the function called, COMPREPLY read back (sorted).
class BashCompletion : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the script is on disk before bash
  // sources it.
  void SetUp() override { std::ofstream(dir_.file("qrv_prog7.bash")) << bashCompletion(model()); }
  std::vector<std::string> complete(const std::vector<std::string>& words,
                                    const std::string& env = "") {
    // Changing into the temporary folder makes file completion see just what the test puts there.
    std::string script =
        "source " + dir_.file("qrv_prog7.bash") + "; cd " + dir_.path().string() + "; COMP_WORDS=(";
    // The quotes keep an empty last word as an element of its own; without them it would vanish
    // and COMP_CWORD would point past the end of the array.
    for (const auto& w : words) script += "'" + w + "' ";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _qrv_prog7; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    std::ofstream(dir_.file("run.sh")) << script;
    // The variables in env stand before the command, so the shell sets them for this bash alone.
    // Error output is merged in, so a failing script shows up as unexpected candidates.
    const std::string command = env + " bash " + dir_.file("run.sh") + " 2>&1";
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buf{};
    std::string text;
    while (fgets(buf.data(), buf.size(), p) != nullptr) text += buf.data();
    pclose(p);
    std::istringstream lines(text);
    // With an empty COMPREPLY, printf still prints one blank line, which must not count as a
    // candidate.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  TempDir dir_{"qrv_bashcomp"};
};

TEST_F(BashCompletion, OffersCommandsOptionsChoicesAndFiles) {
  using V = std::vector<std::string>;
  EXPECT_EQ(complete({"qrv_prog7", "fla"}),
            (V{"flashData", "flashFile", "flashProduct", "flashRead"}));
  EXPECT_EQ(complete({"qrv_prog7", "fileGenKey", "-t", ""}), (V{"GBL", "PKQRV"}));
  // A global flag before the command must not hide which command is being completed.
  EXPECT_EQ(complete({"qrv_prog7", "--json", "flashProduct", "-o", "N"}), (V{"NO_LOCK"}));
  EXPECT_EQ(complete({"qrv_prog7", "list", "--a"}), (V{"--all"}));
  EXPECT_EQ(complete({"qrv_prog7", "--v"}), (V{"--version"}));
  // A value without choices offers nothing, not the command's options.
  EXPECT_EQ(complete({"qrv_prog7", "flashRead", "-a", ""}), V{});

  std::ofstream(dir_.file("app.hex")) << ":00000001FF\n";
  fs::create_directory(dir_.path() / "keys");
  // The first argument of flashFile takes a file, that of fileGenKey a folder.
  EXPECT_EQ(complete({"qrv_prog7", "flashFile", "ap"}), (V{"app.hex"}));
  EXPECT_EQ(complete({"qrv_prog7", "fileGenKey", "k"}), (V{"keys"}));
}

TEST_F(BashCompletion, OffersThePortsTheToolLists) {
  // The first word is the built tool itself, and the two ports come from its environment. Asking
  // for JSON output there must not change what is offered.
  const std::string env = "QRV_PROG7_PORTS=/tmp/qrv_port_a:/tmp/qrv_port_b QRV_PROG7_OUTPUT=json";
  EXPECT_EQ(complete({QRV_PROG7_BIN, "info", "-d", "/tmp/qrv_port_"}, env),
            (std::vector<std::string>{"/tmp/qrv_port_a", "/tmp/qrv_port_b"}));
}

}  // namespace
