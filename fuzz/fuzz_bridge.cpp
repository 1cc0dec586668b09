// The bridge's JSON messages, as the service reads a client's request and as
// a remote port reads the service's replies, streams and port records.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/BridgeMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto request = qrv::bridge::decodeRequest(text);
  if (!request.request && request.why.empty()) __builtin_trap();  // a refusal always says why
  (void)qrv::bridge::decodeMessage(text);
  return 0;
}
