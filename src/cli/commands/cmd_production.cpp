// "flashProduct": the programmer flashes a complete product from its stored
// packages into the connected chip. The host chooses the packages, sends one
// request, waits for the result, reports it and writes the SmartStart QR code
// images. Every refusal comes before the request is sent.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/RunFacts.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/JobWait.h"
#include "cli/procedures/OptionsFile.h"
#include "cli/procedures/ProductPrepare.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/SmartStartQr.h"
#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;
using P = QrvProgrammer;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The older programmer firmware answers the one request when it is done.
constexpr double kSyncFlashTimeout = 20.0;
// The newer firmware reports when it is done; a box that never reports must
// not keep the host polling forever.
constexpr auto kFlashReportBound = std::chrono::minutes(5);
// This file is replaced on each run with QR output, whereas the images named after the chip UUID
// stay side by side in the same folder.
constexpr const char* kQrImageLatest = "qrcode.png";

// Exists only when QR images are to be made: the parsed profile and a folder that has already been
// created.
struct QrPlan {
  DeviceProfile profile;
  fs::path dir;
};

// The device-profile and QR options, checked before the programmer is opened.
std::optional<QrPlan> checkedQrOptions(const ParsedArgs& args, bool dsk) {
  const auto profile_path = args.text(opt::deviceProfile);
  const auto qr_dir = args.text(opt::qrCodeDir);
  // The QR text is built from the DSK, so QR options without the DSK option are refused instead of
  // being ignored.
  if (!dsk) {
    if (profile_path || qr_dir)
      failError(strprintf(L::ARGS_CMD_APP_ERROR_MUST_DSK, "-o DSK"), M::NUMBER_ERROR_INVALID_ARG);
    return std::nullopt;
  }
  // A profile is what turns the QR images on. Without one there is no plan, and a QR folder given
  // alone is an error because it would have no effect.
  if (!profile_path) {
    if (qr_dir)
      failError(
          strprintf(L::ARGS_CMD_APP_ERROR_MUST_QR_PROFILE, std::string(opt::deviceProfile).c_str()),
          M::NUMBER_ERROR_INVALID_ARG);
    return std::nullopt;
  }
  QrPlan plan;
  // The two error cases have no break: they rely on failError not returning.
  switch (readDeviceProfile(*profile_path, plan.profile)) {
    case ProfileError::Read:
      failError(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, profile_path->c_str()),
                M::NUMBER_ERROR_INVALID_ARG);
    case ProfileError::Invalid:
      failError(strprintf(L::STRING_ERROR_FILE_FAILED_PARSE, profile_path->c_str()),
                M::NUMBER_ERROR_INVALID_ARG);
    case ProfileError::None:
      break;
  }
  plan.dir = qr_dir ? fs::path(*qr_dir) : fs::path(qrvUserStoragePath("PROG_QR"));
  std::error_code ec;
  // The error_code overload reports through `ec` instead of throwing. Its return value is no use
  // here, being false for a folder that already exists, so the error and the actual presence of a
  // directory are tested.
  fs::create_directories(plan.dir, ec);
  if (ec || !fs::is_directory(plan.dir))
    failError(strprintf(L::STRING_ERROR_FILE_DIR_CREATE, plan.dir.string().c_str()),
              M::NUMBER_ERROR_CREATE_DIR);
  return plan;
}

}  // namespace

