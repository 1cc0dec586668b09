/*
 * Both log commands go straight to notAvailable, whatever arguments the parser collected.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_log_get(const ParsedArgs&) { notAvailable("logInfo"); }

void func_argparse_log_reset(const ParsedArgs&) { notAvailable("logReset"); }

}  // namespace qrv::cli
