#include "cli/UpdateCheck.h"

#include <cstdlib>
#include <string_view>

#include "console/Output.h"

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
  if (!args.has("--device")) return false;
  const char* setting = std::getenv("QRV_PROG7_UPDATE_CHECK");
  return setting == nullptr || std::string_view(setting) != "0";
}

void preCommandUpdateCheck(const ParsedArgs& args) {
  if (!updateCheckDue(args)) return;
  DiscardOutput quiet;
  g_procedure(args);
}

void silentUpdateProcedure(const ParsedArgs&) {
  // The procedure the "update" command runs, without output or question.
  // With no update procedure there is nothing to check, and the command runs.
}

UpdateProcedure replaceUpdateProcedure(UpdateProcedure procedure) {
  UpdateProcedure previous = g_procedure;
  g_procedure = procedure ? procedure : &silentUpdateProcedure;
  return previous;
}

}  // namespace qrv::cli
