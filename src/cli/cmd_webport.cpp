/*
 * Forwards the webPort command word to notAvailable without reading any arguments.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_web_port(const ParsedArgs&) { notAvailable("webPort"); }

}  // namespace qrv::cli
