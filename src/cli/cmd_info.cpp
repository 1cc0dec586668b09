#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_info(const ParsedArgs&) { notAvailable("info"); }

void func_argparse_chip(const ParsedArgs&) { notAvailable("chipInfo"); }

void func_argparse_chip_radio(const ParsedArgs&) { notAvailable("chipRadio"); }

void func_argparse_chip_support(const ParsedArgs&) { notAvailable("chipSupport"); }

}  // namespace qrv::cli
