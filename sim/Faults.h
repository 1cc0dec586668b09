#pragma once
// Fault injection: rules that make the box misbehave on chosen requests, so
// that the host's retries, time-outs and error reports can be exercised.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::sim {

enum class FaultKind {
  NoAck,             // the request is lost: no ACK, no reply
  Nak,               // answered with NAK instead of ACK
  Can,               // answered with CAN instead of ACK
  StrayBeforeAck,    // an unsolicited frame goes out instead of the ACK
  StrayBeforeReply,  // ACK, an unsolicited frame, then the reply
  CorruptReply,      // the reply's checksum (or CRC) is wrong
  NoReply,           // ACK and the request is carried out, but the reply is lost
  NoReport,          // the request is carried out and answered, its completion report is lost
  Refuse,            // the request is refused, leaving `status` as last status
  Slow,              // the reply comes `delay` late
  Vanish,            // the port disappears (as when the box is unplugged)
};

struct FaultRule {
  FaultKind kind = FaultKind::NoAck;
  int func = -1;              // Serial API function to match; -1: any (0xFB when `sub` is set)
  int sub = -1;               // subcommand of function 0xFB to match; -1: any
  int skip = 0;               // matching requests let through before the rule acts
  int count = 1;              // times the rule acts; -1: every time
  std::uint32_t status = 10;  // Refuse: the last status left behind
  std::chrono::milliseconds delay{0};  // Slow: extra time before the reply

  // Runtime counters.
  int seen = 0;
  int fired = 0;

  bool matches(std::uint8_t f, int s) const;
  // Counts a matching request and tells whether the rule acts on it.
  bool fire();
};

// "KIND[:key=value,...]" with KIND one of noack, nak, can, stray, stray-reply,
// corrupt, noreply, noreport, refuse, slow, vanish and keys func, sub, skip, count,
// status, ms. Numbers are decimal or 0x-prefixed hexadecimal. For example
// "refuse:sub=39,status=41", "nak:count=3", "slow:sub=9,ms=4000",
// "vanish:skip=5".
std::optional<FaultRule> parseFault(std::string_view spec, std::string* error = nullptr);

const char* faultKindName(FaultKind kind);

}  // namespace qrv::sim