// Reads the options and prepares the QR folder first, so that a bad profile or folder is found
// before the chip is changed.
void func_argparse_app(const ParsedArgs& args) {
  const ProductOptions options = productOptions(args);
  const std::optional<QrPlan> qr = checkedQrOptions(args, options.dsk);

  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const PreparedProduct product = func_argparse_app_pre(conn, args, true);
  showReport(product.print_info);
  noteProductOptions(args.list(opt::options));
  // Key and SE are optional and enter the loop as null pointers when absent. The packages are
  // noted before flashing, so the run's facts include them even if the flash fails.
  for (const auto* e : {&product.selection.firmware, &product.selection.bootloader,
                        product.selection.key ? &*product.selection.key : nullptr,
                        product.selection.se ? &*product.selection.se : nullptr})
    if (e)
      notePackageStored(QRVProgSign::typeName(e->info.type), versionText(e->info.version),
                        e->info.crc32_hex);
  // Started after the package selection, so the reported time covers the flashing and not the
  // preparation.
  const auto start = SteadyClock::now();

  const FlashRequest request(product.request);
  FlashUploadResult result;
  // The board information decides between the two protocols: start the job and poll for its
  // report, or send one request that blocks until the flash is done.
  if (func_validation_flash_prod_wait(*conn.board_info.info)) {
    const SapiResult started = prog.flashAppUploadAsync(request);
    func_argparse_chip_error_cmd(prog, started);
    // The answer to the start command is passed to every poll along with the request, so `started`
    // must outlive the wait.
    result = waitForJobReport(prog, kFlashReportBound,
                              [&] { return prog.flashAppUploadAsyncWait(request, started); });
    // A flash that worked but could not be logged is let through here if it brought a result
    // record: the chip is programmed and its UUID and DSK still have to be reported. The error is
    // raised at the very end.
    if (!flashedButLogFailed(result) || !result.info) func_argparse_chip_error_cmd(prog, result);
  } else {
    showInfo(strprintf(L::ARGS_CMD_APP_APP_START, kSyncFlashTimeout));
    result = prog.flashAppUpload(request, kSyncFlashTimeout);
    func_argparse_chip_error_cmd(prog, result);
  }
  const FlashResultRecord& flashed = *result.info;
  // Noted at once, before the QR images are written, so the facts of a flashed chip are kept even
  // if a later step ends the run.
  noteChipUuid(flashed.uuid);
  if (flashed.dsk) noteDsk(conv2Decimal(*flashed.dsk, "-"));

  ReportBlock report{L::ARGS_CMD_APP_CAPTION_CENTER, {}};
  report.message_list.emplace_back(
      L::ARGS_CMD_APP_LEFT_FLASH_UUID,
      strprintf("%016llX", static_cast<unsigned long long>(flashed.uuid)));
  report.message_list.emplace_back(L::ARGS_CMD_APP_LEFT_FLASH_SERIAL, hexBytes(flashed.serial));
  if (flashed.dsk)
    report.message_list.emplace_back(P::SUPPORT_TECH_NAMES_DSK, conv2Decimal(*flashed.dsk, "-"));
  // Taken before the QR images are made, so their writing is not counted. 12.3456 seconds is shown
  // as "12.346s".
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  report.message_list.emplace_back(L::ARGS_CMD_APP_LEFT_FLASH_ELAPSED,
                                   strprintf("%2.3fs", elapsed));

  if (qr && flashed.dsk) {
    const std::string text = compile_zwave_qrcode(qr->profile, *flashed.dsk, qr->profile.version);
    // The file name pads the UUID to 16 lower-case hex digits: 0xAB12 gives
    // "000000000000ab12.png". The report above prints the same number in capitals.
    const std::string uuid_name =
        strprintf("%016llx.png", static_cast<unsigned long long>(flashed.uuid));
    // Both files hold the same QR text. The one named after the chip is written first, so a
    // failure on the shared file still leaves the chip's own image in place.
    for (const std::string& name : {uuid_name, std::string(kQrImageLatest)}) {
      const std::string path = (qr->dir / name).string();
      if (!makeQRImage(path, text)) {
        // The chip is already flashed at this point, so its UUID, serial and DSK are printed
        // before the run ends with the write error.
        showReport({report});
        failError(strprintf(L::STRING_ERROR_FILE_FAILED_WRITE, path.c_str()),
                  M::NUMBER_ERROR_CREATE_DIR);
      }
      report.message_list.emplace_back(L::ARGS_CMD_APP_LEFT_QR_SAVED, path);
      if (name == uuid_name) noteQrCode(text, path);  // the device's own label
    }
  }
  showReport({report});
  // Raises the log failure that was held back above, now that the report and the QR images are
  // out, so that the run does not end as a success.
  if (flashedButLogFailed(result)) func_argparse_chip_error_cmd(prog, result);
}

}  // namespace qrv::cli
