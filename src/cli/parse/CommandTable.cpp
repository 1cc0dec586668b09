/*
 * Holds the commands in one static table and turns it into the parser tree that reads the command
 * line. buildCommandTable walks the rows, creates a subparser for each row it does not skip, lets
 * the row add its own options, then adds the common set its Device value selects and installs the
 * handler. commomAllFun wraps that handler so that a missing required programmer is looked up and
 * the update check runs first; commands without a device get the bare handler. A value reaches its
 * handler only if both sides use the same opt constant.
 */
#include "cli/parse/CommandTable.h"

#include <cstdint>
#include <vector>

#include "cli/commands/Handlers.h"
#include "cli/gang/GangPlan.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/DeviceDiscovery.h"
#include "cli/procedures/ProductSelection.h"
#include "cli/procedures/UpdateCheck.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "packages/QRVProgSign.h"
#include "programmer/QRVRadio.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/WebSerialService.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;  // speed limits and radio test defaults
using Strings = std::vector<std::string>;

// Defaults are stored by the parser as they are, without the choices check a typed value goes
// through. A default that is missing from its option's choices would therefore reach the handler
// unnoticed, so keep this one among radioTestModes() and the next one in the 2.4 GHz frequency
// list.
constexpr const char* kRadioTestModeDefault = "PKG";
constexpr const char* kRadioTestFreqDefault = "2P4GHZ";
constexpr const char* kRadioPacketDefault = "110E11223344550F778899AABBCCDDEE";
// The values -o accepts in the production group. The option may be repeated and each value is
// checked against this list on its own, so one unknown word fails the whole command line.
const Strings kProductOptions = {PRODUCT_OPTION_DSK, PRODUCT_OPTION_NO_LOCK};

// Radio test modes in code order.
Strings radioTestModes() {
  Strings names;
  for (const auto& [name, code] : QRVRadio::RAIL_MODE_STR_TO_INT()) names.push_back(name);
  return names;
}

// The order of this list matters: fileGenKey takes its first element as the default type. The list
// must not be empty, since front() on an empty vector is undefined.
Strings keyGenTypes() {
  return Strings(QRVProgSign::KEY_GEN_TYPES.begin(), QRVProgSign::KEY_GEN_TYPES.end());
}

// Integer choices as the parser compares them (decimal text).
template <typename Numbers>
Strings asText(const Numbers& values) {
  // The parser converts a typed number back with std::to_string before it searches the choices, so
  // both sides have to be spelled by the same function for the comparison to hold.
  Strings out;
  for (auto v : values) out.push_back(std::to_string(v));
  return out;
}

// Which common option set a command carries.
enum class Device {
  None,          // no -d/-b, no update check
  Required,      // -d required
  Optional,      // -d optional
  UpdateItself,  // -d optional, and no update check in front: the command is the update
  Production,    // production group, then -d required
};

// One row of the table. The texts are kept as bare pointers, so what they point to has to live as
// long as the static table. ownOptions is a plain function pointer: the lambdas below convert to
// it because they capture nothing, so a row that needs a computed value has to call a function for
// it, as objHelp() does.
struct CommandEntry {
  const char* word;
  const char* help;
  const char* anchor;  // the manual anchor, normally the command word
  Device device;
  Handler handler;
  bool developerOnly;
  void (*ownOptions)(ArgumentParser&);  // the command's own options, or nullptr
};

// Puts the first three object names into the help text. PKQRV_NAME_TO_OBJ needs at least three
// entries, and a fourth would not show up here until the text and this call are both extended.
std::string objHelp() {
  const auto& f = QRVProgSign::PKQRV_NAME_TO_OBJ;
  return strprintf(L::ARGS_CMD_SIGN_OBJ_HELP, f[0].name, f[1].name, f[2].name);
}

