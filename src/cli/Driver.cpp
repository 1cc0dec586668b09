#include "cli/Driver.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/App.h"
#include "cli/CommandTable.h"
#include "console/Output.h"
#include "link/DebugLog.h"
#include "link/RemotePort.h"

namespace qrv::cli {

namespace {

namespace fs = std::filesystem;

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

}  // namespace

int runMain(int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  try {
    msg();                 // the run's console object, created once for the whole run
    installRemotePorts();  // device@host names and port aliases, before any port exists
    // Every run opens the day's log, even one that only prints help. A log
    // that cannot be opened (read-only folder) leaves the run without one.
    dlog::open(dlog::fileNameFor(executableDirectory(argv0).string()));

    const ArgumentParser parser = buildCommandTable(programName(argv0));
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseOutcome outcome = parser.parse(args);
    switch (outcome.kind) {
      case ParseOutcome::Kind::Help:
        out().print(outcome.text);
        return 0;
      case ParseOutcome::Kind::Error:
        std::cerr << outcome.text << std::flush;
        return outcome.exitCode();
      case ParseOutcome::Kind::Run:
        break;
    }
    if (!outcome.action) {
      out().print(parser.formatHelp());
      return 0;
    }
    outcome.action(outcome.args);
    return 0;
  } catch (const Exit& e) {
    return e.code;
  }
}

}  // namespace qrv::cli
