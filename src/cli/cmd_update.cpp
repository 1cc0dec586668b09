/*
 * Each update handler passes notAvailable its own command word, spelled with underscores for the
 * app, bootloader and se variants.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_update(const ParsedArgs&) { notAvailable("update"); }

void func_argparse_update_app(const ParsedArgs&) { notAvailable("update_app"); }

void func_argparse_update_bootloader(const ParsedArgs&) { notAvailable("update_bootloader"); }

void func_argparse_update_se(const ParsedArgs&) { notAvailable("update_se"); }

}  // namespace qrv::cli
