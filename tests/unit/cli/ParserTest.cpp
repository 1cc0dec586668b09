// Semantics of the command-line parser against a small table of its own:
// value spellings, types, choices, repeated and presence-only options,
// defaults, required arguments, errors and the help layout.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/parse/Parser.h"

namespace qrv::cli {
namespace {

using Strings = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, ArgValue>>;

// Equals what a declared option reads as when it was neither given nor has a default, so a case
// can tell "absent" from an empty list or an empty text.
const ArgValue kAbsent{};

// The test table. `ran` records which command's action was called.
struct TestTable {
  // Three blanks in a row and a line break, because the top-level help test expects this text back
  // exactly as written here.
  ArgumentParser top{"prog", "Test tool   1.2\nTest manual https://example.test/m"};
  std::string ran;

  // The actions capture this, so a table must stay where it was built; in a copy they would still
  // write to the first object's ran. The order of the calls below matters too: usage lines, the
  // list of missing arguments and the list of commands are all expected in that order.
  TestTable() {
    // Each command is filled in through its reference before the next addCommand, so nothing
    // relies on the reference outliving a later registration.
    auto& store =
        top.addCommand("store", "Stores a file", "Stores a file\nMore information x#store");
    store.addPositional("filename", "Path to the file");
    store.addOption({"-i", "--index"}, "Slot index").integer();
    // The only required option of the table. It stands without brackets in the usage line and is
    // named as "-d/--device" when missing.
    store.addOption({"-d", "--device"}, "Device").required();
    // Choices are compared as numbers, after conversion: "0921600" is accepted because it reads as
    // 921600, while 115200 converts well and is then refused.
    store.addOption({"-b", "--baudrate"}, "Baud rate").integer().choices({230400, 460800, 921600});
    store.setAction([this](const ParsedArgs&) { ran = "store"; });

    auto& product = top.addCommand("product", "Flashes a product", "Flashes a product");
    // Shares its command with -i and -ip_p on purpose. Since -i also takes an attached value, as
    // in "-i7", the parser has to match "-ip_p" as a whole name and not as -i with the value
    // "p_p".
    product.addOption({"-fi", "--firmwareIndex"}, "Firmware slot").integer();
    // With the empty list as default an unused --options reads as a list with no entries.
    // --pkqrvObj below also accumulates but has no default, so unused it reads as kAbsent.
    product.addOption({"-o", "--options"}, "Options")
        .append()
        .choices({"DSK", "NO_LOCK"})
        .defaultValue(Strings{});
    product.addOption({"-obj", "--pkqrvObj"}, "Object formats").append();
    product.addOption({"-u", "--userData"}, "User data").defaultValue(std::string("FF"));
    // A presence option still consumes one word and then ignores it: "-r false" stores true, and
    // "-r" alone is an error.
    product.addOption({"-r", "--reset"}, "Reset").presence();
    product.addOption({"-i", "--index"}, "Index").integer();
    // Together with --index this makes the prefix "--i" ambiguous, which the AmbiguousPrefix case
    // needs.
    product.addOption({"-ip_p", "--ip_port"}, "Port").integer().defaultValue(std::int64_t{8998});
    product.addOption({"-m", "--mode"}, "Mode")
        .choices({"CARRIER", "PKG"})
        .defaultValue(std::string("PKG"));
    product.setAction([this](const ParsedArgs&) { ran = "product"; });
  }
};

// One command line that must parse. The fields list only the values the case is about, so anything
// else the command stores goes unchecked.
struct RunCase {
  const char* name;
  Strings args;
  std::string command;
  Fields fields;
};

// A failing case shows as its name and command line, not as raw bytes.
void printArgs(const Strings& args, std::ostream* os) {
  for (const auto& a : args) *os << ' ' << a;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name << ':';
  printArgs(c.args, os);
}

// Holds no state: each case builds its own TestTable, so ran always starts empty.
class ParserRuns : public ::testing::TestWithParam<RunCase> {};

// Parsing and running are separate steps: parse hands back the values and the action, and the test
// then calls the action with those values, as a caller would.
TEST_P(ParserRuns, StoresTypedValues) {
  const RunCase& c = GetParam();
  // Has to outlive the call of o.action below, because the action writes to this object's ran.
  TestTable t;
  const ParseOutcome o = t.top.parse(c.args);
  // Fatal, since the later checks would mean nothing on a failed parse; the parser's error text
  // then says why.
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Run) << o.text;
  EXPECT_EQ(o.exitCode(), 0);
  EXPECT_EQ(o.args.command, c.command);
  // Options are looked up by their long name and positionals by their bare name, whichever
  // spelling the command line used. "-d=COM3" is therefore found under "--device".
  for (const auto& [option, value] : c.fields)
    EXPECT_EQ(o.args.func_get_atr(option), value) << "option " << option;
  // Stops here when there is no action, so that an empty one is never called.
  ASSERT_TRUE(o.action);
  o.action(o.args);
  EXPECT_EQ(t.ran, c.command);
}

// Some cases mark a boundary between two readings. "--device=/dev/a=b" is cut at the first equals
// sign only, giving "/dev/a=b". In "-i -5" the second word is a value although it starts with a
// dash. After "--" the word "-file-with-dash" is the filename. The function at the end makes each
// case's name part of the test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserRuns,
    ::testing::Values(
        RunCase{"SpaceSeparated",
                {"store", "fw.pkqrv", "-d", "/dev/ttyUSB0"},
                "store",
                {{"filename", std::string("fw.pkqrv")},
                 {"--device", std::string("/dev/ttyUSB0")},
                 {"--index", kAbsent},
                 {"--baudrate", kAbsent}}},
        RunCase{"LongWithEquals",
                {"store", "--device=/dev/a=b", "f"},
                "store",
                {{"--device", std::string("/dev/a=b")}, {"filename", std::string("f")}}},
        RunCase{"ShortWithEqualsAndAttached",
                {"store", "-d=COM3", "-i7", "f"},
                "store",
                {{"--device", std::string("COM3")}, {"--index", std::int64_t{7}}}},
        RunCase{"LongPrefix",
                {"store", "--dev", "X", "f", "--bau", "460800"},
                "store",
                {{"--device", std::string("X")}, {"--baudrate", std::int64_t{460800}}}},
        RunCase{"NegativeAndSignedIntegers",
                {"store", "f", "-d", "X", "-i", "-5"},
                "store",
                {{"--index", std::int64_t{-5}}}},
        RunCase{"LastOccurrenceWins",
                {"store", "-i", "1", "f", "-i", "+2", "-d", "X"},
                "store",
                {{"--index", std::int64_t{2}}}},
        RunCase{"LeadingZerosAreDecimal",
                {"store", "f", "-d", "X", "-b", "0921600"},
                "store",
                {{"--baudrate", std::int64_t{921600}}}},
        RunCase{"DoubleDashEndsOptions",
                {"store", "-d", "X", "--", "-file-with-dash"},
                "store",
                {{"filename", std::string("-file-with-dash")}}},
        RunCase{"RepeatedOptionAccumulatesInOrder",
                {"product", "-o", "DSK", "-o", "NO_LOCK"},
                "product",
                {{"--options", Strings{"DSK", "NO_LOCK"}}}},
        RunCase{"Defaults",
                {"product"},
                "product",
                {{"--options", Strings{}},
                 {"--pkqrvObj", kAbsent},
                 {"--userData", std::string("FF")},
                 {"--ip_port", std::int64_t{8998}},
                 {"--mode", std::string("PKG")},
                 {"--reset", kAbsent},
                 {"--firmwareIndex", kAbsent}}},
        RunCase{
            "PresenceIgnoresItsValue", {"product", "-r", "false"}, "product", {{"--reset", true}}},
        RunCase{"MultiLetterSingleDash",
                {"product", "-fi", "3", "-ip_p", "9000", "-obj", "BIN", "-obj", "AES"},
                "product",
                {{"--firmwareIndex", std::int64_t{3}},
                 {"--ip_port", std::int64_t{9000}},
                 {"--pkqrvObj", Strings{"BIN", "AES"}}}},
        RunCase{"ChoiceGiven",
                {"product", "--mode=CARRIER"},
                "product",
                {{"--mode", std::string("CARRIER")}}}),
    [](const auto& info) { return info.param.name; });

