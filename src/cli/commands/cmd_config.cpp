// The programmer's own settings: host-link, SWD, UART flashing and PTI speeds
// ("configSpeed"), the pinout of its connector ("pinoutSet"), its button
// ("buttonInfo", "buttonSet") and its clock ("rtcSet"). Options that can be
// judged without the programmer are checked before the port is opened; the
// pinout and the button are written only once every option has passed.

#include <charconv>
#include <chrono>
#include <string>
#include <vector>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/Format.h"
#include "console/Output.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;

namespace {

// Caption of a button's report block, filled with the button number.
constexpr const char* kButtonCaption = "BTN_%d";
// The programmer has one button.
constexpr std::uint8_t kButtonIndex = 0;
// Connector positions as the user numbers them.
constexpr int kPinoutFirst = 1;
constexpr int kPinoutLast = static_cast<int>(PINOUT_POSITIONS);

// A decimal integer as the user may type it (sign, surrounding blanks).
std::optional<std::int64_t> decimal(std::string_view text) {
  return parseDecimal(trimBlanks(text));
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// A setting the programmer reports as a capability failed: one error box with
// the capability, an empty line and the failed-request text; exit 2.
[[noreturn]] void capabilityFailed(const char* capability, const SapiResult& result) {
  failError(capabilityFailureText(capability, result), M::NUMBER_ERROR_PROGRAMMER_CMD);
}

void printInfo(const char* text) {
  showInfo(text);
}

// ---- pinout ----

std::string pinoutNames() {
  std::string names;
  for (const char* name : M::IDC_ACTION_LIST_SET) names += std::string(name) + " ";
  return names;
}

// Names that carry an action code: what the user can actually set.
std::string pinoutSettableNames() {
  std::string names;
  for (const char* name : M::IDC_ACTION_LIST_SET)
    if (M::idc_action_code(name)) names += std::string(name) + " ";
  return names;
}

const M::IdcAction* idcAction(int code) {
  for (const auto& a : M::IDC_ACTIONS)
    if (a.code == code) return &a;
  return nullptr;
}

// GND, VCC and the unconnected pin belong to the hardware.
bool fixedPosition(std::uint8_t code) {
  const M::IdcAction* a = idcAction(code);
  return a && !a->settable;
}

// Reads the "dd:text" options into changes (position 0..9, action code).
// Everything that does not depend on the programmer is checked here.
std::vector<PinoutChange> parsePinoutOptions(const std::vector<std::string>& options) {
  std::vector<PinoutChange> changes;
  for (const std::string& option : options) {
    const auto parts = split(option, ':');
    const auto number = parts.size() == 2 ? decimal(parts[0]) : std::nullopt;
    if (!number)
      failError(L::ARGS_CMD_IDC_SET_OPTIONS_USE_TYPE_DD_TXT, M::NUMBER_ERROR_INVALID_ARG);
    bool known = false;
    for (const char* name : M::IDC_ACTION_LIST_SET) known = known || parts[1] == name;
    if (!known)
      failError(strprintf(L::ARGS_CMD_IDC_SET_OPTIONS_USE_SUPPORT_ACTION, pinoutNames().c_str()),
                M::NUMBER_ERROR_INVALID_ARG);
    if (*number < kPinoutFirst || *number > kPinoutLast)
      failError(strprintf(L::ARGS_CMD_IDC_SET_OPTIONS_USE_VALID_INDEX, kPinoutFirst, kPinoutLast),
                M::NUMBER_ERROR_INVALID_ARG);
    // "SWO" is an accepted name without an action code: sending a guessed
    // code could make the box drive a pin it should not.
    const auto code = M::idc_action_code(parts[1]);
    if (!code)
      failError(
          strprintf(L::ARGS_CMD_IDC_SET_OPTIONS_USE_SUPPORT_ACTION, pinoutSettableNames().c_str()),
          M::NUMBER_ERROR_INVALID_ARG);
    changes.push_back(
        {static_cast<std::uint8_t>(*number - kPinoutFirst), static_cast<std::uint8_t>(*code)});
  }
  return changes;
}

// ---- button ----

// What --action asks for: an action code, or a preset still to be found by name.
struct ButtonChoice {
  int code = M::BUTTON_ACTION_NOTHING;
  std::optional<std::string> preset_name;
};

ButtonChoice parseButtonAction(const std::string& text) {
  const auto parts = split(text, ':');
  const auto refuse = [] {
    failError(
        strprintf(L::ARGS_CMD_BUTTON_SET_ACTION_ERROR_USE_HELP, M::button_action_help().c_str()),
        M::NUMBER_ERROR_INVALID_ARG);
  };
  if (parts[0] == M::BUTTON_ACTION_NOTHING_STR) return {M::BUTTON_ACTION_NOTHING, {}};
  if (parts[0] == M::BUTTON_ACTION_CHIP_REBOOT_STR) return {M::BUTTON_ACTION_CHIP_REBOOT, {}};
  if (parts[0] != M::BUTTON_ACTION_FLASH_PRODUCT_STR || parts.size() != 2) refuse();
  if (const auto number = decimal(parts[1])) {
    if (*number < P::PRESET_MIN || *number > P::PRESET_MAX)
      failError(strprintf(L::ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE, P::PRESET_MIN,
                          P::PRESET_MAX, static_cast<int>(*number)),
                M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE);
    return {M::BUTTON_ACTION_FLASH_PRODUCT + static_cast<int>(*number), {}};
  }
  const std::string& name = parts[1];
  if (name.empty())
    failError(L::ARGS_CMD_PRESET_SET_NAME_LENGHT_ZERO_ERROR, M::NUMBER_ERROR_STRING_LEGHT_ZERO);
  if (name.size() > P::PRESET_MAX_LENGHT_NAME)
    failError(strprintf(L::ARGS_CMD_PRESET_SET_NAME_LENGHT_ERROR,
                        static_cast<int>(P::PRESET_MAX_LENGHT_NAME), static_cast<int>(name.size())),
              M::NUMBER_ARGS_CMD_LOAD_KEY_INDEX_ERROR_INDEX_RANGE);
  return {M::BUTTON_ACTION_FLASH_PRODUCT, name};
}

}  // namespace

void func_argparse_config_speed(const ParsedArgs& args) {
  const auto sapi = args.integer(opt::sapi);
  const auto pti = args.integer(opt::pti);
  const auto swd = args.integer(opt::swd);
  const auto uart = args.integer(opt::uart);
  const auto limit = [](std::optional<std::int64_t> value, std::uint32_t min, std::uint32_t max) {
    if (value && (*value < min || *value > max))
      failError(strprintf(L::ARGS_CMD_CONFIG_SPEED_USE_VALID, static_cast<int>(min),
                          static_cast<int>(max)),
                M::NUMBER_ERROR_INVALID_ARG);
  };
  limit(swd, P::SWD_SPEED_MIN, P::SWD_SPEED_MAX);
  limit(uart, P::UART_SWD_MIN, P::UART_SWD_MAX);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  // Speeds other than the PTI one are taken over when the programmer restarts;
  // a later failure still restarts it so that the earlier ones apply.
  bool reboot_due = false;
  const auto check = [&](const SapiResult& r) {
    func_argparse_chip_error_cmd(prog, r, {}, reboot_due);
  };
  if (sapi) {
    check(prog.setUartSapi(static_cast<std::uint32_t>(*sapi)));
    printInfo(L::ARGS_CMD_CONFIG_SPEED_SAPI_OK_HELP);
    // Remembered now, so the next run looks for the box at its new speed
    // first; the speed fallback finds it should it come back at the old one.
    conn.options[OPTIONS_KEY_UART_SAPI_SPEED] = *sapi;
    func_programmer_set_option(conn.options);
    reboot_due = true;
  }
  if (pti) {
    check(prog.pti_set_speed(static_cast<std::uint32_t>(*pti)));
    printInfo(L::ARGS_CMD_CONFIG_SPEED_PTI_OK_HELP);
  }
  if (swd) {
    check(prog.setSwdSpeed(static_cast<std::uint32_t>(*swd)));
    reboot_due = true;
    printInfo(L::ARGS_CMD_CONFIG_SPEED_SWD_OK_HELP);
  }
  if (uart) {
    check(prog.setUartSwd(static_cast<std::uint32_t>(*uart)));
    reboot_due = true;
    printInfo(L::ARGS_CMD_CONFIG_SPEED_UART_SWD_OK_HELP);
  }
  if (reboot_due) prog.reboot();
  if (!sapi && !pti && !swd && !uart) printInfo(L::STRING_ERROR_VALUE_SUCCESS);
}

void func_argparse_idc_set(const ParsedArgs& args) {
  const bool reset = args.has(opt::reset);
  const std::vector<std::string> options = args.list(opt::options);
  if (!reset && options.empty()) failError(L::STRING_ERROR_NOT_OPTIONS, M::NUMBER_ERROR_NOT_ARG);
  // With --reset the options are not used at all.
  const std::vector<PinoutChange> changes =
      reset ? std::vector<PinoutChange>{} : parsePinoutOptions(options);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_IDC10);
  const auto pinout = prog.getIdc();  // a record of another length fails here too
  if (!pinout.ok()) capabilityFailed(P::SUPPORT_TECH_NAMES_IDC10, pinout);

