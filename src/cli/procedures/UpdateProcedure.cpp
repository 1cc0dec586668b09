#include "cli/procedures/UpdateProcedure.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "cli/App.h"
#include "cli/Constants.h"
#include "cli/ErrorReport.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/UpdateBuildSettings.h"
#include "cli/procedures/UpdateDownload.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "packages/UpdateProfile.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// A build without a built-in key and no QRV_PROG7_UPDATE_KEY cannot verify
// any profile, so it downloads nothing.
constexpr const char* kNoUpdateKey =
    "No update verification key is configured: set QRV_PROG7_UPDATE_KEY to the path of a P-521 "
    "public key (PEM)";

void sleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const char* envSetting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The verification key: QRV_PROG7_UPDATE_KEY's file, else the built-in one.
UpdateKey updateVerificationKey() {
  if (const char* path = envSetting("QRV_PROG7_UPDATE_KEY")) {
    const ReadFileResult file = readRegularFile(path, MAX_KEY_FILE_SIZE);
    if (!file.ok())
      failError(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, path), M::NUMBER_ERROR_FILE_LOAD);
    const std::string_view pem(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    UpdateKey key = loadUpdateKey(pem);
    if (!key)
      failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, path), M::NUMBER_ERROR_INVALID_FILE);
    return key;
  }
  UpdateKey key = loadUpdateKey(KEY_PUB_SIGNATURE);
  if (!key) failError(kNoUpdateKey, M::NUMBER_ERROR_INVALID_SIGNATURE);
  return key;
}

// A child location of the profile; a path that could leave the profile's
// folder makes the profile invalid.
std::string childLocation(const std::string& location,
                          std::initializer_list<std::string_view> segments) {
  auto child = updateChildLocation(location, segments);
  if (!child)
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, location.c_str()),
              M::NUMBER_ERROR_INVALID_FILE);
  return *child;
}

[[noreturn]] void failNotListed(const std::string& name, const std::string& location) {
  failError(strprintf(L::ARGS_CMD_UPDATE_NOT_SUPPORT_CHIP, name.c_str(), location.c_str()),
            M::NUMBER_ERROR_NOT_SUPPORT_CHIP);
}

// The profile, read and verified; ends the run unless its signature holds.
// Until the signature holds the bytes are only checked to be JSON: no tree is
// built from them, so an unsigned profile costs a few times its download at
// most, in the silent check before every device command too.
UpdateProfile loadVerifiedProfile(const std::string& location) {
  const UpdateKey key = updateVerificationKey();
  const Bytes bytes = func_argparse_update_load_file(location, UPDATE_PROFILE_BOUNDS);
  if (!isJsonDocument(bytes))
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, location.c_str()),
              M::NUMBER_ERROR_INVALID_FILE);
  const std::string signature_location = location + ".signature";
  const std::optional<Bytes> signature = parseUpdateSignature(
      func_argparse_update_load_file(signature_location, UPDATE_PROFILE_BOUNDS));
  if (!signature)
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, signature_location.c_str()),
              M::NUMBER_ERROR_INVALID_FILE);
  if (!verifyUpdateSignature(key, bytes, *signature))
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_SIGN, location.c_str()),
              M::NUMBER_ERROR_INVALID_SIGNATURE);
  // Signed, but lacking what the update needs.
  UpdateProfileResult parsed = parseUpdateProfile(bytes);
  if (!parsed.ok())
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, location.c_str()),
              M::NUMBER_ERROR_INVALID_FILE);
  return std::move(*parsed.profile);
}

// One image due to be written.
struct PendingImage {
  std::uint8_t slot = 0;
  const char* name = "";  // "SE", "BOOT PROG", "PROGBOARD"
  bool newer = true;      // false: the application written again after SE or bootloader
  std::string versions;   // "old -> new"
  std::string changelog;
  PreparedPackage package;
};

// The board information once the programmer is back after a restart: after
// the fixed pause it is asked until it answers (in its bootloader when
// `bootloader` is set) or UPDATE_PROGRAMMER_READY_TIMEOUT has passed. The
// last answer is returned either way; the caller's error check reports it.
BoardInfoResult restartedBoardInfo(QrvProgrammer& prog, bool bootloader) {
  std::this_thread::sleep_for(TIME_SLEEP_REBOOT);
  const auto deadline = std::chrono::steady_clock::now() + UPDATE_PROGRAMMER_READY_TIMEOUT;
  for (;;) {
    BoardInfoResult info = prog.getBoardInfo();
    const bool ready = info.ok() && (!bootloader || info.info->bootloader_mode);
    if (ready || std::chrono::steady_clock::now() >= deadline) return info;
    std::this_thread::sleep_for(UPDATE_PROGRAMMER_READY_POLL);
  }
}