// One command line that must fail. The message is only the part after "error: "; the test puts the
// usage line and the program name in front of it.
struct ErrorCase {
  const char* name;
  Strings args;
  std::string usage;  // the usage line of the parser concerned
  std::string prog;   // as named in the error line
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name << ':';
  printArgs(c.args, os);
}

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

// The whole text is compared, not a part of it, so any change in wording, quoting or line ends
// shows up here.
TEST_P(ParserErrors, Exit2WithUsage) {
  const ErrorCase& c = GetParam();
  TestTable t;
  const ParseOutcome o = t.top.parse(c.args);
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Error);
  EXPECT_EQ(o.exitCode(), 2);
  // For {"store", "f", "-d"} this is the store usage line, then "prog store: error: argument
  // -d/--device: expected one argument", each ending in a line break.
  EXPECT_EQ(o.text, c.usage + "\n" + c.prog + ": error: " + c.message + "\n");
  // A command line with an error must not reach the command's action.
  EXPECT_TRUE(t.ran.empty());
}

// Options appear by their first name, optional ones in brackets, with -h in front. The positional
// comes last although it was registered first; the list of missing arguments keeps registration
// order instead and starts with filename.
const std::string kStoreUsage = "usage: prog store [-h] [-i] -d [-b] filename";
// No option is required here and there is no positional, so every name is in brackets, in the
// order of the addOption calls.
const std::string kProductUsage =
    "usage: prog product [-h] [-fi] [-o] [-obj] [-u] [-r] [-i] [-ip_p] [-m]";

