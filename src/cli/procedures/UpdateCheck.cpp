#include "cli/procedures/UpdateCheck.h"

#include <cctype>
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

// Keeps console output off the console for its lifetime (also when the run
// ends inside), holding it so that a failure can name its cause.
class HeldOutput {
 public:
  HeldOutput() : previous_(&out().stream()) { out().setStream(held_); }
  ~HeldOutput() { out().setStream(*previous_); }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  std::string text() const { return held_.str(); }

 private:
  std::ostream* previous_;
  std::ostringstream held_;
};

// The message of the last captioned box of the held text (the failure), in
// one line: caption, rule, colour and layout dropped.
std::string lastMessageOf(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {  // an SGR sequence: up to its final letter
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    plain += text[i] == '\r' ? '\n' : text[i];
  }
  std::istringstream lines(plain);
  std::string joined;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(' ') - first + 1);
    const bool caption = line.rfind("***", 0) == 0;
    const bool rule = line.find_first_not_of('-') == std::string::npos;
    if (caption) joined.clear();  // a later box replaces what came before
    if (caption || rule) continue;
    joined += (joined.empty() ? "" : " ") + line;
  }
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
  std::optional<Exit> ended;
  std::string cause;
  {
    HeldOutput quiet;
    try {
      g_procedure(args);
    } catch (const Exit& e) {
      ended = e;
      cause = lastMessageOf(quiet.text());
    }
  }
  if (!ended) return;
  dlog::warning("The update check before \"" + args.command + "\" ended the run with exit code " +
                std::to_string(ended->code));
  // After a stop signal the run ends without a word; any other end says why.
  exitIfStopped();
  while (!cause.empty() && cause.back() == '.') cause.pop_back();  // the line adds its own
  if (cause.empty()) cause = strprintf(L::STRING_UPDATE_CHECK_FAILED_CODE, ended->code);
  out().print(msg().print_error(
      strprintf(L::STRING_UPDATE_CHECK_FAILED, args.command.c_str(), cause.c_str())));
  throw *ended;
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
