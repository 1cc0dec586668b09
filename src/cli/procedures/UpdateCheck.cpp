#include "cli/procedures/UpdateCheck.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/App.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/UpdateProcedure.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "link/DebugLog.h"
#include "link/StopSignal.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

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

// A failure's message on one line: its lines joined, blank ones dropped, no
// final full stop (the line that shows it adds its own).
std::string oneLine(const std::string& text) {
  std::istringstream lines(text);
  std::string joined;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    joined +=
        (joined.empty() ? "" : " ") + line.substr(first, line.find_last_not_of(' ') - first + 1);
  }
  while (!joined.empty() && joined.back() == '.') joined.pop_back();
  return joined;
}

}  // namespace

bool updateCheckDue(const ParsedArgs& args) {
  if (!args.has(opt::device)) return false;
  const char* setting = std::getenv("QRV_PROG7_UPDATE_CHECK");
  return setting == nullptr || std::string_view(setting) != "0";
}

void preCommandUpdateCheck(const ParsedArgs& args) {
  if (!updateCheckDue(args)) return;
  noteFailureText({});
  try {
    DiscardOutput quiet;
    g_procedure(args);
  } catch (const Exit& e) {
    dlog::warning("The update check before \"" + args.command + "\" ended the run with exit code " +
                  std::to_string(e.code));
    // After a stop signal the run ends without a word; any other end says why.
    exitIfStopped();
    std::string cause = oneLine(lastFailureText());
    if (cause.empty()) cause = strprintf(L::STRING_UPDATE_CHECK_FAILED_CODE, e.code);
    showError(strprintf(L::STRING_UPDATE_CHECK_FAILED, args.command.c_str(), cause.c_str()));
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