// Values are quoted by type: the integer choice shows as 115200, the text choice as 'OTHER'.
// 99999999999999999999 has only digits but exceeds the 64-bit maximum of 9223372036854775807, so
// it is reported like any other invalid integer. In "-d -i 3" the word -i is a declared option and
// cannot serve as the device. An unknown option before the command word is reported by the
// top-level parser, with its own usage line, even if the rest is a valid store command.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserErrors,
    ::testing::Values(
        ErrorCase{"MissingRequiredInRegistrationOrder",
                  {"store"},
                  kStoreUsage,
                  "prog store",
                  "the following arguments are required: filename, -d/--device"},
        ErrorCase{"MissingRequiredOption",
                  {"store", "f"},
                  kStoreUsage,
                  "prog store",
                  "the following arguments are required: -d/--device"},
        ErrorCase{"IntegerOutsideChoices",
                  {"store", "f", "-d", "X", "-b", "115200"},
                  kStoreUsage,
                  "prog store",
                  "argument -b/--baudrate: invalid choice: 115200 (choose from 230400, 460800, "
                  "921600)"},
        ErrorCase{"NotAnInteger",
                  {"store", "f", "-d", "X", "-i", "abc"},
                  kStoreUsage,
                  "prog store",
                  "argument -i/--index: invalid int value: 'abc'"},
        ErrorCase{"FractionIsNotAnInteger",
                  {"store", "f", "-d", "X", "-i", "1.5"},
                  kStoreUsage,
                  "prog store",
                  "argument -i/--index: invalid int value: '1.5'"},
        ErrorCase{"HexIsNotDecimal",
                  {"store", "f", "-d", "X", "--index=0x10"},
                  kStoreUsage,
                  "prog store",
                  "argument -i/--index: invalid int value: '0x10'"},
        ErrorCase{"IntegerOverflow",
                  {"store", "f", "-d", "X", "-i", "99999999999999999999"},
                  kStoreUsage,
                  "prog store",
                  "argument -i/--index: invalid int value: '99999999999999999999'"},
        ErrorCase{"EmptyInteger",
                  {"store", "f", "-d", "X", "-i="},
                  kStoreUsage,
                  "prog store",
                  "argument -i/--index: invalid int value: ''"},
        ErrorCase{"TextOutsideChoices",
                  {"product", "-o", "DSK", "-o", "OTHER"},
                  kProductUsage,
                  "prog product",
                  "argument -o/--options: invalid choice: 'OTHER' (choose from 'DSK', 'NO_LOCK')"},
        ErrorCase{"ValueMissingAtEnd",
                  {"store", "f", "-d"},
                  kStoreUsage,
                  "prog store",
                  "argument -d/--device: expected one argument"},
        ErrorCase{"OptionIsNotAValue",
                  {"store", "f", "-d", "-i", "3"},
                  kStoreUsage,
                  "prog store",
                  "argument -d/--device: expected one argument"},
        ErrorCase{"PresenceStillNeedsAValue",
                  {"product", "-r"},
                  kProductUsage,
                  "prog product",
                  "argument -r/--reset: expected one argument"},
        ErrorCase{"UnknownOption",
                  {"store", "f", "-d", "X", "--bogus"},
                  kStoreUsage,
                  "prog store",
                  "unrecognized arguments: --bogus"},
        ErrorCase{"ExtraPositional",
                  {"store", "f", "g", "-d", "X"},
                  kStoreUsage,
                  "prog store",
                  "unrecognized arguments: g"},
        ErrorCase{"AmbiguousPrefix",
                  {"product", "--i", "3"},
                  kProductUsage,
                  "prog product",
                  "ambiguous option: --i could match --index, --ip_port"},
        ErrorCase{"HelpTakesNoValue",
                  {"store", "--help=x"},
                  kStoreUsage,
                  "prog store",
                  "argument -h/--help: ignored explicit argument 'x'"},
        ErrorCase{"UnknownCommand",
                  {"nope", "-d", "X"},
                  "usage: prog [-h] ...",
                  "prog",
                  "argument command: invalid choice: 'nope' (choose from 'store', 'product')"},
        ErrorCase{"CommandWordsAreCaseSensitive",
                  {"Store"},
                  "usage: prog [-h] ...",
                  "prog",
                  "argument command: invalid choice: 'Store' (choose from 'store', 'product')"},
        ErrorCase{"UnknownTopLevelOption",
                  {"--verbose", "store", "f", "-d", "X"},
                  "usage: prog [-h] ...",
                  "prog",
                  "unrecognized arguments: --verbose"}),
    [](const auto& info) { return info.param.name; });

