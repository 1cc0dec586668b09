// Spot checks of the message catalogue and the exit codes: gaps of the
// last-status texts, texts with inner quotes and non-ASCII characters, the
// formats that callers fill, and the exit code numbering.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv {
namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

// Splits at line breaks and keeps empty pieces, so a text with n breaks gives n + 1 strings: "a\n"
// gives "a" and "", and an empty text gives one empty string. The tests on help texts use this to
// see a break at the end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // end is set inside the condition, before it is compared, and start then moves to the character
  // after the break.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(LastStatusTexts, NumbersWithoutTextAndSamples) {
  // 23 and 28 are gaps inside the table, and 85 and 86 lie just past its end. The last value needs
  // 33 bits, more than the 32-bit status of a table entry, so the lookup has to take a wider
  // number.
  for (std::uint64_t status : {23ull, 28ull, 85ull, 86ull, 255ull, 0xFFFFFFFFull, 0x1FFFFFFFFull}) {
    EXPECT_EQ(L::last_status_text(status), nullptr) << status;
  }
  const std::vector<std::pair<std::uint64_t, std::string>> samples = {
      {0, "Success"},
      {22, "Could not find a key suitable for the file you are trying to upload"},
      {24, "Unsupported type in pkqrv"},
      {27, "Hardware communication failure. Contact Quorvia"},
      {29, "I2C not configured. Contact Quorvia"},
      {30, "The programmer is not connected to the device via SWD"},
      {32, "SWD timout"},
      {77,
       "We managed to flash the slot, but the log was not successfully written to flash memory"},
      {84, "Invalid command sequence"},
  };
  for (const auto& [status, text] : samples) {
    // The assertion must stand before the comparison: the lookup gives a plain C string, and
    // comparing a null one with a std::string is undefined.
    ASSERT_NE(L::last_status_text(status), nullptr) << status;
    EXPECT_EQ(L::last_status_text(status), text) << status;
  }
}

TEST(LastStatusTexts, EveryOtherNumberUpTo84HasOneText) {
  std::set<std::uint32_t> seen;
  for (const auto& entry : L::ERRCODE_LAST_STATUS_DICT_INT_TO_STR) {
    // insert() reports false in its second value when the number is already there, so a status
    // listed twice is found here and not hidden by the set.
    EXPECT_TRUE(seen.insert(entry.status).second) << "duplicate " << entry.status;
    // Building a std::string from a null pointer is undefined, so a null text has to end the test
    // before the next line.
    ASSERT_NE(entry.text, nullptr);
    EXPECT_NE(std::string(entry.text), "") << entry.status;
  }
  for (std::uint32_t status = 0; status <= 84; ++status) {
    // The conditional binds more loosely than ||, so this reads as: 0 for 23 or 28, otherwise 1.
    EXPECT_EQ(seen.count(status), status == 23 || status == 28 ? 0u : 1u) << status;
  }
  // 0 to 84 are 85 numbers, less the two gaps 83. Together with the loop above this also rules out
  // an entry beyond 84.
  EXPECT_EQ(seen.size(), 83u);
}

TEST(LastStatusTexts, NonAsciiTextsAreExact) {
  // Two zero-width spaces (U+200B) stand between "values " and "but".
  EXPECT_STREQ(L::last_status_text(80),
               "We went through all the values \xE2\x80\x8B\xE2\x80\x8B"
               "but couldn\xE2\x80\x99t find one that fit the criteria");
  // The literal is broken after \x8B for a reason: a hex escape takes in all hex digits that
  // follow, and the "b" of "but" is one, so joined together the two pieces would no longer give
  // the byte 0x8B.
  EXPECT_STREQ(L::last_status_text(81),
               "We tried all the values \xE2\x80\x8B\xE2\x80\x8B"
               "but the resulting value is out of range");
  EXPECT_STREQ(L::last_status_text(64),
               "\xD0\xA1\xD1\x82\xD1\x83\xD1\x80\xD1\x83\xD1\x82\xD1\x83\xD1\x80\xD0\xB0 "
               "\xD0\xBF\xD0\xBE\xD0\xB8\xD1\x81\xD0\xBA\xD0\xB0 "
               "\xD1\x81\xD0\xB2\xD0\xBE\xD0\xB1\xD0\xBE\xD0\xB4\xD0\xBD\xD0\xBE\xD0\xB3\xD0\xBE "
               "\xD0\xBC\xD0\xB5\xD1\x81\xD1\x82\xD0\xB0 "
               "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD\xD0\xB5\xD0\xBD"
               "\xD0\xB0");
}

