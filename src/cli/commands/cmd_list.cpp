// "list": the serial ports of this computer, or of a bridge, that may be
// programmers, each probed for its board information unless --no-probe.

#include "cli/App.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/DeviceDiscovery.h"
#include "cli/procedures/ProgrammerProbe.h"
#include "cli/reports/PortListReport.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "link/RemotePort.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

void func_argparse_list(const ParsedArgs& args) {
  const std::string host = args.text(opt::host).value_or("");
  const std::vector<PortCandidate> candidates = candidatePorts(args.has(opt::all), host);
  if (candidates.empty()) {
    // Nothing listed through a bridge: a silent bridge is a failure, not
    // an empty listing.
    if (!host.empty() && !bridgePortList(host))
      failError(strprintf(L::STRING_LIST_BRIDGE_SILENT, host.c_str()),
                M::NUMBER_ERROR_NOT_OPEN_PORT);
    showInfo(host.empty() ? strprintf(L::STRING_LIST_NONE, VIDPID_ENV, PORTS_ENV)
                          : strprintf(L::STRING_LIST_NONE_BRIDGE, host.c_str()));
    return;
  }
  if (args.has(opt::noProbe)) {
    for (const Event& e : portListEvents(portListReport(unprobed(candidates), false)))
      out().emit(e);
    return;
  }
  const std::vector<ProbeResult> results = probeProgrammers(candidates, probeSpeeds(std::nullopt));
  exitIfStopped();
  for (const Event& e : portListEvents(portListReport(results, true))) out().emit(e);
}

}  // namespace qrv::cli