// An empty command line counts as Run, yet it carries neither a command nor an action, so a caller
// has to test the action before calling it.
TEST(Parser, NoCommandRunsNothingAndSucceeds) {
  TestTable t;
  const ParseOutcome o = t.top.parse({});
  EXPECT_EQ(o.kind, ParseOutcome::Kind::Run);
  EXPECT_EQ(o.exitCode(), 0);
  EXPECT_TRUE(o.args.command.empty());
  EXPECT_FALSE(o.action);
}

// "store -h" lacks both filename and -d, which would be an error without the help option; help
// must be answered before required arguments are checked.
TEST(Parser, HelpOfTheParserConcernedWinsOverMissingArguments) {
  struct Case {
    Strings args;
    std::string firstLine;
  };
  // The position of the help word decides who answers: before the command word it is the top
  // level, after it the command. "--he" works as an unambiguous prefix of --help.
  for (const auto& c : std::vector<Case>{{{"-h"}, "usage: prog [-h] ..."},
                                         {{"--help", "store"}, "usage: prog [-h] ..."},
                                         {{"store", "-h"}, kStoreUsage},
                                         {{"store", "--he"}, kStoreUsage},
                                         {{"product", "-o", "DSK", "--help"}, kProductUsage}}) {
    TestTable t;
    const ParseOutcome o = t.top.parse(c.args);
    // Every case has at least one word, so front() is valid here.
    ASSERT_EQ(o.kind, ParseOutcome::Kind::Help) << c.args.front();
    EXPECT_EQ(o.exitCode(), 0);
    // Only the usage line is compared; it is enough to tell which parser answered.
    EXPECT_EQ(o.text.substr(0, o.text.find('\n')), c.firstLine);
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(ParserHelp, CommandLayoutKeepsLineBreaksAndNeverWraps) {
  // One word of 120 characters, so a layout that wraps at a usual terminal width would have to
  // break it or move it.
  const std::string longHelp(120, 'x');
  ArgumentParser top("prog", "");
  auto& radio =
      top.addCommand("radio", "Runs the radio", "Runs the radio\nMore information u#radio");
  radio.addPositional("filename", "Path to the file");
  // The help text ends in a line break, but the expected output goes straight on with the next
  // option: the final break must not add a blank line.
  radio.addOption({"-m", "--mode"}, "Transmission mode\nCARRIER: Emit carrier only\nPN9: Send x\n")
      .choices({"CARRIER", "PN9"})
      .defaultValue(std::string("PN9"));
  // The longest entry that still fits beside its help: two blanks and 20 characters make 22, and
  // two more blanks reach column 24.
  radio.addOption({"-dp", "--deviceProfile"}, "Specifies product profile");
  // Two blanks and 25 characters make 27, past column 24, so the help text moves to a line of its
  // own.
  radio.addOption({"-sei", "--secureEngineIndex"}, longHelp).integer();
  radio.addOption({"-d", "--device"}, "Device").required();

  const ParseOutcome o = top.parse({"radio", "--help"});
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Help);
  // The indent of continued help lines, equal to the column where help texts start.
  const std::string col(24, ' ');
  // The text ends without a line break, unlike the error text, so whoever prints it has to add
  // one.
  EXPECT_EQ(o.text,
            "usage: prog radio [-h] [-m] [-dp] [-sei] -d filename\n"
            "\n"
            "Runs the radio\n"
            "More information u#radio\n"
            "\n"
            "positional arguments:\n"
            "  filename              Path to the file\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -m, --mode            Transmission mode\n" +
                col + "CARRIER: Emit carrier only\n" + col +
                "PN9: Send x\n"
                "  -dp, --deviceProfile  Specifies product profile\n"
                "  -sei, --secureEngineIndex\n" +
                col + longHelp +
                "\n"
                "  -d, --device          Device");
}

// The help column follows the widest entry: two blanks, the ten characters of "-h, --help" and two
// blanks put it at 14 here, where the radio command's longer names push it to 24.
TEST(ParserHelp, TopLevelListsCommandsInRegistrationOrder) {
  TestTable t;
  const ParseOutcome o = t.top.parse({"-h"});
  ASSERT_EQ(o.kind, ParseOutcome::Kind::Help);
  EXPECT_EQ(o.text,
            "usage: prog [-h] ...\n"
            "\n"
            "Test tool   1.2\n"
            "Test manual https://example.test/m\n"
            "\n"
            "commands:\n"
            "  store       Stores a file\n"
            "  product     Flashes a product\n"
            "\n"
            "options:\n"
            "  -h, --help  show this help message and exit");
  // Asking for the help directly and through the command line must give the same text.
  EXPECT_EQ(t.top.formatHelp(), o.text);
}

}  // namespace
}  // namespace qrv::cli