// The five action names fill the placeholders of the help text in this order, so a change to the
// text's order or number of placeholders needs the same change here.
std::string pinoutOptionsHelp() {
  return strprintf(L::ARGS_CMD_IDC_SET_OPTIONS_HELP, M::idc_action_name(M::IDC_ACTION_SWD_RESET),
                   M::idc_action_name(M::IDC_ACTION_SWD_SWDIO),
                   M::idc_action_name(M::IDC_ACTION_SWD_SWCLK),
                   M::idc_action_name(M::IDC_ACTION_BTN), M::idc_action_name(M::IDC_ACTION_OFF));
}

// Shared by the three developer-only update commands. The positional is required, so leaving out
// the file is a parse error and the handler is not reached.
void filenameUpdate(ArgumentParser& p) {
  p.addPositional(opt::filename, L::ARGS_CMD_DO_NOT_USE_HELP);
}

// Shared by presetSet and presetReset. Neither option is required and the parser does not tie them
// together, so a handler can receive a name, an index, both or none and has to settle that itself.
void presetNameIndex(ArgumentParser& p) {
  p.addOption({"-n", opt::name}, L::ARGS_CMD_PRESET_SET_NAME_HELP);
  p.addOption({"-i", opt::index}, L::ARGS_CMD_PRESET_SET_INDEX_HELP).integer();
}

