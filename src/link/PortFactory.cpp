#include "link/PortFactory.h"

#include <mutex>

#include "link/Port.h"

namespace qrv {

namespace {

std::mutex g_mutex;
PortNameHooks g_hooks;

PortNameHooks hooks() {
  std::lock_guard lock(g_mutex);
  return g_hooks;
}

}  // namespace

void setPortNameHooks(PortNameHooks h) {
  std::lock_guard lock(g_mutex);
  g_hooks = std::move(h);
}

std::optional<std::string> resolvePortName(const std::string& name) {
  // A bridge name is not a device of this computer.
  if (name.find('@') != std::string::npos) return std::nullopt;
  const auto h = hooks();
  if (h.resolveAlias) return h.resolveAlias(name);
  return name;
}

std::unique_ptr<PortInterface> createPort(const std::string& name, int baud, bool dtr) {
  if (name.find('@') != std::string::npos) {
    const auto h = hooks();
    if (h.makeRemote) return h.makeRemote(name, baud, dtr);
  }
  return std::make_unique<Port>(name, baud, dtr);
}

}  // namespace qrv
