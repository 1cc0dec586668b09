/*
 * Turns probe results into the port table and offers it as data, as events and as console text.
 * portListReport fills the table and gathers the fix texts beside it, portListEvents wraps both
 * into events, and portListText lays those events out. Cells belong to captions by position alone,
 * so the header and the rows must gain the probed columns under the same condition and in the same
 * order.
 */
#include "cli/reports/PortListReport.h"

#include <filesystem>
#include <sstream>

#include "cli/App.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

std::string orNone(const std::string& text) {
  return text.empty() ? L::STRING_LIST_NO_VALUE : text;
}

// A table cell names the holder short: the program without its folder and
// its first argument ("qrv_prog7 webPort"), whichever source named it.
std::string shortCommand(const std::string& command) {
  // Splitting at white space takes "/usr/bin/qrv_prog7 webPort -v" to "qrv_prog7 webPort". An
  // empty command gives an empty text, which the caller's orNone replaces.
  std::istringstream words(command);
  std::string program, first;
  words >> program >> first;
  std::string text = std::filesystem::path(program).filename().string();
  if (!first.empty()) text += " " + first;
  return text;
}

}  // namespace

std::string programmerUuidText(std::uint64_t uuid) {
  return strprintf("%016llx", static_cast<unsigned long long>(uuid));
}

std::string probeStateText(const ProbeResult& result) {
  switch (result.state) {
    case ProbeState::Ready:
      return L::STRING_LIST_STATE_READY;
    case ProbeState::InUse:
      // The holder may be unknown even though the port is in use; the text without program and
      // process number covers that case.
      if (result.holder)
        return strprintf(L::STRING_LIST_STATE_IN_USE_BY,
                         orNone(shortCommand(result.holder->command)).c_str(), result.holder->pid);
      return L::STRING_LIST_STATE_IN_USE;
    case ProbeState::NoPermission:
      return L::STRING_LIST_STATE_NO_PERMISSION;
    case ProbeState::NoAnswer:
      break;
  }
  return L::STRING_LIST_STATE_NO_ANSWER;
}

PortListReport portListReport(const std::vector<ProbeResult>& results, bool probed) {
  ReportTable table{L::STRING_LIST_CAPTION,
                    {L::STRING_LIST_CAPTION_PORT, L::STRING_LIST_CAPTION_SERIAL,
                     L::STRING_LIST_CAPTION_DESCRIPTION},
                    {}};
  if (probed) {
    table.row.push_back(L::STRING_CAPTION_UUID);
    table.row.push_back(L::STRING_LIST_CAPTION_FIRMWARE);
    table.row.push_back(L::STRING_LIST_CAPTION_STATE);
  }
  std::vector<std::string> fixes;
  for (const auto& r : results) {
    std::vector<std::string> cells = {r.port.name, orNone(r.port.serial),
                                      orNone(r.port.description)};
    if (probed) {
      // UUID and version depend on whether info was read, not on the state, so they need no
      // knowledge of the probe states.
      cells.push_back(r.info ? programmerUuidText(r.info->uuid) : L::STRING_LIST_NO_VALUE);
      cells.push_back(r.info ? versionText(r.info->version) : L::STRING_LIST_NO_VALUE);
      cells.push_back(probeStateText(r));
      if (r.state == ProbeState::NoPermission) {
        const std::string group = orNone(r.group);
        fixes.push_back(strprintf(L::STRING_LIST_NO_PERMISSION_FIX, r.port.name.c_str(),
                                  group.c_str(), group.c_str()));
      }
    }
    table.row_list.push_back(std::move(cells));
  }
  return {std::move(table), std::move(fixes)};
}

std::vector<Event> portListEvents(const PortListReport& report) {
  std::vector<Event> events{TableEvent{report.table}};
  if (!report.fixes.empty()) {
    std::string fixes;
    // One joined text keeps the fixes on consecutive lines of the box. Passed as separate texts,
    // print_message would end each with a line break and leave a blank line between them.
    for (const std::string& f : report.fixes) fixes += (fixes.empty() ? "" : "\n") + f;
    events.push_back(MessageEvent{MessageLevel::Warning, {fixes}});
  }
  return events;
}

std::string portListText(const std::vector<ProbeResult>& results, bool probed) {
  std::string text;
  // No separator is needed: the table and the warning box both bring their own leading and closing
  // line breaks.
  for (const Event& e : portListEvents(portListReport(results, probed)))
    text += eventText(msg(), e);
  return text;
}

}  // namespace qrv::cli
