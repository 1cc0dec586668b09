#include "cli/Driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/App.h"
#include "cli/BuildInfo.h"
#include "cli/Constants.h"
#include "cli/LedgerRun.h"
#include "cli/RunFacts.h"
#include "cli/gang/GangPlan.h"
#include "cli/gang/GangRunner.h"
#include "cli/parse/CommandTable.h"
#include "cli/parse/OptionNames.h"
#include "console/ExitCodes.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/DebugLog.h"
#include "link/StopSignal.h"

namespace qrv::cli {

namespace {

namespace fs = std::filesystem;

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

constexpr const char* kProgramName = "qrv_prog7";

// Options the driver takes before the command table sees the line, so that
// they work with every command, before or after the command word.
constexpr const char* kJsonOption = "--json";
constexpr const char* kVersionOptions[] = {"--version", "-V"};
// The setting that turns JSON Lines on for every run.
constexpr const char* kOutputSetting = "QRV_PROG7_OUTPUT";
constexpr const char* kOutputJson = "json";

// Takes --json out of the arguments; true when it was there or the output
// setting asks for JSON.
bool takeJsonOption(std::vector<std::string>& args) {
  const auto before = args.size();
  std::erase(args, std::string(kJsonOption));
  const char* setting = std::getenv(kOutputSetting);
  return args.size() != before || (setting != nullptr && std::string(setting) == kOutputJson);
}

bool asksVersion(const std::vector<std::string>& args) {
  return args.size() == 1 && std::find(std::begin(kVersionOptions), std::end(kVersionOptions),
                                       args[0]) != std::end(kVersionOptions);
}

std::string versionLine() {
  return std::string(kProgramName) + " " + MY_VERSION + " (" + QRV_BUILD_COMMIT + ", " +
         QRV_BUILD_TYPE + ")";
}

// The start event of a parsed (or half-parsed) command line: a line the
// parser refused still names the word it was given as the command.
StartEvent startEvent(const ParsedArgs& args, const std::vector<std::string>& words) {
  StartEvent e{MY_VERSION, args.command, ""};
  if (e.command.empty() && !words.empty() && !words[0].starts_with("-")) e.command = words[0];
  if (args.declares(opt::device)) e.device = args.text(opt::device).value_or("");
  return e;
}

// The directory of the running executable, absolute. /proc/self/exe names the
// file even when the program was started through a relative path or PATH.
fs::path executableDirectory(const char* argv0) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec && argv0 != nullptr && *argv0 != '\0') exe = fs::absolute(argv0, ec);
  if (ec || exe.empty()) return fs::current_path(ec);
  return exe.parent_path();
}

std::string programName(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return kProgramName;
  const std::string name = fs::path(argv0).filename().string();
  return name.empty() ? kProgramName : name;
}

std::chrono::steady_clock::time_point& runStart() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

// The last event of a run in JSON mode: its exit code, always written, even
// when the run ended inside the silent update check. `name` replaces the catalogue name where the
// code is shared (a command line the parser refused ends with 2, as a refused request does).
void endResult(int code, const std::string& name = {}) {
  if (out().mode() != OutputMode::Json) return;
  out().setDiscard(false);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - runStart();
  out().emit(ResultEvent{code, name.empty() ? exitCodeName(code) : name, elapsed.count()});
}

// The name of the result of a command line the parser refused.
constexpr const char* kParseErrorName = "ARGUMENT_ERROR";

