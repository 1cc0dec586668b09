/*
 * Answers four key and storage commands by handing each one's command word to notAvailable; the
 * parsed arguments are ignored.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_keys(const ParsedArgs&) { notAvailable("keyInfo"); }

void func_argparse_load_key(const ParsedArgs&) { notAvailable("keyStore"); }

void func_argparse_clear_key(const ParsedArgs&) { notAvailable("keyReset"); }

void func_argparse_storage(const ParsedArgs&) { notAvailable("storageInfo"); }

}  // namespace qrv::cli