// The board information after a reboot of the programmer.
BoardInfo rebootedBoardInfo(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args, false);
  QrvProgrammer& prog = *conn.prog;
  prog.reboot();
  const BoardInfoResult info = restartedBoardInfo(prog, false);
  func_argparse_chip_error_cmd(prog, info);
  return *info.info;
}

// Asks until the answer is YES or NO (any case); the end of the input is NO.
bool confirmed() {
  QRVProgMessage& m = msg();
  const std::string prompt =
      strprintf(L::ARGS_CMD_UPDATE_WARNING_INPUT, lower(L::STRING_VALUE_YES).c_str(),
                lower(L::STRING_VALUE_NOT).c_str());
  for (;;) {
    out().write(m.aplly_input(prompt));
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      out().write("\n");
      return false;
    }
    answer = upper(answer);
    if (answer == L::STRING_VALUE_YES) return true;
    if (answer == L::STRING_VALUE_NOT) return false;
  }
}

}  // namespace

std::string updateProfileLocation(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  if (const char* env = envSetting("QRV_PROG7_UPDATE_PROFILE")) return env;
  return UPDATE_PROFILE_BUILTIN;
}

PreparedPackage func_argparse_update_decode(const std::string& location,
                                            const std::string& checksum, std::uint8_t type) {
  const Bytes bytes = func_argparse_update_load_file(location, UPDATE_IMAGE_BOUNDS);
  if (sha256Hex(bytes) != checksum)
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_CRC, location.c_str()),
              M::NUMBER_ERROR_INVALID_CRC);
  PreparedPackage package = preparePackageBytes(bytes, type);
  if (!package.ok()) failError(package.error_str, M::NUMBER_ERROR_INVALID_ARG);
  return package;
}

SystemSlotSession openSystemSlot(const ParsedArgs& args, std::uint8_t slot) {
  ProgrammerConnection conn = func_programmer_connect(args, false);
  QrvProgrammer& prog = *conn.prog;
  if (!conn.board_info.info->bootloader_mode) {
    func_argparse_chip_error_cmd(prog, prog.setBootloaderMode());
    // A programmer that answers but stays in its application is left to
    // refuse the slot itself, with its own status.
    func_argparse_chip_error_cmd(prog, restartedBoardInfo(prog, true));
  }
  const SlotResult<ProgrammerSlotRecord> info = prog.getSlotIndexInfo(slot);
  func_argparse_chip_error_cmd(prog, info);
  return {std::move(conn), *info.slot};
}

void func_argparse_update_load_slot(const ParsedArgs& args, std::uint8_t slot,
                                    const PreparedPackage& package) {
  SystemSlotSession s = openSystemSlot(args, slot);
  if (package.payload.size() > s.slot.size)
    failError(strprintf(L::ARGS_CMD_UPDATE_SLOT_SIZE, static_cast<int>(s.slot.size)),
              M::NUMBER_ERROR_NOT_FOUND);
  func_argparse_load_image_final(*s.conn.prog, slot, s.slot.address, package, false);
  if (slot == QrvProgrammer::SAPI_SLOT_INDEX_SE) {
    out().print(msg().print_info(
        strprintf(L::ARGS_CMD_UPDATE_SE_TIME, L::STRING_CAPTION_SE, UPDATE_SE_TIME_S)));
    sleepSeconds(UPDATE_SE_TIME_S);
  }
}

