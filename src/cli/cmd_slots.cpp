/*
 * The slot handlers differ only in the command word they give notAvailable; none reads its
 * arguments.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_slots(const ParsedArgs&) { notAvailable("slotInfo"); }

void func_argparse_load_image(const ParsedArgs&) { notAvailable("slotStore"); }

void func_argparse_reset_slots(const ParsedArgs&) { notAvailable("slotReset"); }

}  // namespace qrv::cli