TEST(Catalogue, FilledTextsKeepInnerQuotes) {
  // The filled texts are written out in full, which fixes the order of the arguments as well as
  // the quotes: "YES" comes before "NO", and the profile name before the field name. The list of
  // object types brings its own leading blank, hence the two blanks in "Use only  BIN". The upper
  // timeout is the greatest 32-bit unsigned value and must not appear as a negative number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {strprintf(L::STRING_ERROR_NOT_OPEN_PORT, "/dev/ttyACM0"),
       "Failed to open port \"/dev/ttyACM0\""},
      {L::STRING_ERROR_DEBUG_MODE, "You in 'Debug mode'!!!"},
      {strprintf(L::STRING_ERROR_DEBUG_MODE_OK_NOT, L::STRING_VALUE_YES, L::STRING_VALUE_NOT),
       "If you wish to return to normal mode, then enter \"YES\" otherwise \"NO\""},
      {strprintf(L::ARGS_CMD_SIGN_OBJ_INVALID_ARG, " BIN AES LZ4", "--pkqrvObj"),
       "Use only  BIN AES LZ4 for \"--pkqrvObj\""},
      {strprintf(L::STRING_ERROR_CHIP_DECODE_STR, "EFR32XX"),
       "The \"EFR32XX\" chip is not supported."},
      {strprintf(L::ARGS_CMD_UPDATE_NOT_SUPPORT_OS, "Linux", "profile.json"),
       "\"Linux\" is not included in the list of supported operating systems in this "
       "\"profile.json\" update profile"},
      {strprintf(L::ARGS_CMD_LOAD_IMAGE_ZIP_NOT_PROFILE_INVALID_FIELDS, "profile.json", "files"),
       "In \"profile.json\" field \"files\" is not valid"},
      {strprintf(L::ARGS_CMD_PRESET_SET_OK_ALREDY, 3, "preset 03"),
       "This preset has already been uploaded to 3:'preset 03'"},
      {strprintf(L::ARGS_CMD_UPDATE_WARNING_INPUT, "yes", "no"),
       "Do you want to continue [yes/no]? "},
      {strprintf(L::ARGS_CMD_RADIO_TEST_TIMEOUT_USE_VALID, 0u, 4294967295u),
       "Use a timeout from 0 to 4294967295"},
      {strprintf(L::ARGS_COMMON_URL_MORE_INFO, "https://example.org/manual", "chipInfo"),
       "More information https://example.org/manual#chipInfo"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

// The blanks after the colon are part of the formats: "fail cmd:" is 9 characters and takes 4,
// "status:" is 7 and takes 6, so both values start at index 13. A label that is renamed needs its
// blanks counted again.
TEST(Catalogue, LastStatusReportValuesStartInOneColumn) {
  const std::vector<std::string> lines = {
      strprintf(L::STRING_ERROR_PROGRAMMER_CMD, "FB 09"),
      strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS_UUID, 0x12u),
      strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS_PC, 0x34u),
      strprintf(L::STRING_ERROR_PROGRAMMER_LAST_STATUS, 30u),
  };
  EXPECT_EQ(lines[0], "fail cmd:    FB 09");
  // The status is shown as eight upper-case hex digits, so 30 becomes 0x0000001E.
  EXPECT_EQ(lines[3], "status:      0x0000001E");
  // Looks for the first character after the colon that is not a blank. Without a colon, find()
  // gives npos, and adding 1 wraps to 0, so the search starts at the beginning of the text.
  for (const auto& text : lines)
    EXPECT_EQ(text.find_first_not_of(' ', text.find(':') + 1), 13u) << text;
}

