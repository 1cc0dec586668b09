/*
 * Hands the three preset command words to notAvailable, so no preset option is read or checked
 * here.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_info_preset(const ParsedArgs&) { notAvailable("presetInfo"); }

void func_argparse_set_preset(const ParsedArgs&) { notAvailable("presetSet"); }

void func_argparse_reset_preset(const ParsedArgs&) { notAvailable("presetReset"); }

}  // namespace qrv::cli
