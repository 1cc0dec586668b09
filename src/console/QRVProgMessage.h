#pragma once
// The console object: builds every text a command shows (coloured captioned
// boxes, report blocks, tables, hex dumps, progress and waiting lines) and holds
// the process exit codes and the programmer's connector and button tables.
//
// Every operation returns text and writes nothing; the caller prints it through
// the Output sink (followed by one newline, except progress and waiting lines,
// which are written after a carriage return so the same line is redrawn).
// The layout is fixed-width, tuned for an 80-column console indented by 8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/QRVProgMessageLanguage.h"

namespace qrv {

// One row of a report block. A single-line row holds exactly one caption text
// and one message text; a multi-line row holds two sequences and is shown as
// many lines as the longer one has, line k pairing caption k with message k.
struct ReportRow {
  std::vector<std::string> caption;
  std::vector<std::string> message;

  ReportRow(std::string caption_text, std::string message_text)
      : caption{std::move(caption_text)}, message{std::move(message_text)} {}

  static ReportRow multi(std::vector<std::string> captions, std::vector<std::string> messages) {
    ReportRow row{"", ""};
    row.caption = std::move(captions);
    row.message = std::move(messages);
    return row;
  }
};

// A report block: a caption shown centred above its rows.
struct ReportBlock {
  std::string caption;
  std::vector<ReportRow> message_list;
};

// Input of print_row: column headers (distinct) and rows of cells, one cell per
// header in column order.
struct ReportTable {
  std::string caption;
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> row_list;
};

class QRVProgMessage {
 public:
  // Layout constants.
  static constexpr int SPACE_MESSAGE_CAPTION_CENTER = 40;
  static constexpr int SPACE_MESSAGE_LEFT = 8;

  // Picture of the programmer's 10-pin connector, shown beside the pinout.
  static constexpr std::array<const char*, 11> IDC10_VIEW_RECTANGLE = {
      "* * * * * * *", "*   1    2  *", "*           *", "*   3    4  *",
      "**          *", "**  5    6  *", "**          *", "*   7    8  *",
      "*           *", "*   9    10 *", "* * * * * * *"};

  // Process exit codes.
  static constexpr int NUMBER_OK = 0;
  static constexpr int NUMBER_ERROR_NOT_OPEN_PORT = 1;
  static constexpr int NUMBER_ERROR_PROGRAMMER_CMD = 2;
  static constexpr int NUMBER_ERROR_PROGRAMMER_NOT_CONNECT_SWD = 3;
  static constexpr int NUMBER_ERROR_PROGRAMMER_CPU_UNKNOWN = 4;
  static constexpr int NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE = 5;
  static constexpr int NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG = 6;
  static constexpr int NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_FIND = 7;
  static constexpr int NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_NOT_EXIST = 8;
  static constexpr int NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE = 9;
  static constexpr int NUMBER_ARGS_CMD_LOAD_FILE_ERROR = 10;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_TECH = 25;
  static constexpr int NUMBER_ERROR_NOT_ARG = 26;
  static constexpr int NUMBER_ERROR_INVALID_ARG = 27;
  static constexpr int NUMBER_ERROR_CHIP_LOCK = 29;
  static constexpr int NUMBER_ERROR_PROGRAMMER_FAMILY_UNKNOWN = 30;
  static constexpr int NUMBER_ERROR_PACKAGE_ERROR_TYPE = 31;
  static constexpr int NUMBER_ERROR_PACKAGE_ERROR_LONG = 32;
  static constexpr int NUMBER_ERROR_SAVE_FILE = 33;
  static constexpr int NUMBER_ERROR_CREATE_DIR = 34;
  static constexpr int NUMBER_ERROR_OPEN_FILE = 35;
  static constexpr int NUMBER_ERROR_NOT_FOUND = 36;
  static constexpr int NUMBER_ERROR_INTERNET_CONNECT = 37;
  static constexpr int NUMBER_ERROR_INTERNET_FILE_LOAD = 38;
  static constexpr int NUMBER_ERROR_INVALID_FILE = 39;
  static constexpr int NUMBER_ERROR_FILE_LOAD = 40;
  static constexpr int NUMBER_ERROR_INVALID_SIGNATURE = 41;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_OS = 42;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_FINWARE = 43;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_CHIP = 44;
  static constexpr int NUMBER_ERROR_INVALID_DECODER_FILE = 45;
  static constexpr int NUMBER_ERROR_INVALID_CRC = 46;
  static constexpr int NUMBER_ERROR_NOT_UNLOCK = 47;
  static constexpr int NUMBER_ERROR_EXTRACT_FILE = 48;
  static constexpr int NUMBER_ERROR_NOT_CONECT_FINWARE = 49;
  static constexpr int NUMBER_ERROR_NOT_SET_PIN = 50;
  static constexpr int NUMBER_ERROR_STRING_LEGHT_ZERO = 51;
  static constexpr int NUMBER_ERROR_ALREDY = 52;
  static constexpr int NUMBER_ERROR_RESERVED = 53;
  static constexpr int NUMBER_ERROR_UNSUPPORT_VERSION = 54;
  static constexpr int NUMBER_ERROR_PACKAGE_ERROR_ALINGHT = 55;
  static constexpr int NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL = 56;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_CHIP_TUNING = 57;
  static constexpr int NUMBER_ERROR_SOFT_NOT_SUPPORT_TUNING_CHIP = 58;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_USER_DATA = 59;
  static constexpr int NUMBER_ERROR_DOESN_ANSWER = 60;
  static constexpr int NUMBER_ERROR_FAIL_READ_VALUE = 61;
  static constexpr int NUMBER_ERROR_FAIL_VALUE = 62;
  static constexpr int NUMBER_ERROR_NOT_FIND_VALUE = 63;
  static constexpr int NUMBER_ERROR_NOT_SUPPORT_SOFT_CHIP_TUNING = 64;
  // A run on several programmers at once in which at least one of them failed.
  static constexpr int NUMBER_ERROR_GANG_FAILED = 70;