  if (reset) {
    if (const auto r = prog.idcReset(); !r.ok()) capabilityFailed(P::SUPPORT_TECH_NAMES_IDC10, r);
    prog.reboot();
    printInfo(L::ARGS_CMD_IDC_SET_DEFAULT_OK_LOAD);
    return;
  }

  const auto now = pinoutActions(*pinout.value);
  auto next = now;
  for (const PinoutChange& c : changes) {
    if (fixedPosition(now[c.position]))
      failError(L::ARGS_CMD_IDC_SET_OPTIONS_USE_CHANGE_INDEX, M::NUMBER_ERROR_INVALID_ARG);
    next[c.position] = c.action;  // a position named twice keeps its last action
  }
  for (const auto& a : M::IDC_ACTIONS) {
    if (!a.unique) continue;
    int positions = 0;
    for (std::uint8_t code : next) positions += code == a.code;
    if (positions > 1)
      failError(L::ARGS_CMD_IDC_SET_OPTIONS_USE_MULTE, M::NUMBER_ERROR_INVALID_ARG);
  }
  func_argparse_chip_error_cmd(prog, prog.idcSet(std::span<const PinoutChange>(changes)));
  prog.reboot();
  printInfo(L::ARGS_CMD_IDC_SET_OPTIONS_OK_LOAD);
}

