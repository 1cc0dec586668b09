#pragma once
// Port names and the choice of port half. A name containing "@" denotes a
// device on a web serial bridge (device@host); names beginning "vidpid:" or
// "uuid:" are aliases. Both forms are served by the remote-port code, which
// plugs in through setPortNameHooks; without it an alias is used as the device
// name unchanged and a remote name resolves to nothing (cannot be opened).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/PortInterface.h"

namespace qrv {

struct PortNameHooks {
  // Resolves a local alias to a device name; nullopt when it matches nothing.
  // Called for names without "@"; unset means "use the name unchanged".
  std::function<std::optional<std::string>(const std::string& name)> resolveAlias;
  // Creates the port half for a name containing "@".
  std::function<std::unique_ptr<PortInterface>(const std::string& name, int baud, bool dtr)>
      makeRemote;
};

// Installs the hooks (once, on the main thread at start-up, before any port
// is created or any other thread runs; they are read without a lock).
void setPortNameHooks(PortNameHooks hooks);

// The device name a local port opens for `name`, or nullopt.
std::optional<std::string> resolvePortName(const std::string& name);

// A port for the name: the remote half for "device@host" names when it is
// installed, the local serial device otherwise. Nothing is opened.
std::unique_ptr<PortInterface> createPort(const std::string& name, int baud = 115200,
                                          bool dtr = true);

}  // namespace qrv