// Parser texts end with a line break; an event's text does not.
std::string withoutFinalBreak(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The run was stopped by `sig` and has unwound: the process ends by that
// signal, as it would have at once without the handlers, once what is
// written is out.
[[noreturn]] void endByStopSignal(int sig) {
  dlog::info("Run stopped by signal " + std::to_string(sig));
  endResult(SIGNAL_EXIT_BASE + sig);
  dlog::close();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  dieBySignal(sig);
}

// A failed run names the log that holds its details (every frame, every
// system error), so the user knows where to look or what to send.
void noteDebugLog() {
  if (stopRequested()) return;
  const std::string path = dlog::path();
  if (!path.empty())
    out().emit(MessageEvent{MessageLevel::Info,
                            {strprintf(L::STRING_DEBUG_LOG_NOTE, path.c_str())},
                            MessageStyle::Plain});
}

int guardedCode(const std::function<int()>& body) {
  try {
    return body();
  } catch (const Exit& e) {
    return e.code;
  } catch (const std::exception& e) {
    try {
      dlog::error(std::string("***Exception run:") + e.what());
      // A failure after a stop signal is the stop's doing: nothing to show.
      if (!stopRequested()) {
        out().setDiscard(false);  // even inside the silent update check
        out().emit(
            MessageEvent{MessageLevel::Error, {strprintf(L::STRING_ERROR_UNEXPECTED, e.what())}});
        noteDebugLog();
      }
    } catch (...) {
      std::fputs("qrv_prog7: internal failure\n", stderr);
    }
    return M::NUMBER_ERROR_FAIL_VALUE;
  }
}

}  // namespace

int runGuarded(const std::function<int()>& body) {
  const int code = guardedCode(body);
  // However the run ended after a stop signal, it ended because of it.
  if (const int sig = stopSignal()) return SIGNAL_EXIT_BASE + sig;
  return code;
}

int runMain(int argc, char** argv, bool developerCommands) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (takeJsonOption(args)) out().setMode(OutputMode::Json);
  runStart() = std::chrono::steady_clock::now();
  int code = 0;
  bool parse_refused = false;
  {
    const StopSignalHandlers stop_signals;
    code = runGuarded([&]() -> int {
      msg();  // the run's console object, created once for the whole run
      // Every run opens the day's log, even one that only prints help: beside
      // the executable, or in the user's state folder when that is read-only.
      setProgramDirectory(executableDirectory(argv0));
      dlog::openForRun(programDirectory().string());

      const bool json = out().mode() == OutputMode::Json;
      if (asksVersion(args)) {
        if (json) {
          out().emit(StartEvent{MY_VERSION, "", ""});
        } else {
          out().print(versionLine());
        }
        return 0;
      }

      const ArgumentParser parser = buildCommandTable(programName(argv0), developerCommands);
      const ParseOutcome outcome = parser.parse(args);
      if (json) out().emit(startEvent(outcome.args, args));
      switch (outcome.kind) {
        case ParseOutcome::Kind::Help:
          if (json) {
            out().emit(MessageEvent{MessageLevel::Info, {withoutFinalBreak(outcome.text)}});
          } else {
            out().print(outcome.text);
          }
          return 0;
        case ParseOutcome::Kind::Error:
          if (json) {
            out().emit(MessageEvent{MessageLevel::Error,
                                    {withoutFinalBreak(outcome.text + outcome.hint)}});
            parse_refused = true;
          } else {
            std::cerr << outcome.text << outcome.hint << std::flush;
          }
          return outcome.exitCode();
        case ParseOutcome::Kind::Run:
          break;
      }
      if (!outcome.action) {
        if (json) {
          out().emit(MessageEvent{MessageLevel::Info, {withoutFinalBreak(parser.formatHelp())}});
        } else {
          out().print(parser.formatHelp());
        }
        return 0;
      }
      // A list of ports (or "all"): each box gets a run of its own.
      if (outcome.args.declares(opt::device) &&
          namesSeveralProgrammers(outcome.args.text(opt::device).value_or("")))
        return runGang(argv0, args, outcome.args, parser);
      beginRunFacts(outcome.args.command);
      try {
        outcome.action(outcome.args);
      } catch (const Exit& e) {
        if (e.code != M::NUMBER_OK) noteDebugLog();
        throw;
      }
      return 0;
    });
  }
  recordRun(code);  // a programming run's ledger record; never changes the code
  if (const int sig = stopSignal()) endByStopSignal(sig);
  endResult(code, parse_refused ? kParseErrorName : "");
  return code;
}

}  // namespace qrv::cli
