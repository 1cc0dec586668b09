#pragma once
// The programmer part of the "info" report, shown by "info" and by the
// connection when it finds the programmer in its bootloader.

#include <string>
#include <utility>

#include "cli/procedures/OptionsFile.h"
#include "programmer/QrvProgrammer.h"

namespace qrv::cli {

// The laid-out report and the warning section.
std::pair<std::string, std::string> func_argparse_info_print_text(QrvProgrammer& prog,
                                                                  const BoardInfoResult& board_info,
                                                                  const OptionsRecord& options);

}  // namespace qrv::cli
