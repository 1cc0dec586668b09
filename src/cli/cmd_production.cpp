/*
 * Routes flashProduct straight to notAvailable; its parsed arguments go unread.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_app(const ParsedArgs&) { notAvailable("flashProduct"); }

}  // namespace qrv::cli
