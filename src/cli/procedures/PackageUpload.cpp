#include "cli/procedures/PackageUpload.h"

#include <memory>
#include <optional>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/ProgressEvents.h"
#include "console/ProgressLine.h"
#include "console/QRVProgMessage.h"
#include "link/DebugLog.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

PreparedPackage func_argparse_load_image_start(const std::string& path,
                                               std::optional<std::uint8_t> required_type) {
  PreparedPackage p = preparePackage(path, required_type);
  if (!p.ok()) failError(p.error_str, M::NUMBER_ERROR_INVALID_ARG);
  return p;
}

// The stage name of an upload's progress events.
constexpr const char* kUploadStage = "upload";

UploadEventSink progressLineSink() {
  if (out().mode() == OutputMode::Json) {
    auto events = std::make_shared<ProgressEvents>(out(), kUploadStage);
    return [events](const UploadEvent& e) {
      if (e.kind == UploadEventKind::Progress || e.kind == UploadEventKind::Finished)
        events->update(e.kind == UploadEventKind::Finished ? e.total : e.done, e.total);
    };
  }
  auto line = std::make_shared<ProgressLine>(out(), msg(), ProgressLine::outputIsTerminal(out()));
  return [line](const UploadEvent& e) {
    switch (e.kind) {
      case UploadEventKind::Started:
        break;
      case UploadEventKind::Progress:
        line->update(e.percent());
        break;
      case UploadEventKind::Finished:
      case UploadEventKind::Failed:
        line->finish();
        break;
    }
  };
}

void func_argparse_load_file_final(QrvProgrammer& prog, std::uint32_t file_index,
                                   const PreparedPackage& package,
                                   const std::string& display_name) {
  out().emit(MessageEvent{MessageLevel::Load, {display_name}});
  // A key package may carry its key in the clear (built without AES): its
  // frames show in the debug log as their length and check value only.
  std::optional<dlog::SecretScope> secret;
  if (package.decoded.header.type == QRVProgSign::PKQRV_TYPE_KEY) secret.emplace();
  const UploadResult r =
      uploadStorageFile(prog, file_index, package.metadata, package.payload, progressLineSink());
  if (!r.ok()) func_argparse_chip_error_cmd(prog, *r.failed);
}

void func_argparse_load_image_final(QrvProgrammer& prog, std::uint8_t slot,
                                    std::uint32_t start_address, const PreparedPackage& package,
                                    bool report_loaded) {
  QRVProgMessage& m = msg();
  out().print(m.aplly_info(m.get_caption_info()));
  const UploadResult r = uploadSystemSlot(prog, slot, start_address, package.metadata,
                                          package.payload, progressLineSink());
  if (!r.ok()) func_argparse_chip_error_cmd(prog, *r.failed);
  if (report_loaded) showInfo(strprintf(L::ARGS_CMD_LOAD_IMAGE_OK, slot));
}

}  // namespace qrv::cli