// Built on the first call and reused afterwards. Row order is the order of the commands in the
// help. Words have to be unique, because the lookup stops at the first match and a later row with
// the same word could not be reached.
const std::vector<CommandEntry>& commandEntries() {
  static const std::vector<CommandEntry> entries = {
      {"info", L::ARGS_CMD_INFO_HELP, "info", Device::Required, func_argparse_info, false, nullptr},
      {"chipInfo", L::ARGS_CMD_CHIP_HELP, "chipInfo", Device::Required, func_argparse_chip, false,
       nullptr},
      // chipRadio shares chipInfo's help and manual section.
      {"chipRadio", L::ARGS_CMD_CHIP_HELP, "chipInfo", Device::Required, func_argparse_chip_radio,
       false, nullptr},
      {"chipSupport", L::ARGS_CMD_CHIP_SUPPORT_HELP, "chipSupport", Device::Optional,
       func_argparse_chip_support, false, nullptr},
      {"chipLock", L::ARGS_CMD_SWD_LOCK_HELP, "chipLock", Device::Required, func_argparse_swd_lock,
       false, nullptr},
      {"chipUnlock", L::ARGS_CMD_SWD_UNLOCK_HELP, "chipUnlock", Device::Required,
       func_argparse_swd_unlock, false, nullptr},
      {"chipReboot", L::ARGS_CMD_SWD_REBOOT_HELP, "chipReboot", Device::Required,
       func_argparse_swd_reboot, false, nullptr},
      {"slotInfo", L::ARGS_CMD_SLOTS_HELP, "slotInfo", Device::Required, func_argparse_slots, false,
       nullptr},
      {"slotStore", L::ARGS_CMD_LOAD_IMAGE_HELP, "slotStore", Device::Required,
       func_argparse_load_image, false,
       [](ArgumentParser& p) {
         p.addPositional(opt::filename, L::ARGS_CMD_LOAD_IMAGE_FILENAME_HELP);
         // Without -i the field stays absent and integer() gives nullopt, so the handler can tell
         // "no slot named" from slot 0.
         p.addOption({"-i", opt::index}, L::ARGS_CMD_LOAD_IMAGE_INDEX_HELP).integer();
       }},
      {"slotReset", L::ARGS_CMD_RESET_SLOTS_HELP, "slotReset", Device::Required,
       func_argparse_reset_slots, false,
       [](ArgumentParser& p) {
         p.addOption({"-i", opt::index}, L::ARGS_CMD_RESET_SLOTS_INDEX_HELP).integer();
       }},
      {"keyInfo", L::ARGS_CMD_KEYS_HELP, "keyInfo", Device::Required, func_argparse_keys, false,
       nullptr},
      {"keyStore", L::ARGS_CMD_LOAD_KEY_HELP, "keyStore", Device::Required, func_argparse_load_key,
       false,
       [](ArgumentParser& p) {
         p.addPositional(opt::package, L::ARGS_CMD_LOAD_KEY_PACKAGE_HELP);
         // The short flag is the same -i as in slotStore, but the field is slot_index. The key
         // handlers must read opt::slot_index; asking for opt::index here throws, because this
         // command does not declare it.
         p.addOption({"-i", opt::slot_index}, L::ARGS_CMD_LOAD_KEY_INDEX_HELP).integer();
       }},
      {"keyReset", L::ARGS_CMD_CLEAR_KEY_HELP, "keyReset", Device::Required,
       func_argparse_clear_key, false,
       [](ArgumentParser& p) {
         p.addOption({"-i", opt::slot_index}, L::ARGS_CMD_RESET_KEY_INDEX_HELP).integer();
       }},
      {"update", L::ARGS_CMD_UPDATE_HELP, "update", Device::UpdateItself, func_argparse_update,
       false,
       [](ArgumentParser& p) {
         p.addOption({"-p", opt::profile}, L::ARGS_CMD_UPDATE_PROFILE_HELP);
         // A flag takes no value, so "--yes=1" is an error. It is left out of the usage line but
         // still listed among the options in the help.
         p.addOption({opt::yes}, L::ARGS_CMD_UPDATE_YES_HELP).flag().outsideUsage();
       }},
      {"update_app", L::ARGS_CMD_DO_NOT_USE_HELP, "update_app", Device::Required,
       func_argparse_update_app, true, filenameUpdate},
      {"update_bootloader", L::ARGS_CMD_DO_NOT_USE_HELP, "update_bootloader", Device::Required,
       func_argparse_update_bootloader, true, filenameUpdate},
      {"update_se", L::ARGS_CMD_DO_NOT_USE_HELP, "update_se", Device::Required,
       func_argparse_update_se, true, filenameUpdate},
      {"erasePage", L::ARGS_CMD_FLASH_PAGEERASE_HELP, "erasePage", Device::Required,
       func_argparse_swd_flash_pageerase, false,
       [](ArgumentParser& p) {
         // Address and length are not marked integer(), so they arrive as text exactly as typed
         // and the handler has to convert and check them. Reading them with ParsedArgs::integer()
         // would give nullopt even though they were given.
         p.addOption({"-a", opt::address}, L::ARGS_CMD_FLASH_PAGEERASE_ADDR_HELP).required();
         p.addOption({"-l", opt::length}, L::ARGS_CMD_FLASH_PAGEERASE_LENGHT_HELP).required();
       }},
      {"eraseMass", L::ARGS_CMD_FLASH_MASSERASE_HELP, "eraseMass", Device::Required,
       func_argparse_swd_masserase, false, nullptr},
      {"eraseUserData", L::ARGS_CMD_FLASH_ERASE_USER_DATA_HELP, "eraseUserData", Device::Required,
       func_argparse_swd_flash_erase_user_data, false, nullptr},
      {"flashData", L::ARGS_CMD_FLASH_WRITE_HELP, "flashData", Device::Required,
       func_argparse_swd_flash_write, false,
       [](ArgumentParser& p) {
         p.addOption({"-a", opt::address}, L::ARGS_CMD_FLASH_WRITE_ADDR_HELP).required();
         // "-da" begins like -d, the device option. It works because the parser tries the whole
         // word before a two-character prefix: "-da 00FF" and "-da=00FF" set the data, while
         // "-da00FF" is read as -d with the value "a00FF".
         p.addOption({"-da", opt::data}, L::ARGS_CMD_FLASH_WRITE_DATA_HELP).required();
       }},
      {"flashRead", L::ARGS_CMD_FLASH_READ_HELP, "flashRead", Device::Required,
       func_argparse_swd_flash_read, false,
       [](ArgumentParser& p) {
         p.addOption({"-a", opt::address}, L::ARGS_CMD_FLASH_READ_ADDR_HELP).required();
         p.addOption({"-l", opt::length}, L::ARGS_CMD_FLASH_READ_LENGHT_HELP).required();
         p.addOption({"-o", opt::outFile}, L::ARGS_CMD_FLASH_READ_OUT_FILE_HELP);
       }},
      {"flashFile", L::ARGS_CMD_FLASH_HELP, "flashFile", Device::Required, func_argparse_swd_flash,
       false,
       [](ArgumentParser& p) {
         p.addPositional(opt::filename, L::ARGS_CMD_FLASH_FILENAME_HELP);
         // Optional here, unlike in the other flash commands that take an address, so the handler
         // has to cope with an absent one.
         p.addOption({"-a", opt::address}, L::ARGS_CMD_FLASH_ADDR_HELP);
       }},
      {"flashProduct", L::ARGS_CMD_APP_HELP, "flashProduct", Device::Production, func_argparse_app,
       false,
       [](ArgumentParser& p) {
         // These two come before the production group in the help, because a row's own options are
         // added before the common ones.
         p.addOption({"-dp", opt::deviceProfile}, L::ARGS_CMD_APP_DEVICE_PROFILE_HELP);
         p.addOption({"-qr", opt::qrCodeDir}, L::ARGS_CMD_APP_QR_DIR_HELP);
       }},
      {"configSpeed", L::ARGS_CMD_CONFIG_SPEED_HELP, "configSpeed", Device::Required,
       func_argparse_config_speed, false,
       [](ArgumentParser& p) {
         // Only the listed speeds pass. An option that is not given stays absent, so the handler
         // can tell which of the four speeds were asked for.
         p.addOption({"-sapi", opt::sapi}, L::ARGS_CMD_CONFIG_SPEED_SAPI_HELP)
             .integer()
             .choices(asText(P::UART_SAPI_SPEED));
         // The two limits go into the help text only. There is no choices() call on -swd or -uart,
         // so the parser lets any integer through, and values outside the range reach the handler.
         p.addOption({"-swd", opt::swd}, strprintf(L::ARGS_CMD_CONFIG_SPEED_SWD_HELP,
                                                   static_cast<int>(P::SWD_SPEED_MIN),
                                                   static_cast<int>(P::SWD_SPEED_MAX)))
             .integer();
         p.addOption({"-uart", opt::uart}, strprintf(L::ARGS_CMD_CONFIG_SPEED_UART_SWD_HELP,
                                                     static_cast<int>(P::UART_SWD_MIN),
                                                     static_cast<int>(P::UART_SWD_MAX)))
             .integer();
         p.addOption({"-pti", opt::pti}, L::ARGS_CMD_CONFIG_SPEED_PTI_HELP)
             .integer()
             .choices(asText(P::PTI_SPEED));
       }},
      {"fileInfo", L::ARGS_CMD_PKQRV_HELP, "fileInfo", Device::None, func_argparse_pkqrv, false,
       [](ArgumentParser& p) { p.addPositional(opt::filename, L::ARGS_CMD_PKQRV_FILENAME_HELP); }},
      {"fileSign", L::ARGS_CMD_SIGN_HELP, "fileSign", Device::None, func_argparse_sign, false,
       [](ArgumentParser& p) {
         p.addPositional(opt::filename, L::ARGS_CMD_SIGN_FILENAME_HELP);
         p.addOption({"-p", opt::profile}, L::ARGS_CMD_SIGN_PROFILE_HELP);
         p.addOption({"-o", opt::output}, L::ARGS_CMD_SIGN_OUTPUT_HELP);
         // Repeating the option collects the values in order into one list. It has no default, so
         // has() is false when it was not given, while list() returns an empty list in that case.
         p.addOption({"-obj", opt::pkqrvObj}, objHelp()).append();
         p.addOption({"-c", opt::chip}, L::ARGS_CMD_SIGN_CHIP_HELP)
             .required()
             .choices(QRVProgSign::chipChoices());
         // -b is free for the base address because a Device::None command does not get the
         // baud-rate option. With another device kind, commomAllFun would register a second -b
         // after this one, and the lookup, which returns the first match, would still read -b as
         // the base address.
         p.addOption({"-b", opt::baseAddr}, L::ARGS_CMD_SIGN_BASE_HELP);
         p.addOption({"-sv", opt::seVersion}, L::ARGS_CMD_SIGN_SE_VERSION_HELP);
       }},
      {"fileExtract", L::ARGS_CMD_EXTRACT_HELP, "fileExtract", Device::None, func_argparse_extract,
       false,
       [](ArgumentParser& p) {
         p.addPositional(opt::filename, L::ARGS_CMD_EXTRACT_FILENAME_HELP);
         p.addOption({"-p", opt::profile}, L::ARGS_CMD_EXTRACT_PROFILE_HELP);
         p.addOption({"-o", opt::output}, L::ARGS_CMD_EXTRACT_OUTPUT_HELP);
       }},
      {"fileGenKey", L::ARGS_CMD_GBL_CREATE_KEY_HELP, "fileGenKey", Device::None,
       func_argparse_gbl_create_key, false,
       [](ArgumentParser& p) {
         p.addPositional(opt::path, L::ARGS_CMD_GBL_CREATE_KEY_PATCH_HELP);
         p.addOption({"-t", opt::type}, L::ARGS_CMD_GBL_CREATE_KEY_TYPE_HELP)
             .choices(keyGenTypes())
             .defaultValue(keyGenTypes().front());
       }},
      {"pinoutSet", L::ARGS_CMD_IDC_SET_HELP, "pinoutSet", Device::Required, func_argparse_idc_set,
       false,
       [](ArgumentParser& p) {
         // The empty-list default means the field is set even without -o, so has() is true in both
         // cases. The handler has to look at whether the list is empty to learn if an action was
         // named.
         p.addOption({"-o", opt::options}, pinoutOptionsHelp()).append().defaultValue(Strings{});
         p.addOption({"-r", opt::reset}, L::ARGS_CMD_IDC_SET_DEFAULT_HELP).presence();
       }},
      {"buttonInfo", L::ARGS_CMD_BUTTONS_HELP, "buttonInfo", Device::Required,
       func_argparse_buttons, false, nullptr},
      {"buttonSet", L::ARGS_CMD_BUTTON_SET_HELP, "buttonSet", Device::Required,
       func_argparse_button_set, false,
       [](ArgumentParser& p) {
         // No choices are set, so an unknown action word passes the parser and is left to the
         // handler.
         p.addOption({"-a", opt::action}, M::button_action_help()).required();
       }},
      {"rtcSet", L::ARGS_CMD_RTC_SET_HELP, "rtcSet", Device::Required, func_argparse_rtcc_set,
       false,
       [](ArgumentParser& p) {
         p.addOption({"-ts", opt::timestamp}, L::ARGS_CMD_RTC_SET_TIMESTAMP_HELP).integer();
       }},
      {"logInfo", L::ARGS_CMD_LOG_GET_HELP, "logInfo", Device::Required, func_argparse_log_get,
       false,
       [](ArgumentParser& p) {
         p.addOption({"-o", opt::output}, L::ARGS_CMD_LOG_GET_OUTPUT_HELP);
       }},
      {"logReset", L::ARGS_CMD_LOG_RESET_HELP, "logReset", Device::Required,
       func_argparse_log_reset, false, nullptr},
      {"presetInfo", L::ARGS_CMD_AUTO_GET_FLASH_HELP, "presetInfo", Device::Required,
       func_argparse_info_preset, false, nullptr},
      {"presetSet", L::ARGS_CMD_AUTO_SET_FLASH_HELP, "presetSet", Device::Production,
       func_argparse_set_preset, false,
       [](ArgumentParser& p) {
         presetNameIndex(p);
         p.addOption({"-a", opt::autoFlash}, L::ARGS_CMD_PRESET_SET_AUTO_HELP).presence();
       }},
      {"presetReset", L::ARGS_CMD_RESET_PRESET_HELP, "presetReset", Device::Required,
       func_argparse_reset_preset, false, presetNameIndex},
      {"radioTest", L::ARGS_CMD_RADIO_TEST_HELP, "radioTest", Device::Required,
       func_argparse_radiotest, false,
       [](ArgumentParser& p) {
         // Mode, frequency, channel, power and timeout all have defaults, so the handler finds
         // each of them set. The explicit std::string and std::int64_t in the defaults select the
         // ArgValue alternative that text() and integer() look for; a default of another type
         // would read as not given.
         p.addOption({"-m", opt::mode}, L::ARGS_CMD_RADIO_TEST_MODE_HELP)
             .choices(radioTestModes())
             .defaultValue(std::string(kRadioTestModeDefault));
         p.addOption({"-fr", opt::freq}, L::ARGS_CMD_RADIO_TEST_FREQ_HELP)
             .choices(QRVRadio::getFreqListRadiotest2_4Gig())
             .defaultValue(std::string(kRadioTestFreqDefault));
         p.addOption({"-c", opt::channel}, L::ARGS_CMD_RADIO_TEST_CHANNEL_HELP)
             .integer()
             .defaultValue(std::int64_t{P::RADIO_TEST_CHANNEL_DEFAULT});
         p.addOption({"-p", opt::power}, L::ARGS_CMD_RADIO_TEST_POWER_HELP)
             .integer()
             .defaultValue(std::int64_t{P::RADIO_TEST_POWER_DEFAULT});
         p.addOption({"-t", opt::timeout}, L::ARGS_CMD_RADIO_TEST_TIMEOUT_HELP)
             .integer()
             .defaultValue(static_cast<std::int64_t>(P::RADIO_TEST_TIMEOUT_DEFAULT));
       }},
      {"radioSendPacked", L::ARGS_CMD_RADIO_MANUAL_HELP, "radioSendPacked", Device::Required,
       func_argparse_radio_manual, false,
       [](ArgumentParser& p) {
         p.addOption({"-c", opt::channel}, L::ARGS_CMD_RADIO_TEST_CHANNEL_HELP)
             .integer()
             .defaultValue(std::int64_t{P::RADIO_TEST_CHANNEL_DEFAULT});
         // Here -p is the packet, while in radioTest it is the power. Each command has its own
         // parser, so the same short flag can name different fields. The packet is plain text to
         // the parser, which checks neither its length nor its digits.
         p.addOption({"-p", opt::packet}, L::ARGS_CMD_RADIO_TEST_MANUAL_PAKET_HELP)
             .defaultValue(std::string(kRadioPacketDefault));
       }},
      {"radioStop", L::ARGS_CMD_RADIO_STOP_HELP, "radioStop", Device::Required,
       func_argparse_radio_stop, false, nullptr},
      {"radioTune", L::ARGS_CMD_RADIO_TUNE_HELP, "radioTune", Device::Required,
       func_argparse_radio_tune, false,
       [](ArgumentParser& p) {
         // The frequency is checked by the tuning set-up, not here.
         p.addOption({"-fr", opt::freq}, L::ARGS_CMD_RADIO_TEST_FREQ_HELP).required();
         // Unlike in radioTest, channel and power have no default here: integer() gives nullopt
         // when they are left out, and the handler chooses what that means.
         p.addOption({"-c", opt::channel}, L::ARGS_CMD_RADIO_TEST_CHANNEL_HELP).integer();
         p.addOption({"-p", opt::power}, L::ARGS_CMD_RADIO_TEST_POWER_HELP).integer();
       }},
      {"storageInfo", L::ARGS_CMD_STORAGE_HELP, "storageInfo", Device::Required,
       func_argparse_storage, false, nullptr},
      {"webPort", L::ARGS_CMD_WEB_PORT_HELP, "webPort", Device::Required, func_argparse_web_port,
       false,
       [](ArgumentParser& p) {
         // Flags of several letters behind a single dash take their value as the next word or
         // after '=', as in "-ip_p 8080" or "-ip_p=8080". Written together, "-ip_p8080" is
         // rejected as an unknown option, since no "-i" is registered here.
         p.addOption({"-ip_p", opt::ip_port}, L::ARGS_CMD_WEB_PORT_IP_PORT_HELP)
             .integer()
             .defaultValue(std::int64_t{WebSerialService::PORT_DEFAULT});
         p.addOption({"-ip_d", opt::ip_device}, L::ARGS_CMD_WEB_PORT_IP_DEVICE_HELP)
             .defaultValue(std::string(WebSerialService::DEVICE_NAME_DEFAULT));
       }},
      // Commands added to the set above come after it.
      {"list", L::ARGS_CMD_LIST_HELP, "list", Device::None, func_argparse_list, false,
       [](ArgumentParser& p) {
         // Long names only. The row is Device::None, so no port is asked for or looked up and no
         // update check runs in front of it.
         p.addOption({opt::all}, L::ARGS_CMD_LIST_ALL_HELP).flag();
         p.addOption({opt::noProbe}, L::ARGS_CMD_LIST_NO_PROBE_HELP).flag();
         p.addOption({opt::host}, L::ARGS_CMD_LIST_HOST_HELP);
       }},
      {"ledger", L::ARGS_CMD_LEDGER_HELP, "ledger", Device::Optional, func_argparse_ledger, false,
       [](ArgumentParser& p) {
         // No default: without --format the field is absent and the handler picks the output. The
         // filters that follow are unchecked text, so dates and names that make no sense are not
         // caught by the parser.
         p.addOption({opt::format}, L::ARGS_CMD_LEDGER_FORMAT_HELP)
             .choices(Strings{"table", "csv", "jsonl"});
         p.addOption({opt::since}, L::ARGS_CMD_LEDGER_SINCE_HELP);
         p.addOption({opt::until}, L::ARGS_CMD_LEDGER_UNTIL_HELP);
         p.addOption({opt::box}, L::ARGS_CMD_LEDGER_BOX_HELP);
         p.addOption({opt::chip}, L::ARGS_CMD_LEDGER_CHIP_HELP);
         p.addOption({opt::dsk}, L::ARGS_CMD_LEDGER_DSK_HELP);
         p.addOption({opt::failed}, L::ARGS_CMD_LEDGER_FAILED_HELP).flag();
         p.addOption({"-o", opt::output}, L::ARGS_CMD_LEDGER_OUTPUT_HELP);
         p.addOption({opt::importLog}, L::ARGS_CMD_LEDGER_IMPORT_HELP).flag();
       }},
  };
  return entries;
}

}  // namespace

