#include "cli/procedures/UpdateCheck.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/App.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/UpdateProcedure.h"
#include "console/Output.h"
#include "link/DebugLog.h"

namespace qrv::cli {

namespace {

UpdateProcedure g_procedure = &silentUpdateProcedure;

// Discards console output for its lifetime, also when the run ends inside.
class DiscardOutput {
 public:
  DiscardOutput() : previous_(out().discarding()) { out().setDiscard(true); }
  ~DiscardOutput() { out().setDiscard(previous_); }
  DiscardOutput(const DiscardOutput&) = delete;
  DiscardOutput& operator=(const DiscardOutput&) = delete;

 private:
  bool previous_;
};

}  // namespace

bool updateCheckDue(const ParsedArgs& args) {
  if (!args.has(opt::device)) return false;
  const char* setting = std::getenv("QRV_PROG7_UPDATE_CHECK");
  return setting == nullptr || std::string_view(setting) != "0";
}

void preCommandUpdateCheck(const ParsedArgs& args) {
  if (!updateCheckDue(args)) return;
  DiscardOutput quiet;
  try {
    g_procedure(args);
  } catch (const Exit& e) {
    // Nothing of the failure shows on the console: the log keeps its code.
    dlog::warning("The update check before \"" + args.command + "\" ended the run with exit code " +
                  std::to_string(e.code));
    throw;
  }
}

void silentUpdateProcedure(const ParsedArgs& args) {
  // Without a configured location (a default build) there is nothing to
  // check, and the command runs.
  const std::string location = updateProfileLocation(std::nullopt);
  if (location.empty()) return;
  _func_argparse_update(args, false, location);
}

UpdateProcedure replaceUpdateProcedure(UpdateProcedure procedure) {
  UpdateProcedure previous = g_procedure;
  g_procedure = procedure ? procedure : &silentUpdateProcedure;
  return previous;
}

}  // namespace qrv::cli
