#pragma once
// The command-layer side of the product selection shared by flashProduct and
// presetSet: reading the storage once, the optional connection to the target
// chip, the refresh of the RAM bootloader the programmer flashes with, the
// request bytes and the selection report. Every refusal ends the run through
// exitRun before the programmer's storage or the target is changed.

#include <vector>

#include "cli/parse/Args.h"
#include "cli/procedures/ProductSelection.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "console/Events.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

struct PreparedProduct {
  ProductSelection selection;
  ProductRequest request;
  FileList files;          // as read before the selection
  ReportEvent print_info;  // the selection report
};

ProductOptions productOptions(const ParsedArgs& args);

// The RAM bootloader package shipped beside the executable for a family.
std::string ramBootloaderPath(const std::string& family_name, std::uint32_t version);

PreparedProduct func_argparse_app_pre(ProgrammerConnection& conn, const ParsedArgs& args,
                                      bool connect_chip);

// "DSK" as eight groups of five decimal digits joined by `separator`.
std::string conv2Decimal(std::span<const std::uint8_t> bytes, const std::string& separator);

// Bytes as hexadecimal pairs, 13 to a line.
std::vector<std::string> hexLines(std::span<const std::uint8_t> bytes);

}  // namespace qrv::cli
