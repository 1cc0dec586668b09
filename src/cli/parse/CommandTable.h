#pragma once
// The command table: every command word with its help, description, options
// and handler, in the order the top-level help lists them.

#include <string>

#include "cli/Constants.h"
#include "cli/parse/Args.h"
#include "cli/parse/Parser.h"

namespace qrv::cli {

// The help text, a line break and "More information <manual>#<anchor>".
std::string description_more_info(const std::string& anchor, const std::string& help);

// Adds the device options (-d/--device, required unless device_required is
// false; -b/--baudrate, one of the host-link speeds) and installs the handler,
// behind the silent update check unless update_check is false (the update
// itself).
void commomAllFun(ArgumentParser& parser, Handler handler, bool device_required = true,
                  bool update_check = true);

// Adds the production options group (slot indexes, chip, options, user data),
// then the device options with -d required, and installs the handler.
void appFunCommon(ArgumentParser& parser, Handler handler);

// The whole command line. prog is the program name shown in usage lines.
ArgumentParser buildCommandTable(const std::string& prog, bool developerBuild = DEVELOPER_BUILD);

}  // namespace qrv::cli
