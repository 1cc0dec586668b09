// The programmer firmware update ("update") and the maintenance commands of
// developer builds that write one local package into a system slot.

#include <string>

#include "cli/App.h"
#include "cli/Constants.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/UpdateProcedure.h"
#include "console/QRVProgMessage.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// A default build knows no update server: the location must come from the
// command line or the environment.
constexpr const char* kNoUpdateLocation =
    "No update location is configured: give the profile with -p or QRV_PROG7_UPDATE_PROFILE";

// Writes the package named on the command line into a system slot.
void writeSystemSlot(const ParsedArgs& args, std::uint8_t type, std::uint8_t slot) {
  const PreparedPackage package =
      func_argparse_load_image_start(args.text(opt::filename).value_or(""), type);
  SystemSlotSession s = openSystemSlot(args, slot);
  if (package.payload.size() > s.slot.size)
    failError(L::ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE, M::NUMBER_ERROR_NOT_FOUND);
  func_argparse_load_image_final(*s.conn.prog, slot, s.slot.address, package);
}

}  // namespace

void func_argparse_update(const ParsedArgs& args) {
  const std::string location = updateProfileLocation(args.text(opt::profile));
  if (location.empty()) failError(kNoUpdateLocation, M::NUMBER_ERROR_NOT_ARG);
  _func_argparse_update(args, true, location);
}

void func_argparse_update_app(const ParsedArgs& args) {
  writeSystemSlot(args, QRVProgSign::PKQRV_TYPE_PROGBOARD,
                  QrvProgrammer::SAPI_SLOT_INDEX_PROGRAMMER);
}

void func_argparse_update_bootloader(const ParsedArgs& args) {
  writeSystemSlot(args, QRVProgSign::PKQRV_TYPE_BOOT_PROGBOARD,
                  QrvProgrammer::SAPI_SLOT_INDEX_BOOTLOADER);
}

void func_argparse_update_se(const ParsedArgs& args) {
  writeSystemSlot(args, QRVProgSign::PKQRV_TYPE_SE, QrvProgrammer::SAPI_SLOT_INDEX_SE);
}

}  // namespace qrv::cli
