/*
 * Compares the version numbers of an update profile with those of the tool and the programmer, and
 * returns the decision as a value. Checks run in a fixed order: operating system, tool version,
 * presence of board information, then SE, bootloader and application. A failed check returns at
 * once, and locations are built through updateChildLocation, whose empty result also ends in a
 * refusal. No state is kept between calls, so a caller that gets BoardNeeded can call again with
 * the board information and have the same early checks repeated.
 */
#include "cli/procedures/UpdatePlan.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "cli/procedures/UpdateDownload.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "packages/QRVProgSign.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using S = QRVProgSign;

namespace {

// A download path that could leave the profile's folder makes the profile
// invalid.
Refusal invalidProfile(const std::string& location) {
  return {strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, location.c_str()),
          M::NUMBER_ERROR_INVALID_FILE};
}

// The name is whichever key the lookup missed: an SE name, a chip family or a chip.
Refusal notListed(const std::string& name, const std::string& location) {
  return {strprintf(L::ARGS_CMD_UPDATE_NOT_SUPPORT_CHIP, name.c_str(), location.c_str()),
          M::NUMBER_ERROR_NOT_SUPPORT_CHIP};
}

std::string versions(std::uint32_t old_version, const std::string& new_version) {
  return func_argparse_update_version_int_to_str(old_version) + " -> " + new_version;
}

}  // namespace

UpdatePlan planUpdate(const UpdateProfile& profile, const std::optional<BoardInfo>& board,
                      std::uint32_t tool_version, const std::string& location) {
  UpdatePlan plan;
  // Sets the outcome on the shared plan and returns a copy of it, so images added before the
  // refusal travel with it.
  auto refuse = [&plan](Refusal refusal) {
    plan.outcome = UpdateOutcome::Refused;
    plan.refusal = std::move(refusal);
    return plan;
  };

  // Looked up before any version is compared, so a profile without a build for this system is
  // refused even when the tool is current.
  const auto os_file = profile.tool.files.find(UPDATE_OS_NAME);
  if (os_file == profile.tool.files.end())
    return refuse({strprintf(L::ARGS_CMD_UPDATE_NOT_SUPPORT_OS, UPDATE_OS_NAME, location.c_str()),
                   M::NUMBER_ERROR_NOT_SUPPORT_OS});

  // The tool never replaces itself: a newer one is announced and the run ends.
  if (profile.tool.number > tool_version) {
    // The build lies below a folder named after the version, while the changelog lies directly
    // below the tool's folder.
    const auto software = updateChildLocation(
        location, {"qrv_prog7", profile.tool.version, os_file->second.filename});
    if (!software) return refuse(invalidProfile(location));
    const auto changelog = updateChildLocation(location, {"qrv_prog7", profile.tool.changelog});
    if (!changelog) return refuse(invalidProfile(location));
    plan.outcome = UpdateOutcome::NewerTool;
    plan.tool = {*software, os_file->second.checksum, *changelog};
    return plan;
  }

  if (!board) {
    plan.outcome = UpdateOutcome::BoardNeeded;
    return plan;
  }
  // Both values are dereferenced below, so this check has to come first.
  if (!board->chip || !board->family)
    return refuse({L::ARGS_CMD_UPDATE_NOT_SUPPORT_FINWARE, M::NUMBER_ERROR_NOT_SUPPORT_FINWARE});
  // A chip or family without a known name gets this text, which then serves as the lookup key and
  // normally ends in notListed.
  const std::string unknown = L::STRING_VALUE_UNKNOWN;
  const std::string se_name = S::_get_se_name(*board->family).value_or(unknown);
  const S::FamilyInfo* family = S::familyInfo(*board->family);
  const std::string family_name = family ? family->name : unknown;
  const auto names = S::_get_chip_family_int_to_str(*board->family, *board->chip);
  const std::string chip_name = names ? names->chip : unknown;

  // Plans `image` with its download and changelog locations; false when
  // either could leave the profile's folder.
  auto add = [&](PlannedImage image, std::initializer_list<std::string_view> file,
                 std::initializer_list<std::string_view> changelog) {
    // Both locations are resolved before the image is stored, so a false result leaves plan.images
    // as it was.
    const auto file_location = updateChildLocation(location, file);
    if (!file_location) return false;
    const auto changelog_location = updateChildLocation(location, changelog);
    if (!changelog_location) return false;
    image.location = *file_location;
    image.changelog = *changelog_location;
    plan.images.push_back(std::move(image));
    return true;
  };

  const auto se = profile.se.find(se_name);
  if (se == profile.se.end()) return refuse(notListed(se_name, location));
  const UpdateSeComponent& se_line = se->second;
  if (se_line.number > board->version_se) {
    // The download is optional in an SE entry and is required only once the profile's number is
    // higher.
    if (!se_line.file) return refuse(notListed(se_name, location));
    if (!add({QrvProgrammer::SAPI_SLOT_INDEX_SE, S::PKQRV_TYPE_SE, L::STRING_CAPTION_SE, true,
              versions(board->version_se, se_line.version), "", se_line.file->checksum, ""},
             {"se", se_name, se_line.version, se_line.file->filename},
             {"se", se_name, se_line.changelog}))
      return refuse(invalidProfile(location));
  }

  const UpdateComponent& boot = profile.bootloader;
  const auto boot_file = boot.files.find(family_name);
  if (boot_file == boot.files.end()) return refuse(notListed(family_name, location));
  // A missing bootloader version counts as 0, so a profile number of 1 or more plans the
  // bootloader.
  const std::uint32_t version_boot = board->version_boot.value_or(0);
  if (boot.number > version_boot) {
    if (!add({QrvProgrammer::SAPI_SLOT_INDEX_BOOTLOADER, S::PKQRV_TYPE_BOOT_PROGBOARD,
              S::packageType(S::PKQRV_TYPE_BOOT_PROGBOARD)->name, true,
              versions(version_boot, boot.version), "", boot_file->second.checksum, ""},
             {"bootloader", boot.version, family_name, boot_file->second.filename},
             {"bootloader", boot.changelog}))
      return refuse(invalidProfile(location));
  }

  const UpdateComponent& app = profile.programmer;
  const auto app_file = app.files.find(chip_name);
  if (app_file == app.files.end()) return refuse(notListed(chip_name, location));
  // With SE 3 against 4 and the application at 7 on both sides, this is false but the list is not
  // empty: the application is planned with newer set to false, and the caller reports it as
  // restored.
  const bool app_newer = app.number > board->version;
  // The application is always written again after an SE or bootloader update.
  if (app_newer || !plan.images.empty()) {
    if (!add({QrvProgrammer::SAPI_SLOT_INDEX_PROGRAMMER, S::PKQRV_TYPE_PROGBOARD,
              S::packageType(S::PKQRV_TYPE_PROGBOARD)->name, app_newer,
              versions(board->version, app.version), "", app_file->second.checksum, ""},
             {"programmer", app.version, chip_name, app_file->second.filename},
             {"programmer", app.changelog}))
      return refuse(invalidProfile(location));
  }

  // Empty means that none of the three profile numbers is higher than the board's.
  plan.outcome = plan.images.empty() ? UpdateOutcome::UpToDate : UpdateOutcome::Write;
  return plan;
}

}  // namespace qrv::cli
