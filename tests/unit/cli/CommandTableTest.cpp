// The real command table: command words and their order, each command's
// option set (through its usage line), types and defaults, choices and the
// filled-in help texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/parse/CommandTable.h"
#include "packages/QRVProgSign.h"
#include "support/ReportText.h"

namespace qrv::cli {
namespace {

using test::lines;
using Strings = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, ArgValue>>;

// Order matters as much as content: commandWords() is compared with this list element by element,
// so moving a command within the table fails the test even when no word is missing.
const Strings kReleaseCommands = {
    "info",         "chipInfo",        "chipRadio",  "chipSupport", "chipLock",
    "chipUnlock",   "chipReboot",      "slotInfo",   "slotStore",   "slotReset",
    "keyInfo",      "keyStore",        "keyReset",   "update",      "erasePage",
    "eraseMass",    "eraseUserData",   "flashData",  "flashRead",   "flashFile",
    "flashProduct", "configSpeed",     "fileInfo",   "fileSign",    "fileExtract",
    "fileGenKey",   "pinoutSet",       "buttonInfo", "buttonSet",   "rtcSet",
    "logInfo",      "logReset",        "presetInfo", "presetSet",   "presetReset",
    "radioTest",    "radioSendPacked", "radioStop",  "radioTune",   "storageInfo",
    "webPort"};
// Commands added beside the set above, after it.
const Strings kAddedCommands = {"list", "ledger"};

// Parses the command word followed by -h and hands back the help text. The check of the outcome is
// not fatal, so after a wrong outcome the caller goes on with whatever text came, and its own line
// checks fail too.
std::string helpOf(const ArgumentParser& top, const std::string& command) {
  const ParseOutcome o = top.parse({command, "-h"});
  EXPECT_EQ(o.kind, ParseOutcome::Kind::Help) << command;
  return o.text;
}

// The second argument of buildCommandTable switches the maintenance commands on. The developer
// list is derived from the release list instead of being spelled out, so a new release command
// needs an entry in just one of the two constants above.
TEST(CommandTable, CommandWordsInTableOrder) {
  Strings release = kReleaseCommands;
  release.insert(release.end(), kAddedCommands.begin(), kAddedCommands.end());
  EXPECT_EQ(buildCommandTable("qrv_prog7", false).commandWords(), release);

  Strings developer = release;
  // vector::insert puts elements before its iterator, hence the + 1: the three words land between
  // "update" and "erasePage". "update" has to stay in the list, because find would otherwise
  // return end(), which must not be incremented.
  const auto afterUpdate = std::find(developer.begin(), developer.end(), "update") + 1;
  developer.insert(afterUpdate, {"update_app", "update_bootloader", "update_se"});
  EXPECT_EQ(buildCommandTable("qrv_prog7", true).commandWords(), developer);
}

// Both tables parse the same arguments, so the flag alone accounts for the different outcome. In a
// release build the words must be unknown to the parser itself; leaving them out of a help text
// would not be enough.
TEST(CommandTable, MaintenanceCommandsOnlyInDeveloperBuild) {
  for (const char* word : {"update_app", "update_bootloader", "update_se"}) {
    // The table is a temporary that is gone after this statement, while the outcome is read
    // further down. A ParseOutcome therefore has to own its text and arguments and must not point
    // into the parser.
    const ParseOutcome release =
        buildCommandTable("qrv_prog7", false).parse({word, "f", "-d", "X"});
    EXPECT_EQ(release.kind, ParseOutcome::Kind::Error) << word;
    // Looks for a part of the message only, so the wording around it may change without touching
    // this test.
    EXPECT_NE(release.text.find("invalid choice: '" + std::string(word) + "'"), std::string::npos);

    const ParseOutcome developer =
        buildCommandTable("qrv_prog7", true).parse({word, "f", "-d", "X"});
    EXPECT_EQ(developer.kind, ParseOutcome::Kind::Run) << developer.text;
    EXPECT_EQ(developer.args.text("filename"), "f");
  }
}

// The usage line shows each command's option set: its own options in order,
// then the common ones, required options bare and optional ones in brackets.
TEST(CommandTable, UsageLinesShowEachOptionSet) {
  // Needs the developer table, because the cases include update_se, which the release table lacks.
  const ArgumentParser top = buildCommandTable("qrv_prog7", true);
  // Holds what follows the command word; the loop adds "usage: qrv_prog7 <word> " in front.
  // Positional arguments such as filename come last, even after the common options. Where a case
  // has -d it is bare, except for chipSupport, update and ledger, which also run without a device.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"slotStore", "[-h] [-i] -d [-b] filename"},
      {"info", "[-h] -d [-b]"},
      {"chipSupport", "[-h] [-d] [-b]"},
      {"update", "[-h] [-p] [-d] [-b]"},
      {"update_se", "[-h] -d [-b] filename"},
      {"keyStore", "[-h] [-i] -d [-b] package"},
      {"erasePage", "[-h] -a -l -d [-b]"},
      {"flashData", "[-h] -a -da -d [-b]"},
      {"flashRead", "[-h] -a -l [-o] -d [-b]"},
      {"flashFile", "[-h] [-a] -d [-b] filename"},
      {"flashProduct", "[-h] [-dp] [-qr] [-fi] [-bi] [-ki] [-sei] [-c] [-o] [-u] -d [-b]"},
      {"presetSet", "[-h] [-n] [-i] [-a] [-fi] [-bi] [-ki] [-sei] [-c] [-o] [-u] -d [-b]"},
      {"presetReset", "[-h] [-n] [-i] -d [-b]"},
      {"configSpeed", "[-h] [-sapi] [-swd] [-uart] [-pti] -d [-b]"},
      {"fileInfo", "[-h] filename"},
      {"fileSign", "[-h] [-p] [-o] [-obj] -c [-b] [-sv] filename"},
      {"fileExtract", "[-h] [-p] [-o] filename"},
      {"fileGenKey", "[-h] [-t] path"},
      {"pinoutSet", "[-h] [-o] [-r] -d [-b]"},
      {"buttonSet", "[-h] -a -d [-b]"},
      {"rtcSet", "[-h] [-ts] -d [-b]"},
      {"logInfo", "[-h] [-o] -d [-b]"},
      {"radioTest", "[-h] [-m] [-fr] [-c] [-p] [-t] -d [-b]"},
      {"radioSendPacked", "[-h] [-c] [-p] -d [-b]"},
      {"radioTune", "[-h] -fr [-c] [-p] -d [-b]"},
      {"webPort", "[-h] [-ip_p] [-ip_d] -d [-b]"},
      {"list", "[-h] [--all] [--no-probe] [--host]"},
      {"ledger",
       "[-h] [--format] [--since] [--until] [--box] [--chip] [--dsk] [--failed] [-o] [--import] "
       "[-d] [-b]"},
  };
  for (const auto& [word, usage] : cases) {
    const ArgumentParser* command = top.findCommand(word);
    // The next line dereferences the pointer, so a null one has to stop here. ASSERT leaves the
    // whole test, which means the cases after a missing command go unchecked.
    ASSERT_NE(command, nullptr) << word;
    EXPECT_EQ(command->formatUsage(), "usage: qrv_prog7 " + word + " " + usage);
  }
}

struct TableRun {
  // The command line without the program name. The command word comes first, since the loop takes
  // front() as the expected command.
  Strings args;
  // Only the values worth checking; options left out here are not compared. ArgValue{} means not
  // given and without a default, which differs from an empty list: pinoutSet without -o yields
  // Strings{}, fileSign without -obj yields ArgValue{}.
  Fields fields;
};

// Boolean options do not interpret their text: "-a 0" and "-r false" both come out as true, and
// only leaving --reset out keeps it empty. Repeated options collect their values in the order
// given, as "-o DSK -o NO_LOCK" shows.
TEST(CommandTable, TypesAndDefaults) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  // Expected numbers and texts are spelled out with their types, so that the ArgValue built from
  // them holds an integer or a string just as the parsed one should.
  const std::vector<TableRun> cases = {
      {{"radioTest", "-d", "X"},
       {{"--mode", std::string("PKG")},
        {"--freq", std::string("2P4GHZ")},
        {"--channel", std::int64_t{11}},
        {"--power", std::int64_t{100}},
        {"--timeout", std::int64_t{1000}},
        {"--device", std::string("X")},
        {"--baudrate", ArgValue{}}}},
      {{"radioSendPacked", "-d", "X"},
       {{"--channel", std::int64_t{11}},
        {"--packet", std::string("110E11223344550F778899AABBCCDDEE")}}},
      {{"webPort", "-d", "X"},
       {{"--ip_port", std::int64_t{8998}}, {"--ip_device", std::string("VIRTUAL")}}},
      {{"fileGenKey", "keys"}, {{"path", std::string("keys")}, {"--type", std::string("GBL")}}},
      {{"flashProduct", "-d", "X", "-o", "DSK", "-o", "NO_LOCK", "-c", "EFR32ZG23B020F512IM48"},
       {{"--options", Strings{"DSK", "NO_LOCK"}},
        {"--chip", std::string("EFR32ZG23B020F512IM48")},
        {"--userData", std::string("FF")},
        {"--firmwareIndex", ArgValue{}}}},
      {{"presetSet", "-d", "X", "-a", "0", "-fi", "2"},
       {{"--auto", true}, {"--firmwareIndex", std::int64_t{2}}, {"--options", Strings{}}}},
      {{"pinoutSet", "-d", "X", "-r", "false", "-o", "01:RESET", "-o", "02:SWDIO"},
       {{"--reset", true}, {"--options", Strings{"01:RESET", "02:SWDIO"}}}},
      {{"pinoutSet", "-d", "X"}, {{"--reset", ArgValue{}}, {"--options", Strings{}}}},
      {{"fileSign", "fw.hex", "-c", "EFR32MG24B610F1536IM40", "-obj", "BIN", "-obj", "LZ4"},
       {{"--pkqrvObj", Strings{"BIN", "LZ4"}}, {"--chip", std::string("EFR32MG24B610F1536IM40")}}},
      {{"fileSign", "fw.hex", "-c", "ZGM130S037HGN"}, {{"--pkqrvObj", ArgValue{}}}},
      {{"keyStore", "00AA", "-d", "X", "-i", "3"},
       {{"package", std::string("00AA")}, {"--slot_index", std::int64_t{3}}}},
      {{"configSpeed", "-d", "X", "-sapi", "921600", "-swd", "4000000", "-pti", "230400"},
       {{"--sapi", std::int64_t{921600}},
        {"--swd", std::int64_t{4000000}},
        {"--pti", std::int64_t{230400}},
        {"--uart", ArgValue{}}}},
      {{"rtcSet", "-d", "X", "-ts", "1700000000"}, {{"--timestamp", std::int64_t{1700000000}}}},
      {{"chipSupport"}, {{"--device", ArgValue{}}}},
      {{"update", "-p", "profile.json"}, {{"--profile", std::string("profile.json")}}},
      {{"info", "--device", "COM3", "--baudrate", "460800"},
       {{"--device", std::string("COM3")}, {"--baudrate", std::int64_t{460800}}}},
      {{"radioTune", "-d", "X", "-fr", "EU_LR"}, {{"--freq", std::string("EU_LR")}}},
  };
  for (const auto& c : cases) {
    const ParseOutcome o = top.parse(c.args);
    // Values are looked up only after a Run outcome. On failure the parser's own text is printed,
    // which usually tells which argument it refused.
    ASSERT_EQ(o.kind, ParseOutcome::Kind::Run) << c.args.front() << ": " << o.text;
    EXPECT_EQ(o.args.command, c.args.front());
    // Lookup goes by the long option name including its dashes, or by the bare name of a
    // positional argument, whichever form the command line used: "-sapi 921600" is found under
    // "--sapi".
    for (const auto& [option, value] : c.fields)
      EXPECT_EQ(o.args.func_get_atr(option), value) << c.args.front() << " " << option;
  }
}

