#pragma once
// The choice of port half for a name (see PortNames.h): a name containing
// "@" is served by the remote half, any other by a serial device of this
// computer, its aliases resolved among the local ports.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/PortInterface.h"

namespace qrv {

// The device name a local port opens for `name`, or nullopt.
std::optional<std::string> resolvePortName(const std::string& name);

// A port for the name: the remote half for "device@host" names, the local
// serial device otherwise. Nothing is opened.
std::unique_ptr<PortInterface> createPort(const std::string& name, int baud = 115200,
                                          bool dtr = true);

}  // namespace qrv
