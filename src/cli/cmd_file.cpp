/*
 * Handlers for the file commands; each ignores its arguments and just passes its command name to
 * notAvailable.
 */
#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_pkqrv(const ParsedArgs&) { notAvailable("fileInfo"); }

void func_argparse_sign(const ParsedArgs&) { notAvailable("fileSign"); }

void func_argparse_extract(const ParsedArgs&) { notAvailable("fileExtract"); }

void func_argparse_gbl_create_key(const ParsedArgs&) { notAvailable("fileGenKey"); }

}  // namespace qrv::cli
