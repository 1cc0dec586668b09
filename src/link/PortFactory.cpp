/*
 * Routes remote names to RemotePort, which receives no DTR setting, and all others to Port, whose
 * constructor calls back into resolvePortName.
 */
#include "link/PortFactory.h"

#include "link/Port.h"
#include "link/PortNames.h"
#include "link/RemotePort.h"

namespace qrv {

std::optional<std::string> resolvePortName(const std::string& name) {
  return localPortName(name);
}

std::unique_ptr<PortInterface> createPort(const std::string& name, int baud, bool dtr) {
  if (isRemotePortName(name)) return std::make_unique<RemotePort>(name, baud);
  return std::make_unique<Port>(name, baud, dtr);
}

}  // namespace qrv