// A faulty command line yields two lines, the usage of the command concerned and then the error,
// which starts with the program and command name.
TEST(CommandTable, ParseErrorsNameTheCommandAndTheFault) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  // Each text is the beginning of the error line. A refused integer choice appears without quotes
  // and a text choice with them, while "fast" for -swd fails as an invalid int value, not as a
  // choice. Choices are case-sensitive, so "gbl" is refused. As fileInfo has no -d, both the
  // option and its value are reported as unrecognized.
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"info"}, "qrv_prog7 info: error: the following arguments are required: -d/--device"},
      {{"info", "-d", "X", "-b", "115200"},
       "qrv_prog7 info: error: argument -b/--baudrate: invalid choice: 115200"},
      {{"flashProduct", "-d", "X", "-o", "DSK", "-o", "OTHER"},
       "qrv_prog7 flashProduct: error: argument -o/--options: invalid choice: 'OTHER'"},
      {{"flashProduct", "-d", "X", "-c", "EFR32XX"},
       "qrv_prog7 flashProduct: error: argument -c/--chip: invalid choice: 'EFR32XX'"},
      {{"fileSign", "fw.hex"},
       "qrv_prog7 fileSign: error: the following arguments are required: -c/--chip"},
      {{"configSpeed", "-d", "X", "-pti", "115200"},
       "qrv_prog7 configSpeed: error: argument -pti/--pti: invalid choice: 115200"},
      {{"configSpeed", "-d", "X", "-swd", "fast"},
       "qrv_prog7 configSpeed: error: argument -swd/--swd: invalid int value: 'fast'"},
      {{"radioTest", "-d", "X", "-m", "NOISE"},
       "qrv_prog7 radioTest: error: argument -m/--mode: invalid choice: 'NOISE'"},
      {{"radioTest", "-d", "X", "-fr", "EU"},
       "qrv_prog7 radioTest: error: argument -fr/--freq: invalid choice: 'EU'"},
      {{"fileGenKey", "p", "-t", "gbl"},
       "qrv_prog7 fileGenKey: error: argument -t/--type: invalid choice: 'gbl'"},
      {{"fileInfo", "f.pkqrv", "-d", "X"},
       "qrv_prog7 fileInfo: error: unrecognized arguments: -d X"},
      {{"buttonSet", "-d", "X"},
       "qrv_prog7 buttonSet: error: the following arguments are required: -a/--action"},
  };
  for (const auto& [args, errorLine] : cases) {
    const ParseOutcome o = top.parse(args);
    ASSERT_EQ(o.kind, ParseOutcome::Kind::Error) << args.front();
    // 2 is the customary exit status for a wrong command line, which lets scripts tell it from a
    // command that ran and failed.
    EXPECT_EQ(o.exitCode(), 2);
    const Strings l = lines(o.text);
    // Guards the two index accesses below and also rules out extra output, such as a full help
    // text after the error.
    ASSERT_EQ(l.size(), 2u) << o.text;
    EXPECT_EQ(l[0], top.findCommand(args.front())->formatUsage());
    // Cuts the actual line to the expected length, so whatever follows, for example after "invalid
    // choice: 'EU'", is left open. A shorter line is no problem: substr stops at its end and the
    // comparison fails.
    EXPECT_EQ(l[1].substr(0, errorLine.size()), errorLine);
  }
}