// The manual line is separated by a line break because the help output splits text only at its own
// breaks and does not wrap; without it both texts would run together on one line.
std::string description_more_info(const std::string& anchor, const std::string& help) {
  return help + "\n" + strprintf(L::ARGS_COMMON_URL_MORE_INFO, HELP_URL, anchor.c_str());
}

void commomAllFun(ArgumentParser& parser, Handler handler, bool device_required,
                  bool update_check) {
  Argument& device = parser.addOption({"-d", opt::device}, L::ARGS_COMMON_DEVICE_HELP);
  // A required -d may still be left out when a programmer can be looked for:
  // the one that answers is used (DeviceDiscovery.h).
  if (device_required) device.requiredUnless(programmerMayBeFound);
  // The permitted speeds come from the same list as configSpeed's -sapi, so a speed added there is
  // accepted by both. There is no default, so an omitted -b reads as absent.
  parser.addOption({"-b", opt::baudrate}, L::ARGS_COMMON_BAUDERATE_HELP)
      .integer()
      .choices(asText(P::UART_SAPI_SPEED));
  // The lambda runs after this function has returned, so the handler and both switches are
  // captured by value. Capturing them by reference would leave the stored action pointing at dead
  // parameters.
  parser.setAction([handler, device_required, update_check](const ParsedArgs& args) {
    // Resolved first, so that the update check and the handler both work on the same arguments,
    // including a programmer that was looked up. When -d is optional the arguments pass unchanged
    // and the handler may see no device.
    const ParsedArgs resolved = device_required ? withFoundProgrammer(args) : args;
    if (update_check) preCommandUpdateCheck(resolved);
    handler(resolved);
  });
}