void func_argparse_buttons(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  const auto buttons = need(*conn.prog, conn.prog->getButtonsIndexInfoAll());
  std::vector<ReportBlock> blocks;
  for (const ButtonListEntry& b : buttons) {
    ReportBlock block{strprintf(kButtonCaption, static_cast<int>(b.index)), {}};
    for (const ButtonEntry& e : b.info.button)
      block.message_list.emplace_back(M::button_click_text(e.type),
                                      M::button_action_text(e.action));
    blocks.push_back(std::move(block));
  }
  showReport(blocks);
}

void func_argparse_button_set(const ParsedArgs& args) {
  ButtonChoice choice = parseButtonAction(args.text(opt::action).value_or(""));

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  if (choice.code >= M::BUTTON_ACTION_FLASH_PRODUCT) {
    func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_PRESETS);
    std::optional<int> found;
    for (int i = P::PRESET_MIN; i <= P::PRESET_MAX; ++i) {
      const auto preset = need(prog, prog.presetInfo(static_cast<std::uint8_t>(i)));
      if (!found && choice.preset_name && !preset.bFree && preset.name == *choice.preset_name)
        found = i;
    }
    if (choice.preset_name) {
      if (!found)
        failError(strprintf(L::ARGS_CMD_BUTTON_SET_ACTION_ERROR_FOUND_PRESET_HELP,
                            choice.preset_name->c_str()),
                  M::NUMBER_ERROR_INVALID_ARG);
      choice.code = M::BUTTON_ACTION_FLASH_PRODUCT + *found;
    }
  }
  const auto read = need(prog, prog.getButtonsIndexInfo(kButtonIndex));
  func_argparse_chip_error_cmd(
      prog, prog.setButtonsIndexInfo(
                kButtonIndex, singleClickButton(read, static_cast<std::uint8_t>(choice.code))));
  printInfo(L::ARGS_CMD_BUTTON_SET_OK_LOAD);
}

void func_argparse_rtcc_set(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  func_programmer_support_tech(prog, P::SUPPORT_TECH_NAMES_RTC);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t ts = args.integer(opt::timestamp).value_or(now);
  const auto r = prog.rtcc_set(static_cast<std::uint64_t>(ts));
  if (!r.ok()) capabilityFailed(P::SUPPORT_TECH_NAMES_RTC, r);
  printInfo(L::ARGS_CMD_RTC_SET_OK_LOAD);
}

}  // namespace qrv::cli
