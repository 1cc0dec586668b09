/*
 * Parses fault descriptions of the form kind:key=value,key=value and decides which requests a rule
 * strikes. The engine calls matches() first and fire() only for a match, so the skip and count
 * limits run over matching requests alone.
 */
#include "sim/Faults.h"

#include <charconv>

namespace qrv::sim {

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {FaultKind::NoAck, "noack"},
    {FaultKind::Nak, "nak"},
    {FaultKind::Can, "can"},
    {FaultKind::StrayBeforeAck, "stray"},
    {FaultKind::StrayBeforeReply, "stray-reply"},
    {FaultKind::CorruptReply, "corrupt"},
    {FaultKind::NoReply, "noreply"},
    {FaultKind::NoReport, "noreport"},
    {FaultKind::Refuse, "refuse"},
    {FaultKind::Slow, "slow"},
    {FaultKind::Vanish, "vanish"},
};

// Reads decimal or 0x-prefixed hex. The prefix is removed by hand because from_chars does not
// accept it, and the whole text must be used up, so "12ms" and an empty value both fail.
std::optional<long long> number(std::string_view t) {
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

bool FaultRule::matches(std::uint8_t f, int s) const {
  // A rule with only a subcommand implies function 0xFB; with neither given, it matches every
  // request.
  const int want_func = func >= 0 ? func : (sub >= 0 ? 0xFB : -1);
  if (want_func >= 0 && f != want_func) return false;
  if (sub >= 0 && s != sub) return false;
  return true;
}

bool FaultRule::fire() {
  ++seen;
  // Example: skip=2, count=1 lets two matches pass, fires on the third and stays quiet afterwards.
  // A negative count never runs out.
  if (seen <= skip) return false;
  if (count >= 0 && fired >= count) return false;
  ++fired;
  return true;
}

const char* faultKindName(FaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

std::optional<FaultRule> parseFault(std::string_view spec, std::string* error) {
  // Every failure leaves through here; the caller may pass a null error pointer if the text is not
  // wanted.
  auto fail = [&](const std::string& what) -> std::optional<FaultRule> {
    if (error) *error = what;
    return std::nullopt;
  };
  const auto colon = spec.find(':');
  const std::string_view kind = spec.substr(0, colon);
  FaultRule rule;
  bool known = false;
  for (const auto& k : kKinds)
    if (kind == k.name) {
      rule.kind = k.kind;
      known = true;
    }
  if (!known) return fail("unknown fault kind '" + std::string(kind) + "'");
  // A bare kind without a colon is valid and keeps the rule's defaults.
  std::string_view rest = colon == std::string_view::npos ? "" : spec.substr(colon + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // The item is cut off before it is parsed, so the loop always advances. A trailing comma is
    // accepted, while an empty item between two commas fails for lack of '='.
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos)
      return fail("expected key=value in '" + std::string(item) + "'");
    const std::string_view key = item.substr(0, eq);
    const auto v = number(item.substr(eq + 1));
    if (!v) return fail("bad number in '" + std::string(item) + "'");
    // Key and range are tested together, so a known key with a value out of range ends in the same
    // error as an unknown key. A repeated key overwrites the earlier value.
    if (key == "func" && *v >= 0 && *v <= 255) {
      rule.func = static_cast<int>(*v);
    } else if (key == "sub" && *v >= 0 && *v <= 255) {
      rule.sub = static_cast<int>(*v);
    } else if (key == "skip" && *v >= 0) {
      rule.skip = static_cast<int>(*v);
    } else if (key == "count" && *v >= -1) {
      rule.count = static_cast<int>(*v);
    } else if (key == "status" && *v >= 1 && *v <= 0xFFFFFFFFLL) {
      rule.status = static_cast<std::uint32_t>(*v);
    } else if (key == "ms" && *v >= 0) {
      rule.delay = std::chrono::milliseconds{*v};
    } else {
      return fail("bad key or value '" + std::string(item) + "'");
    }
  }
  return rule;
}

}  // namespace qrv::sim