void _func_argparse_update(const ParsedArgs& args, bool show_messages,
                           const std::string& location) {
  using S = QRVProgSign;
  QRVProgMessage& m = msg();
  const UpdateProfile profile = loadVerifiedProfile(location);

  const auto os_file = profile.tool.files.find(UPDATE_OS_NAME);
  if (os_file == profile.tool.files.end())
    failError(strprintf(L::ARGS_CMD_UPDATE_NOT_SUPPORT_OS, UPDATE_OS_NAME, location.c_str()),
              M::NUMBER_ERROR_NOT_SUPPORT_OS);

  // The tool never replaces itself: a newer one is announced and the run ends.
  if (profile.tool.number > *func_argparse_update_version_str_to_int(MY_VERSION)) {
    const std::string software =
        childLocation(location, {"qrv_prog7", profile.tool.version, os_file->second.filename});
    const std::string changelog = childLocation(location, {"qrv_prog7", profile.tool.changelog});
    out().print(m.print_string(
        {ReportBlock{L::STRING_ERROR_CAPTION_WARNING,
                     {ReportRow("", L::ARGS_CMD_UPDATE_NEW_VERSION_SOFT)}},
         ReportBlock{L::STRING_ERROR_CAPTION_INFO,
                     {ReportRow(L::ARGS_CMD_UPDATE_SOFT, software),
                      ReportRow(L::ARGS_CMD_UPDATE_CHECHUK_NAME, os_file->second.checksum),
                      ReportRow(L::ARGS_CMD_UPDATE_CHANGELOG, changelog)}}}));
    return;
  }

  if (!args.has(opt::device)) {
    out().print(m.print_info(L::ARGS_CMD_UPDATE_SOFTWARE_RELEVANT));
    out().print(m.print_warning(
        strprintf(L::ARGS_CMD_UPDATE_SOFTWARE_RELEVANT_WARNING, std::string(opt::device).c_str())));
    return;
  }

  const BoardInfo info = rebootedBoardInfo(args);
  if (!info.chip || !info.family)
    failError(L::ARGS_CMD_UPDATE_NOT_SUPPORT_FINWARE, M::NUMBER_ERROR_NOT_SUPPORT_FINWARE);
  const std::string unknown = L::STRING_VALUE_UNKNOWN;
  const std::string se_name = S::_get_se_name(*info.family).value_or(unknown);
  const S::FamilyInfo* family = S::familyInfo(*info.family);
  const std::string family_name = family ? family->name : unknown;
  const auto names = S::_get_chip_family_int_to_str(*info.family, *info.chip);
  const std::string chip_name = names ? names->chip : unknown;

  std::vector<PendingImage> pending;
  auto versions = [](std::uint32_t old_version, const std::string& new_version) {
    return func_argparse_update_version_int_to_str(old_version) + " -> " + new_version;
  };

  const auto se = profile.se.find(se_name);
  if (se == profile.se.end()) failNotListed(se_name, location);
  if (se->second.number > info.version_se) {
    if (!se->second.file) failNotListed(se_name, location);
    const std::string path =
        childLocation(location, {"se", se_name, se->second.version, se->second.file->filename});
    pending.push_back(
        {QrvProgrammer::SAPI_SLOT_INDEX_SE, L::STRING_CAPTION_SE, true,
         versions(info.version_se, se->second.version),
         childLocation(location, {"se", se_name, se->second.changelog}),
         func_argparse_update_decode(path, se->second.file->checksum, S::PKQRV_TYPE_SE)});
  }

  const UpdateComponent& boot = profile.bootloader;
  const auto boot_file = boot.files.find(family_name);
  if (boot_file == boot.files.end()) failNotListed(family_name, location);
  const std::uint32_t version_boot = info.version_boot.value_or(0);
  if (boot.number > version_boot) {
    const std::string path = childLocation(
        location, {"bootloader", boot.version, family_name, boot_file->second.filename});
    pending.push_back({QrvProgrammer::SAPI_SLOT_INDEX_BOOTLOADER,
                       S::packageType(S::PKQRV_TYPE_BOOT_PROGBOARD)->name, true,
                       versions(version_boot, boot.version),
                       childLocation(location, {"bootloader", boot.changelog}),
                       func_argparse_update_decode(path, boot_file->second.checksum,
                                                   S::PKQRV_TYPE_BOOT_PROGBOARD)});
  }

  const UpdateComponent& app = profile.programmer;
  const auto app_file = app.files.find(chip_name);
  if (app_file == app.files.end()) failNotListed(chip_name, location);
  const bool app_newer = app.number > info.version;
  // The application is always written again after an SE or bootloader update.
  if (app_newer || !pending.empty()) {
    const std::string path =
        childLocation(location, {"programmer", app.version, chip_name, app_file->second.filename});
    pending.push_back(
        {QrvProgrammer::SAPI_SLOT_INDEX_PROGRAMMER, S::packageType(S::PKQRV_TYPE_PROGBOARD)->name,
         app_newer, versions(info.version, app.version),
         childLocation(location, {"programmer", app.changelog}),
         func_argparse_update_decode(path, app_file->second.checksum, S::PKQRV_TYPE_PROGBOARD)});
  }

  if (pending.empty()) {
    out().print(m.print_info(L::ARGS_CMD_UPDATE_SOFTWARE_AND_FINWARE_RELEVANT));
    return;
  }

  ReportBlock block{L::STRING_ERROR_CAPTION_INFO, {}};
  for (const PendingImage& p : pending) {
    if (!p.newer) continue;
    block.message_list.emplace_back(p.name, p.versions);
    block.message_list.emplace_back(L::ARGS_CMD_UPDATE_CHANGELOG, p.changelog);
  }
  out().print(m.print_string({block}));
  out().print(m.print_warning(
      std::string(L::ARGS_CMD_UPDATE_WARNING) + "\n" +
      strprintf(L::ARGS_CMD_UPDATE_WARNING_YES_NOT, L::STRING_VALUE_YES, L::STRING_VALUE_NOT)));
  if (show_messages && !confirmed()) return;

  for (const PendingImage& p : pending) {
    func_argparse_update_load_slot(args, p.slot, p.package);
    sleepSeconds(UPDATE_SLOT_PAUSE_S);
    out().print(m.print_info(
        strprintf(p.newer ? L::ARGS_CMD_UPDATE_OK : L::ARGS_CMD_UPDATE_RESTORE, p.name)));
  }
  out().print(m.print_info(L::ARGS_CMD_UPDATE_ALL_OK));
}

}  // namespace qrv::cli
