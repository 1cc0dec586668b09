/*
 * Tells bridge names from local ones and turns vidpid and uuid aliases into device names. An alias
 * is parsed completely before the lister is called, its matches are sorted by name, and the pick
 * indexes that sorted list. Local lookups use this computer's listing; bridge code passes its own
 * lister.
 */
#include "link/PortNames.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "base/Text.h"

namespace qrv {

namespace {

constexpr char REMOTE_SEPARATOR = '@';
constexpr char PICK_SEPARATOR = '#';
constexpr std::string_view VIDPID_PREFIX = "vidpid:";
constexpr std::string_view UUID_PREFIX = "uuid:";
constexpr std::uint64_t VIDPID_MAX = 0xFFFFFFFFu;  // vendor × 65536 + product

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Sorted names of the ports whose USB serial number is `serial`, letter case
// ignored and a leading "0x" of the wanted text dropped.
std::vector<std::string> namesWithSerial(const std::vector<PortRecord>& ports,
                                         const std::string& serial) {
  std::string wanted = lower(serial);
  // Lowering comes first, so "0X12AB" is also stripped, to "12ab".
  if (startsWith(wanted, "0x")) wanted = wanted.substr(2);
  std::vector<std::string> out;
  for (const auto& r : ports)
    if (lower(r.uuid) == wanted) out.push_back(r.name);
  std::sort(out.begin(), out.end());
  return out;
}

// Sorted names of the ports whose vendor × 65536 + product is `vidpid`.
std::vector<std::string> namesWithVidPid(const std::vector<PortRecord>& ports,
                                         std::uint32_t vidpid) {
  std::vector<std::string> out;
  // Vendor 0x0403 with product 0x6001 gives 0x04036001, which is 67330049.
  for (const auto& r : ports)
    if ((static_cast<std::uint32_t>(r.vid) << 16 | r.pid) == vidpid) out.push_back(r.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool isRemotePortName(const std::string& name) {
  return name.find(REMOTE_SEPARATOR) != std::string::npos;
}

std::optional<RemotePortName> splitRemotePortName(const std::string& name) {
  // Searching from the right turns "a@b@host:80" into "a@b" and "host:80".
  const auto at = name.rfind(REMOTE_SEPARATOR);
  if (at == std::string::npos) return std::nullopt;
  return RemotePortName{name.substr(0, at), name.substr(at + 1)};
}

std::optional<std::string> resolvePortAlias(const std::string& name, const PortLister& listPorts) {
  const bool vidpid = startsWith(name, VIDPID_PREFIX);
  const bool uuid = startsWith(name, UUID_PREFIX);
  if (!vidpid && !uuid) return name;
  std::string body = name.substr(vidpid ? VIDPID_PREFIX.size() : UUID_PREFIX.size());
  // Without a "#" the pick stays 0, the first match; "uuid:ab#1" takes the second.
  std::uint64_t pick = 0;
  if (const auto hash = body.find(PICK_SEPARATOR); hash != std::string::npos) {
    const auto n = parseNumber(body.substr(hash + 1), NumberPrefixes::HexOctalBin);
    if (!n) return std::nullopt;
    pick = *n;
    body = body.substr(0, hash);
  }
  std::vector<std::string> names;
  if (vidpid) {
    const auto n = parseNumber(body, NumberPrefixes::HexOctalBin);
    // The range is checked before the cast: 0x100000000 would narrow to 0 and match the ports that
    // are not USB.
    if (!n || *n > VIDPID_MAX) return std::nullopt;
    names = namesWithVidPid(listPorts(), static_cast<std::uint32_t>(*n));
  } else {
    names = namesWithSerial(listPorts(), body);
  }
  // This also covers an alias without matches, since 0 >= 0.
  if (pick >= names.size()) return std::nullopt;
  return names[pick];
}

std::optional<std::string> localPortName(const std::string& name) {
  if (isRemotePortName(name)) return std::nullopt;
  return resolvePortAlias(name, portListLocal);
}

}  // namespace qrv
