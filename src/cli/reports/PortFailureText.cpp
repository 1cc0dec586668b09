/*
 * Turns the record of a failed port opening, or a list of speeds that got no answer, into message
 * text. Each failure kind reads just the fields its message needs, and some missing details are
 * replaced by the unknown text. The functions keep no state and print nothing.
 */
#include "cli/reports/PortFailureText.h"

#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;

namespace {

// The separator depends on the text so far being empty: 9600 and 115200 give "9600, 115200", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string portFailureText(const PortOpenFailure& f) {
  // Points into the caller's record, which outlives the call.
  const char* device = f.device.c_str();
  switch (f.kind) {
    case PortOpenFailureKind::None:
      return {};
    case PortOpenFailureKind::NotFound:
      return strprintf(L::STRING_PORT_REASON_NOT_FOUND, device);
    case PortOpenFailureKind::NoMatch:
      // Without ports a separate message is used, so that no empty list is shown.
      if (f.ports.empty()) return strprintf(L::STRING_PORT_REASON_NO_MATCH_NO_PORTS, device);
      return strprintf(L::STRING_PORT_REASON_NO_MATCH, device, joined(f.ports).c_str());
    case PortOpenFailureKind::NoPermission: {
      const std::string group = f.group.empty() ? L::STRING_VALUE_UNKNOWN : f.group;
      // The group is passed twice because the message takes it in two places.
      return strprintf(L::STRING_PORT_REASON_NO_PERMISSION, device, group.c_str(), group.c_str());
    }
    case PortOpenFailureKind::InUse:
      if (!f.owner) return L::STRING_PORT_REASON_IN_USE;
      return strprintf(
          L::STRING_PORT_REASON_IN_USE_BY, static_cast<int>(f.owner->pid),
          f.owner->command.empty() ? L::STRING_VALUE_UNKNOWN : f.owner->command.c_str());
    case PortOpenFailureKind::NotSerial:
      return strprintf(L::STRING_PORT_REASON_NOT_SERIAL, device);
    case PortOpenFailureKind::System:
      return strprintf(L::STRING_PORT_REASON_SYSTEM, f.detail.c_str());
    case PortOpenFailureKind::BridgeUnreachable:
      return strprintf(L::STRING_PORT_REASON_BRIDGE_UNREACHABLE, f.host.c_str(), f.detail.c_str());
    case PortOpenFailureKind::BridgeKey:
      return strprintf(L::STRING_PORT_REASON_BRIDGE_KEY, f.host.c_str());
    case PortOpenFailureKind::BridgeRefused:
      return strprintf(L::STRING_PORT_REASON_BRIDGE_REFUSED, f.host.c_str(), device);
    case PortOpenFailureKind::BridgeSilent:
      return strprintf(L::STRING_PORT_REASON_BRIDGE_SILENT, f.host.c_str(), device);
  }
  // Reached only by a value outside the cases above, and gives the same empty text as None.
  return {};
}

// Speeds appear in the order given.
std::string noAnswerText(const std::vector<int>& speeds) {
  std::vector<std::string> texts;
  for (int speed : speeds) texts.push_back(std::to_string(speed));
  return strprintf(L::STRING_PORT_REASON_NO_ANSWER, joined(texts).c_str());
}

}  // namespace qrv::cli
