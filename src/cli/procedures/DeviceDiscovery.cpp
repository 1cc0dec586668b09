/*
 * Fills in the device of a command given without one. The candidate ports and the speeds to try go
 * into the probe, its results into the choice, and the chosen port's name into a copy of the
 * arguments. Any choice other than a single programmer ends in a failure that lists the ports.
 */
#include "cli/procedures/DeviceDiscovery.h"

#include <string>

#include "cli/App.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/OptionsFile.h"
#include "cli/procedures/ProgrammerProbe.h"
#include "cli/reports/PortListReport.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// The parsed field of an option: its long name without dashes.
std::string fieldOf(std::string_view option) {
  std::string field;
  // Drops inner dashes as well as leading ones: "--a-b" gives "ab".
  for (char c : option)
    if (c != '-') field.push_back(c);
  return field;
}

}  // namespace

bool programmerMayBeFound() {
  return !candidatePorts(false).empty();
}

std::vector<int> probeSpeeds(std::optional<std::int64_t> requested) {
  OptionsRecord options = func_programmer_get_option();
  return connectionSpeeds(requested, rememberedSpeed(options));
}

ParsedArgs withFoundProgrammer(const ParsedArgs& args) {
  if (args.has(opt::device)) return args;
  const std::vector<ProbeResult> results =
      probeProgrammers(candidatePorts(false), probeSpeeds(args.integer(opt::baudrate)));
  // Comes before the choice, so that results of a stopped probe are not judged as if they were
  // complete.
  exitIfStopped();
  const ProgrammerChoice choice = chooseProgrammer(results);
  if (choice.kind != ProgrammerChoice::Kind::One) {
    const char* why = choice.kind == ProgrammerChoice::Kind::None
                          ? L::STRING_ERROR_NO_PROGRAMMER
                          : L::STRING_ERROR_SEVERAL_PROGRAMMERS;
    std::vector<Event> events{MessageEvent{MessageLevel::Error, {why}}};
    for (Event& e : portListEvents(portListReport(results, true))) events.push_back(std::move(e));
    // Has to end the run: the code below indexes results with choice.index, which is meant for the
    // One case.
    failShowing(events, M::NUMBER_ERROR_NOT_OPEN_PORT);
  }
  const ProbeResult& found = results[choice.index];
  out().emit(MessageEvent{MessageLevel::Info,
                          {strprintf(L::STRING_USING_PROGRAMMER, found.port.name.c_str(),
                                     programmerUuidText(found.info->uuid).c_str())},
                          MessageStyle::Plain});
  ParsedArgs resolved = args;
  resolved.set(fieldOf(opt::device), found.port.name);
  return resolved;
}

}  // namespace qrv::cli
