#pragma once
// The programmer part of the "info" report, shown by "info" and by the
// connection when it finds the programmer in its bootloader.

#include <string>
#include <vector>

#include "cli/procedures/OptionsFile.h"
#include "console/QRVProgMessage.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// The report and its warning section: the blocks, and the messages of the
// capabilities that failed to answer (none: no warning box, an empty line).
struct InfoReport {
  std::vector<ReportBlock> blocks;
  std::vector<std::string> warnings;
};

InfoReport func_argparse_info_print_text(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                         const OptionsRecord& options);

// Shows the report; with `warnings`, the warning section below it.
void showInfoReport(const InfoReport& report, bool warnings);

}  // namespace qrv::cli