void appFunCommon(ArgumentParser& parser, Handler handler) {
  // The four indexes are independent and optional. "-bi 3" and "-bi=3" work, but "-bi3" matches no
  // whole flag and is split into -b with the value "i3", which then fails as a baud rate.
  parser.addOption({"-fi", opt::firmwareIndex}, L::ARGS_CMD_APP_FINWARE_INDEX_HELP).integer();
  parser.addOption({"-bi", opt::bootloaderIndex}, L::ARGS_CMD_APP_BOOT_INDEX_HELP).integer();
  parser.addOption({"-ki", opt::keyIndex}, L::ARGS_CMD_APP_KEY_INDEX_HELP).integer();
  parser.addOption({"-sei", opt::seIndex}, L::ARGS_CMD_APP_SE_INDEX_HELP).integer();
  parser.addOption({"-c", opt::chip}, L::ARGS_CMD_APP_CHIP_HELP)
      .choices(QRVProgSign::chipChoices());
  parser.addOption({"-o", opt::options}, L::ARGS_CMD_APP_OPTIONS_HELP)
      .append()
      .choices(kProductOptions)
      .defaultValue(Strings{});
  // With this default the handler finds user data set even when -u was not given, so has() cannot
  // show whether the user typed it.
  parser.addOption({"-u", opt::userData}, L::ARGS_CMD_APP_USER_DATA_HELP)
      .defaultValue(std::string(USER_DATA_DEFAULT));
  // Called last so that the device options follow the production ones in the help. The update
  // check is left at its default, which is on.
  commomAllFun(parser, handler, true);
}

