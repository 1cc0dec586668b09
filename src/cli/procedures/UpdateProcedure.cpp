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
#include "cli/RunFacts.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/UpdateBuildSettings.h"
#include "cli/procedures/UpdateDownload.h"
#include "cli/procedures/UpdatePlan.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/Prompt.h"
#include "console/QRVProgMessage.h"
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
  return need(prog, restartedBoardInfo(prog, false));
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
  stagePackageFile(location, package.decoded.header.type_name,
                   versionText(package.decoded.header.version_app), bytes);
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
  ProgrammerSlotRecord record = need(prog, prog.getSlotIndexInfo(slot));
  return {std::move(conn), std::move(record)};
}

void func_argparse_update_load_slot(const ParsedArgs& args, std::uint8_t slot,
                                    const PreparedPackage& package) {
  SystemSlotSession s = openSystemSlot(args, slot);
  if (package.payload.size() > s.slot.size)
    failError(strprintf(L::ARGS_CMD_UPDATE_SLOT_SIZE, static_cast<int>(s.slot.size)),
              M::NUMBER_ERROR_NOT_FOUND);
  func_argparse_load_image_final(*s.conn.prog, slot, s.slot.address, package, false);
  if (slot == QrvProgrammer::SAPI_SLOT_INDEX_SE) {
    showInfo(strprintf(L::ARGS_CMD_UPDATE_SE_TIME, L::STRING_CAPTION_SE, UPDATE_SE_TIME_S));
    sleepSeconds(UPDATE_SE_TIME_S);
  }
}

void _func_argparse_update(const ParsedArgs& args, bool show_messages,
                           const std::string& location) {
  const UpdateProfile profile = loadVerifiedProfile(location);
  const std::uint32_t tool_version = *func_argparse_update_version_str_to_int(MY_VERSION);

  UpdatePlan plan = planUpdate(profile, std::nullopt, tool_version, location);
  if (plan.outcome == UpdateOutcome::BoardNeeded) {
    if (!args.has(opt::device)) {
      showInfo(L::ARGS_CMD_UPDATE_SOFTWARE_RELEVANT);
      showWarning(strprintf(L::ARGS_CMD_UPDATE_SOFTWARE_RELEVANT_WARNING,
                            std::string(opt::device).c_str()));
      return;
    }
    // The same decisions again, now with the programmer's images.
    plan = planUpdate(profile, rebootedBoardInfo(args), tool_version, location);
  }

  // Images planned before a refusal are downloaded before it is reported.
  std::vector<PreparedPackage> packages;
  for (const PlannedImage& image : plan.images)
    packages.push_back(func_argparse_update_decode(image.location, image.checksum, image.type));

  if (plan.outcome == UpdateOutcome::Refused) failError(plan.refusal->text, plan.refusal->code);
  if (plan.outcome == UpdateOutcome::NewerTool) {
    showReport({ReportBlock{L::STRING_ERROR_CAPTION_WARNING,
                            {ReportRow("", L::ARGS_CMD_UPDATE_NEW_VERSION_SOFT)}},
                ReportBlock{L::STRING_ERROR_CAPTION_INFO,
                            {ReportRow(L::ARGS_CMD_UPDATE_SOFT, plan.tool.software),
                             ReportRow(L::ARGS_CMD_UPDATE_CHECHUK_NAME, plan.tool.checksum),
                             ReportRow(L::ARGS_CMD_UPDATE_CHANGELOG, plan.tool.changelog)}}});
    return;
  }
  if (plan.outcome == UpdateOutcome::UpToDate) {
    showInfo(L::ARGS_CMD_UPDATE_SOFTWARE_AND_FINWARE_RELEVANT);
    return;
  }

  ReportBlock block{L::STRING_ERROR_CAPTION_INFO, {}};
  for (const PlannedImage& image : plan.images) {
    if (!image.newer) continue;
    block.message_list.emplace_back(image.name, image.versions);
    block.message_list.emplace_back(L::ARGS_CMD_UPDATE_CHANGELOG, image.changelog);
  }
  showReport({block});
  showWarning(
      std::string(L::ARGS_CMD_UPDATE_WARNING) + "\n" +
      strprintf(L::ARGS_CMD_UPDATE_WARNING_YES_NOT, L::STRING_VALUE_YES, L::STRING_VALUE_NOT));
  // --yes answers for the user (several programmers at once have no console to ask on).
  const bool answered = args.declares(opt::yes) && args.has(opt::yes);
  if (show_messages && !answered && !askYesNo(msg(), std::cin)) return;

  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    const PlannedImage& image = plan.images[i];
    func_argparse_update_load_slot(args, image.slot, packages[i]);
    commitStagedPackage(image.location);
    sleepSeconds(UPDATE_SLOT_PAUSE_S);
    showInfo(strprintf(image.newer ? L::ARGS_CMD_UPDATE_OK : L::ARGS_CMD_UPDATE_RESTORE,
                       image.name.c_str()));
  }
  showInfo(L::ARGS_CMD_UPDATE_ALL_OK);
}

}  // namespace qrv::cli
