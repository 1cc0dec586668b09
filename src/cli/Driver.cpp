#include "cli/Driver.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/App.h"
#include "cli/parse/CommandTable.h"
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

// The run was stopped by `sig` and has unwound: the process ends by that
// signal, as it would have at once without the handlers, once what is
// written is out.
[[noreturn]] void endByStopSignal(int sig) {
  dlog::info("Run stopped by signal " + std::to_string(sig));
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
  if (!path.empty()) out().print(strprintf(L::STRING_DEBUG_LOG_NOTE, path.c_str()));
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
        out().print(msg().print_error(strprintf(L::STRING_ERROR_UNEXPECTED, e.what())));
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
  int code = 0;
  {
    const StopSignalHandlers stop_signals;
    code = runGuarded([&]() -> int {
      msg();  // the run's console object, created once for the whole run
      // Every run opens the day's log, even one that only prints help: beside
      // the executable, or in the user's state folder when that is read-only.
      setProgramDirectory(executableDirectory(argv0));
      dlog::openForRun(programDirectory().string());

      const ArgumentParser parser = buildCommandTable(programName(argv0), developerCommands);
      const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
      const ParseOutcome outcome = parser.parse(args);
      switch (outcome.kind) {
        case ParseOutcome::Kind::Help:
          out().print(outcome.text);
          return 0;
        case ParseOutcome::Kind::Error:
          std::cerr << outcome.text << outcome.hint << std::flush;
          return outcome.exitCode();
        case ParseOutcome::Kind::Run:
          break;
      }
      if (!outcome.action) {
        out().print(parser.formatHelp());
        return 0;
      }
      try {
        outcome.action(outcome.args);
      } catch (const Exit& e) {
        if (e.code != M::NUMBER_OK) noteDebugLog();
        throw;
      }
      return 0;
    });
  }
  if (const int sig = stopSignal()) endByStopSignal(sig);
  return code;
}

}  // namespace qrv::cli
