#pragma once
// Port names. A name containing "@" denotes a device on a web serial bridge
// ("device@host", host with its port as in localhost:8998); any other name a
// serial device of this computer. The device part may be an alias,
// "vidpid:N[#i]" or "uuid:TEXT[#i]", resolved among a listing of ports (this
// computer's or the bridge's); any other text is the device name itself.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/PortList.h"

namespace qrv {

struct RemotePortName {
  std::string device;  // as given: may still be an alias
  std::string host;    // the bridge's address with its port
};

// Whether the name denotes a device on a bridge.
bool isRemotePortName(const std::string& name);

// The parts of "device@host", split at the last "@"; nullopt for a local name.
std::optional<RemotePortName> splitRemotePortName(const std::string& name);

// The ports an alias is resolved among. Called only once the alias reads, so
// a malformed alias never costs a listing (a bridge's is a network exchange).
using PortLister = std::function<std::vector<PortRecord>()>;

// The device name `name` stands for: the name itself when it is no alias, the
// picked port of the matching ones (sorted by name) for an alias; nullopt
// when the alias does not read or its pick is not below the count of matches.
std::optional<std::string> resolvePortAlias(const std::string& name, const PortLister& listPorts);

// The device name a local port opens for `name`: aliases are resolved among
// this computer's ports. Nullopt for a bridge name (no device of this
// computer) or an alias that matches nothing.
std::optional<std::string> localPortName(const std::string& name);

}  // namespace qrv
