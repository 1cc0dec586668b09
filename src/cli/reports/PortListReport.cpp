#include "cli/reports/PortListReport.h"

#include "cli/App.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

std::string orNone(const std::string& text) {
  return text.empty() ? L::STRING_LIST_NO_VALUE : text;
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
      if (result.holder)
        return strprintf(L::STRING_LIST_STATE_IN_USE_BY, orNone(result.holder->command).c_str(),
                         result.holder->pid);
      return L::STRING_LIST_STATE_IN_USE;
    case ProbeState::NoPermission:
      return L::STRING_LIST_STATE_NO_PERMISSION;
    case ProbeState::NoAnswer:
      break;
  }
  return L::STRING_LIST_STATE_NO_ANSWER;
}

std::string portListText(const std::vector<ProbeResult>& results, bool probed) {
  ReportTable table{L::STRING_LIST_CAPTION,
                    {L::STRING_LIST_CAPTION_PORT, L::STRING_LIST_CAPTION_SERIAL,
                     L::STRING_LIST_CAPTION_DESCRIPTION},
                    {}};
  if (probed) {
    table.row.push_back(L::STRING_CAPTION_UUID);
    table.row.push_back(L::STRING_LIST_CAPTION_FIRMWARE);
    table.row.push_back(L::STRING_LIST_CAPTION_STATE);
  }
  std::string notes;
  for (const auto& r : results) {
    std::vector<std::string> cells = {r.port.name, orNone(r.port.serial),
                                      orNone(r.port.description)};
    if (probed) {
      cells.push_back(r.info ? programmerUuidText(r.info->uuid) : L::STRING_LIST_NO_VALUE);
      cells.push_back(r.info ? versionText(r.info->version) : L::STRING_LIST_NO_VALUE);
      cells.push_back(probeStateText(r));
      if (r.state == ProbeState::NoPermission) {
        const std::string group = orNone(r.group);
        notes += "\n" + strprintf(L::STRING_LIST_NO_PERMISSION_FIX, r.port.name.c_str(),
                                  group.c_str(), group.c_str());
      }
    }
    table.row_list.push_back(std::move(cells));
  }
  QRVProgMessage& m = msg();
  std::string text = m.print_string({m.print_row(table)});
  if (!notes.empty()) text += m.print_warning(notes.substr(1));
  return text;
}

}  // namespace qrv::cli