// Three commands take a chip name, and each must accept what QRVProgSign offers. Only the first
// and last names are tried, so an entry missing from the middle of the choices would go unnoticed.
TEST(CommandTable, ProductionChipChoicesAreThePackageChipTable) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  const Strings chips = QRVProgSign::chipChoices();
  // front() and back() are undefined on an empty vector, so an empty chip list has to end the test
  // here.
  ASSERT_FALSE(chips.empty());
  for (const std::string& chip : {chips.front(), chips.back()}) {
    EXPECT_EQ(top.parse({"flashProduct", "-d", "X", "-c", chip}).kind, ParseOutcome::Kind::Run);
    EXPECT_EQ(top.parse({"presetSet", "-d", "X", "-c", chip}).kind, ParseOutcome::Kind::Run);
    EXPECT_EQ(top.parse({"fileSign", "f", "-c", chip}).kind, ParseOutcome::Kind::Run);
  }
}

// Checks the text builder on its own first, then the help that real commands print, since a
// command could still carry the wrong section name.
TEST(CommandTable, DescriptionCarriesTheManualAnchor) {
  EXPECT_EQ(description_more_info("info", "Show it"),
            std::string("Show it\nMore information ") + HELP_URL + "#info");

  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  const std::string chipHelp =
      "Shows information about the chip connected via SWD to the programmer";
  struct Case {
    std::string word, help, anchor;
  };
  const std::vector<Case> cases = {
      {"chipRadio", chipHelp, "chipInfo"},  // chipRadio shares chipInfo's help and section
      {"chipInfo", chipHelp, "chipInfo"},
      {"slotStore", "Loads signed image into a slot of the programmer", "slotStore"}};
  for (const auto& c : cases) {
    const Strings l = lines(helpOf(top, c.word));
    // usage, empty line, the description's two lines, empty line, sections
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[2], c.help) << c.word;
    EXPECT_EQ(l[3], std::string("More information ") + HELP_URL + "#" + c.anchor) << c.word;
    // The empty line proves that the description ends after the link; a surplus line in it would
    // show up at this index.
    EXPECT_EQ(l[4], "") << c.word;
  }
}