  // Connector actions: the action code of each pinout pair.
  static constexpr int IDC_ACTION_GND = 0;
  static constexpr int IDC_ACTION_VCC = 1;
  static constexpr int IDC_ACTION_NC = 2;
  static constexpr int IDC_ACTION_OFF = 3;
  static constexpr int IDC_ACTION_SWD_RESET = 4;
  static constexpr int IDC_ACTION_SWD_SWDIO = 5;
  static constexpr int IDC_ACTION_SWD_SWCLK = 7;
  static constexpr int IDC_ACTION_BTN = 8;
  struct IdcAction {
    int code;
    const char* name;
    bool settable;  // may be assigned by the user
    bool unique;    // may stand at one connector position only
  };
  static constexpr std::array<IdcAction, 8> IDC_ACTIONS = {{
      {IDC_ACTION_GND, "GND", false, false},
      {IDC_ACTION_VCC, "VCC", false, false},
      {IDC_ACTION_NC, "N/A", false, false},
      {IDC_ACTION_OFF, "N/C", true, false},
      {IDC_ACTION_SWD_RESET, "RESET", true, true},
      {IDC_ACTION_SWD_SWDIO, "SWDIO", true, true},
      {IDC_ACTION_SWD_SWCLK, "SWCLK", true, true},
      {IDC_ACTION_BTN, "BTN", true, true},
  }};
  // Accepted by the pinout option check, but it has no action code.
  static constexpr const char* IDC_ACTION_SWD_SWO_STR = "SWO";
  // Names accepted by pinoutSet, in the order they are listed to the user.
  static constexpr std::array<const char*, 6> IDC_ACTION_LIST_SET = {
      "RESET", "SWDIO", IDC_ACTION_SWD_SWO_STR, "SWCLK", "BTN", "N/C"};
  // Name of an action code; nullptr for a code without one.
  static const char* idc_action_name(int code);
  // Code of an action name (exact match); nullopt for a name without one ("SWO").
  static std::optional<int> idc_action_code(std::string_view name);