TEST(Catalogue, MultiLineHelpTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> first_words;  // word before the first ':' of lines 2...
  };
  // The words are in the order in which the lines appear, so swapping two lines of a help text
  // fails here as well. The formats get the same words as arguments, which shows that each one
  // lands at the start of its own line.
  const std::vector<Case> cases = {
      {L::ARGS_CMD_RADIO_TEST_MODE_HELP, {"CARRIER", "PN9", "B10", "PKG", "MODEM"}},
      {L::ARGS_CMD_GBL_CREATE_KEY_TYPE_HELP, {"GBL", "PKQRV"}},
      {strprintf(L::ARGS_CMD_SIGN_OBJ_HELP, "BIN", "AES", "LZ4"), {"BIN", "AES", "LZ4"}},
      {strprintf(L::ARGS_CMD_IDC_SET_OPTIONS_HELP, "RESET", "SWDIO", "SWCLK", "BTN", "N/C"),
       {"RESET", "SWDIO", "SWCLK", "BTN", "N/C"}},
      {L::ARGS_CMD_RADIO_TEST_FREQ_HELP,
       {"ZIGBEE", "2P4GHZ_ANTDIV_COEX", "2P4GHZ_COEX", "2P4GHZ_ANTDIV", "2P4GHZ",
        "BLE_CODED_125KBPS", "BLE_CODED_500KBPS", "BLE_1MBPS", "BLE_2MBPS"}},
  };
  for (const auto& c : cases) {
    const auto lines = split_lines(c.text);
    // The one extra line is the introduction, which has no word to check. The assertion also keeps
    // lines[i + 1] in range below.
    ASSERT_EQ(lines.size(), c.first_words.size() + 1) << c.text;
    for (std::size_t i = 0; i < c.first_words.size(); ++i) {
      // If a line has no colon, find() gives npos and substr() returns the whole line, so the line
      // must then equal the word itself.
      EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find(':')), c.first_words[i]) << c.text;
    }
  }
}

TEST(Catalogue, ButtonAndProductionHelp) {
  // chipReboot is passed twice because its line holds the name twice, once as the action and once
  // as the command it resembles. Leaving one out would shift flashProduct into the wrong place.
  EXPECT_EQ(split_lines(strprintf(L::ARGS_CMD_BUTTON_SET_ACTION_HELP, "nothing", "chipReboot",
                                  "chipReboot", "flashProduct")),
            (std::vector<std::string>{
                "An action that can be assigned to a programmer button",
                "nothing: Nothing will happen when you press the button",
                "chipReboot: Similar to the command chipReboot",
                "flashProduct:index|name Allows you to bind a preset by pressing a button"}));
  // The production options help ends with a line break (no empty help line follows).
  const auto lines = split_lines(L::ARGS_CMD_APP_OPTIONS_HELP);
  // Three lines of text and the empty piece after the final break make four. The assertion also
  // guards lines[2] below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "");
  // rfind() with position 0 can only match at the start, so a result of 0 means that the line
  // begins with this text; what follows is left open.
  EXPECT_EQ(lines[2].rfind("NO_LOCK: Don't lock the chip after flashing.", 0), 0u);
}

