/*
 * Handlers for the configuration commands; each ignores its parsed arguments and passes its own
 * command name to notAvailable as its whole work.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_config_speed(const ParsedArgs&) { notAvailable("configSpeed"); }

void func_argparse_idc_set(const ParsedArgs&) { notAvailable("pinoutSet"); }

void func_argparse_buttons(const ParsedArgs&) { notAvailable("buttonInfo"); }

void func_argparse_button_set(const ParsedArgs&) { notAvailable("buttonSet"); }

void func_argparse_rtcc_set(const ParsedArgs&) { notAvailable("rtcSet"); }

}  // namespace qrv::cli
