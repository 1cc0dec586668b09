#include "cli/App.h"
#include "cli/Handlers.h"

namespace qrv::cli {

void func_argparse_radiotest(const ParsedArgs&) { notAvailable("radioTest"); }

void func_argparse_radio_manual(const ParsedArgs&) { notAvailable("radioSendPacked"); }

void func_argparse_radio_stop(const ParsedArgs&) { notAvailable("radioStop"); }

void func_argparse_radio_tune(const ParsedArgs&) { notAvailable("radioTune"); }

}  // namespace qrv::cli