// The version is written out here, so raising it in the program means changing this test as well.
// The top-level usage is expected in its short form, without the command words.
TEST(CommandTable, TopLevelDescriptionNamesVersionAndManual) {
  const Strings l = lines(buildCommandTable("qrv_prog7", false).formatHelp());
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "usage: qrv_prog7 [-h] ...");
  EXPECT_EQ(l[2], "Quorvia Programmer tool   00.00.10.00");
  EXPECT_EQ(l[3], std::string("Quorvia Programmer manual ") + HELP_URL);
}

// Multi-line help texts keep their lines, and nothing more (the placeholders
// of the catalogue texts are filled).
TEST(CommandTable, FilledMultiLineHelpTexts) {
  const ArgumentParser top = buildCommandTable("qrv_prog7", false);
  struct Case {
    std::string command;
    std::string entry;      // the option's help entry
    Strings helpLines;      // its help, line by line
    // Catches surplus lines: only as many lines as helpLines holds are compared, so an extra one
    // at the end would otherwise go unseen.
    std::string nextEntry;  // the entry that follows right after
  };
  // Adjacent literals join into one string, so the commas alone separate the lines; a lost comma
  // merges two of them. Long texts stand as one element because the help must not be wrapped at
  // some terminal width.
  const std::vector<Case> cases = {
      {"radioTest",
       "-m, --mode",
       {"Transmission mode", "CARRIER: Emit carrier only", "PN9: Send a polynomial x^9 + x^5 + 1",
        "B10: Send 10101010.... sequence",
        "PKG: Sends meaningful data from the UUID of the programmer",
        "MODEM: Allows you to receive meaningful data through PTI and send"},
       "-fr, --freq"},
      {"configSpeed",
       "-swd, --swd",
       {"The speed of interaction via the SWD protocol with the connected chip via IDC-10: 1024000 "
        "to 19000000"},
       "-uart, --uart"},
      {"configSpeed",
       "-uart, --uart",
       {"The flashing speed using flashProduct command: to 960000 to 2500000"},
       "-pti, --pti"},
      {"fileSign",
       "-obj, --pkqrvObj",
       {"Property of the created pkqrv file", "BIN: regular firmware file hex or bin type Silabs",
        "AES: use encryption when creating, when specifying this parameter, you must specify the "
        "key via -p --profile",
        "LZ4: compression is used to reduce the size and speed up stitching lz4"},
       "-c, --chip"},
      {"pinoutSet",
       "-o, --options",
       {"Format 'dd:text', Can be specified multiple times to assign functions to multiple pins in "
        "one command.",
        "RESET: Allows you to perform a hard reset of the connected chip, necessary for correct "
        "work with chips via SWD, can be assigned only to one pin",
        "SWDIO: Required for SWD to work, can be assigned only to one pin",
        "SWCLK: Required for SWD to work, can be assigned only to one pin",
        "BTN: Pin to connect an external button, can be assigned only to one pin",
        "N/C: Disabled, can be assigned to multiple pins"},
       "-r, --reset"},
      {"buttonSet",
       "-a, --action",
       {"An action that can be assigned to a programmer button",
        "nothing: Nothing will happen when you press the button",
        "chipReboot: Similar to the command chipReboot",
        "flashProduct:index|name Allows you to bind a preset by pressing a button"},
       "-d, --device"},
      // The catalogue text ends with a line break, which adds no empty line.
      {"flashProduct",
       "-o, --options",
       {"Additional options for customizing firmware",
        "DSK: Let the programmer generate the Z-Wave DSK for the device (requires support in the "
        "firmware flashed)",
        "NO_LOCK: Don't lock the chip after flashing. Works only if the firmware was loaded in the "
        "programmer unencrypted"},
       "-u, --userData"},
  };
  // Strips leading spaces only, so a trailing blank in a help line still fails the comparison. A
  // line of nothing but spaces becomes empty; without the npos check substr would throw for it.
  auto trim = [](const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
  };
  for (const auto& c : cases) {
    const Strings l = lines(helpOf(top, c.command));
    // rfind with position 0 is a starts-with test. The space after the entry keeps a longer option
    // name from matching, and it requires the help to begin on the entry's own line.
    auto at = std::find_if(l.begin(), l.end(), [&](const std::string& line) {
      return trim(line).rfind(c.entry + " ", 0) == 0;
    });
    ASSERT_NE(at, l.end()) << c.command << " has no entry " << c.entry;
    // Indexes 0 to helpLines.size() are read below, the last being the next entry's line. For -swd
    // with its single help line, at least two lines must therefore be left, counting the entry
    // itself.
    ASSERT_GT(l.end() - at, static_cast<long>(c.helpLines.size())) << c.command << " " << c.entry;
    // The first help line shares its line with the option names. Trimming, cutting off the entry
    // and trimming again leaves just the help, however wide the indentation and the gap are.
    Strings got = {trim(trim(*at).substr(c.entry.size()))};
    for (std::size_t k = 1; k < c.helpLines.size(); ++k) got.push_back(trim(at[k]));
    EXPECT_EQ(got, c.helpLines) << c.command << " " << c.entry;
    EXPECT_EQ(trim(at[c.helpLines.size()]).rfind(c.nextEntry + " ", 0), 0u)
        << c.command << " " << c.entry << " is followed by: " << at[c.helpLines.size()];
  }
}

}  // namespace
}  // namespace qrv::cli