  // Button actions: code 0, 1, and 2 + preset number for presets 0 to 9.
  static constexpr int BUTTON_ACTION_NOTHING = 0;
  static constexpr int BUTTON_ACTION_CHIP_REBOOT = 1;
  static constexpr int BUTTON_ACTION_FLASH_PRODUCT = 2;
  static constexpr int BUTTON_ACTION_FLASH_PRODUCT_COUNT = 10;
  static constexpr const char* BUTTON_ACTION_NOTHING_STR = "nothing";
  static constexpr const char* BUTTON_ACTION_CHIP_REBOOT_STR = "chipReboot";
  static constexpr const char* BUTTON_ACTION_FLASH_PRODUCT_STR = "flashProduct";
  static constexpr std::array<const char*, 3> BUTTON_ACTION_NAMES = {
      BUTTON_ACTION_NOTHING_STR, BUTTON_ACTION_CHIP_REBOOT_STR, BUTTON_ACTION_FLASH_PRODUCT_STR};
  // Click types of a button entry; other types are shown as "N/A".
  static constexpr std::array<const char*, 1> BUTTON_CLICK = {"SINGL CLICK"};
  // "nothing", "chipReboot", "flashProduct:<preset>" or "N/A" for an action code.
  static std::string button_action_text(int code);
  // Help of the button's actions (buttonSet --action); its refusal of a bad
  // action repeats it.
  static std::string button_action_help();
  // Name of a click type, "N/A" for an unknown one.
  static std::string button_click_text(int type);

  // Colour decided by whether standard output is a terminal.
  QRVProgMessage();
  // Colour forced on or off (tests, discarded output).
  explicit QRVProgMessage(bool color);

  bool color_enabled() const { return color_; }

  // ANSI SGR sequences; all empty while colour is off.
  std::string color_error() const;
  std::string color_info() const;
  std::string color_warning() const;
  std::string color_input() const;
  std::string color_end() const;

  // Caption centred on column 48 with an underline twice as long, as two lines
  // each introduced by '\n'.
  std::string _print_caption(std::string_view caption) const;
  // Each '\n'-separated piece as '\n' + 8 spaces + piece, then a final '\n'.
  std::string print_message(std::string_view text) const;

  std::string get_caption_error() const;
  std::string get_caption_warning() const;
  std::string get_caption_info() const;  // "***INFO***"
  std::string get_caption_info(std::string_view caption) const;

  // Coloured captioned box: colour, caption, print_message(text), colour end.
  std::string print_error(std::string_view text) const;
  std::string print_warning(std::string_view text) const;
  std::string print_info(std::string_view text) const;

  // The text wrapped in the colour and its reset, nothing added.
  std::string aplly_error(std::string_view text) const;
  std::string aplly_warning(std::string_view text) const;
  std::string aplly_info(std::string_view text) const;
  std::string aplly_input(std::string_view text) const;

  // Lays out report blocks with one caption column and one message column
  // aligned across all blocks, centred on the 80-column line when they fit.
  std::string print_string(const std::vector<ReportBlock>& blocks) const;
  // A table as one report block of preformatted lines (for print_string).
  ReportBlock print_row(const ReportTable& table) const;
  // Hex dump, 26 bytes per line, in one block captioned "DUMP".
  std::string print_dump(std::span<const std::uint8_t> bytes) const;
  // One progress-bar line of 88 characters, no line break; percent is clamped to 0..100.
  std::string print_progress(long long percent) const;
  // Frame i of the waiting indicator, and a blank line of the same length.
  std::string print_wait(std::string_view status, std::size_t i) const;
  std::string print_wait_clear(std::string_view status, std::size_t i) const;
  // The waiting status once, as a plain line, where nothing is redrawn.
  std::string print_wait_once(std::string_view status) const;

  // Name of a lock state, "UNKNOWN" when it has none.
  std::string get_lock_status_txt(long long n) const;
  // Connector lines "kk:ACTION" (with full_view "kk:ACTION- PXnn"), one per
  // pair of the pinout record; an absent record gives no lines and a trailing
  // odd byte is ignored.
  std::vector<std::string> get_idc_text(std::optional<std::span<const std::uint8_t>> pairs,
                                        bool full_view) const;

  QRVProgMessageLanguage lang;

 private:
  std::string sgr(std::initializer_list<int> attributes) const;

  bool color_;
};

}  // namespace qrv