// Assembles the top parser with one subparser per row. --fail-fast is added only where the row has
// a device and its word takes a port list; elsewhere it is reported as an unrecognized argument.
ArgumentParser buildCommandTable(const std::string& prog, bool developerBuild) {
  ArgumentParser top(prog, strprintf(L::ARGS_MAIN_DESCRIPTION_TOOL, MY_VERSION) + "\n" +
                               strprintf(L::ARGS_MAIN_DESCRIPTION_MANUAL, HELP_URL));
  for (const auto& e : commandEntries()) {
    // A skipped row leaves no trace: its word is missing from the help, from the list of valid
    // commands in error messages and from the spelling suggestions, and typing it fails like an
    // unknown word.
    if (e.developerOnly && !developerBuild) continue;
    ArgumentParser& command =
        top.addCommand(e.word, e.help, description_more_info(e.anchor, e.help));
    // Has to come before the switch. It keeps the command's own options ahead of the common ones
    // in the help, and on a clash of flags the one registered first is the one found.
    if (e.ownOptions) e.ownOptions(command);
    switch (e.device) {
      case Device::None:
        // The handler is installed directly, so neither the programmer lookup nor the update check
        // can run for these commands.
        command.setAction(e.handler);
        break;
      case Device::Required:
        commomAllFun(command, e.handler, true);
        break;
      case Device::Optional:
        commomAllFun(command, e.handler, false);
        break;
      case Device::UpdateItself:
        // The second false drops the update check, which would otherwise run an update query in
        // front of the update command itself.
        commomAllFun(command, e.handler, false, false);
        break;
      case Device::Production:
        appFunCommon(command, e.handler);
        break;
    }
    // Commands that may run on several programmers at once.
    if (e.device != Device::None && takesPortList(e.word))
      command.addOption({opt::failFast}, L::ARGS_COMMON_FAIL_FAST_HELP).flag().outsideUsage();
  }
  return top;
}

}  // namespace qrv::cli