TEST(ExitCodes, NumbersAreDistinctAndSkipUnassigned) {
  // Fixed numbers for a few codes on both sides of the gaps. The set comparison further down would
  // not notice two codes that had swapped their numbers, but these pairs do for the codes they
  // name.
  const std::vector<std::pair<int, int>> samples = {
      {M::NUMBER_OK, 0},
      {M::NUMBER_ERROR_NOT_OPEN_PORT, 1},
      {M::NUMBER_ERROR_PROGRAMMER_CMD, 2},
      {M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR, 10},
      {M::NUMBER_ERROR_NOT_SUPPORT_TECH, 25},
      {M::NUMBER_ERROR_INVALID_ARG, 27},
      {M::NUMBER_ERROR_CHIP_LOCK, 29},
      {M::NUMBER_ERROR_INTERNET_CONNECT, 37},
      {M::NUMBER_ERROR_NOT_CONECT_FINWARE, 49},
      {M::NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL, 56},
      {M::NUMBER_ERROR_NOT_SUPPORT_SOFT_CHIP_TUNING, 64},
  };
  for (const auto& [value, expected] : samples) EXPECT_EQ(value, expected);

  // The list is kept by hand: a new exit code takes part in the checks only once it is added here,
  // and the range and gaps below have to move with it.
  const std::vector<int> all = {
      M::NUMBER_OK,
      M::NUMBER_ERROR_NOT_OPEN_PORT,
      M::NUMBER_ERROR_PROGRAMMER_CMD,
      M::NUMBER_ERROR_PROGRAMMER_NOT_CONNECT_SWD,
      M::NUMBER_ERROR_PROGRAMMER_CPU_UNKNOWN,
      M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE,
      M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG,
      M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_FIND,
      M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_NOT_EXIST,
      M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE,
      M::NUMBER_ARGS_CMD_LOAD_FILE_ERROR,
      M::NUMBER_ERROR_NOT_SUPPORT_TECH,
      M::NUMBER_ERROR_NOT_ARG,
      M::NUMBER_ERROR_INVALID_ARG,
      M::NUMBER_ERROR_CHIP_LOCK,
      M::NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN,
      M::NUMBER_ERROR_PACKAGE_ERROR_TYPE,
      M::NUMBER_ERROR_PACKAGE_ERROR_LONG,
      M::NUMBER_ERROR_SAVE_FILE,
      M::NUMBER_ERROR_CREATE_DIR,
      M::NUMBER_ERROR_OPEN_FILE,
      M::NUMBER_ERROR_NOT_FOUND,
      M::NUMBER_ERROR_INTERNET_CONNECT,
      M::NUMBER_ERROR_INTERNET_FILE_LOAD,
      M::NUMBER_ERROR_INVALID_FILE,
      M::NUMBER_ERROR_FILE_LOAD,
      M::NUMBER_ERROR_INVALID_SIGNATURE,
      M::NUMBER_ERROR_NOT_SUPPORT_OS,
      M::NUMBER_ERROR_NOT_SUPPORT_FINWARE,
      M::NUMBER_ERROR_NOT_SUPPORT_CHIP,
      M::NUMBER_ERROR_INVALID_DECODER_FILE,
      M::NUMBER_ERROR_INVALID_CRC,
      M::NUMBER_ERROR_NOT_UNLOCK,
      M::NUMBER_ERROR_EXTRACT_FILE,
      M::NUMBER_ERROR_NOT_CONECT_FINWARE,
      M::NUMBER_ERROR_NOT_SET_PIN,
      M::NUMBER_ERROR_STRING_LEGHT_ZERO,
      M::NUMBER_ERROR_ALREDY,
      M::NUMBER_ERROR_RESERVED,
      M::NUMBER_ERROR_UNSUPPORT_VERSION,
      M::NUMBER_ERROR_PACKAGE_ERROR_ALINGHT,
      M::NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL,
      M::NUMBER_ERROR_NOT_SUPPORT_CHIP_TUNING,
      M::NUMBER_ERROR_SOFT_NOT_SUPPORT_TUNING_CHIP,
      M::NUMBER_ERROR_NOT_SUPPORT_USER_DATA,
      M::NUMBER_ERROR_DOESN_ANSWER,
      M::NUMBER_ERROR_FAIL_READ_VALUE,
      M::NUMBER_ERROR_FAIL_VALUE,
      M::NUMBER_ERROR_NOT_FIND_VALUE,
      M::NUMBER_ERROR_NOT_SUPPORT_SOFT_CHIP_TUNING,
  };
  // Every number from 0 to 64 except 11 to 24 and 28, each exactly once.
  std::set<int> expected;
  // 65 numbers, less the 14 from 11 to 24 and less 28, leave 50.
  for (int n = 0; n <= 64; ++n) {
    if (!(n >= 11 && n <= 24) && n != 28) expected.insert(n);
  }
  // A set drops repeats, so this line alone would accept two names with the same number. The
  // comparison of the sizes after it catches that: the repeat makes the list longer than the set
  // of expected numbers.
  EXPECT_EQ(std::set<int>(all.begin(), all.end()), expected);
  EXPECT_EQ(all.size(), expected.size());
}

}  // namespace
}  // namespace qrv
